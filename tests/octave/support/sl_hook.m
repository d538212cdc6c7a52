% Replaces a Simulink command by a function handle (called with the command's arguments), or,
% given text, makes the command raise that text. sl_hook(command) puts the stand-in back.
function sl_hook(command, replacement)
  global ORVANE_SIMULINK
  if isfield(ORVANE_SIMULINK.hooks, command)
    ORVANE_SIMULINK.hooks = rmfield(ORVANE_SIMULINK.hooks, command);
  end
  if isfield(ORVANE_SIMULINK.fail, command)
    ORVANE_SIMULINK.fail = rmfield(ORVANE_SIMULINK.fail, command);
  end
  if nargin < 2
    return;
  end
  if ischar(replacement)
    ORVANE_SIMULINK.fail.(command) = replacement;
  else
    ORVANE_SIMULINK.hooks.(command) = replacement;
  end
end
