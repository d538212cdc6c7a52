% Runs fn asking for nout results (default 0) and requires it to raise the MATLAB error
% mexErrMsgTxt(text) of the MEX function NAME; fails the running test when it returns or raises
% anything else.
function check_error(name, text, fn, what, nout)
  if nargin < 4
    what = 'error';
  end
  if nargin < 5
    nout = 0;
  end
  results = cell(1, nout);
  try
    if nout == 0
      fn();
    else
      [results{:}] = fn();
    end
  catch err
    check_equal(err.message, mex_error_text(name, text), what);
    return;
  end
  error('orvane:check', '%s: no error raised, expected ''%s''', what, mex_error_text(name, text));
end
