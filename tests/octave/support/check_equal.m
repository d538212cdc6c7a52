% Fails the running test unless actual equals expected (isequal, class included for text).
function check_equal(actual, expected, what)
  if nargin < 3
    what = 'value';
  end
  if isequal(actual, expected) && strcmp(class(actual), class(expected))
    return;
  end
  error('orvane:check', '%s: got %s, expected %s', what, shown(actual), shown(expected));
end

function text = shown(value)
  if ischar(value)
    text = ['''' strrep(strrep(value, "\n", '\n'), "\t", '\t') ''''];
  elseif isnumeric(value) || islogical(value)
    text = sprintf('%s %s', class(value), mat2str(value, 17));
  elseif iscell(value)
    parts = cellfun(@shown, value, 'UniformOutput', false);
    text = ['{' strjoin(parts, ', ') '}'];
  else
    text = ['<' class(value) '>'];
  end
end
