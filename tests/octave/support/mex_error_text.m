% The message an Octave error raised by mexErrMsgTxt(text) inside the MEX function NAME carries:
% Octave puts "NAME: " in front and drops one trailing newline (MATLAB keeps the text as given
% and shows the function's name in a header line of its own).
function message = mex_error_text(name, text)
  if ~isempty(text) && text(end) == "\n"
    text = text(1:end - 1);
  end
  message = [name ': ' text];
end
