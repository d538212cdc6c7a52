% WORDS as one text, a space between each two.
function text = joined(words)
  text = '';
  for k = 1:numel(words)
    text = [text ' ' words{k}]; %#ok<AGROW>
  end
  text = strtrim(text);
end
