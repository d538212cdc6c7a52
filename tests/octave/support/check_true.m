% Fails the running test unless condition holds.
function check_true(condition, what)
  if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    error('orvane:check', '%s', what);
  end
end
