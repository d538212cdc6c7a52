% Counts one call of a Simulink command, and lets a test replace or break it: a field of
% ORVANE_SIMULINK.hooks with the command's name is called instead (with the command's
% arguments); a field of ORVANE_SIMULINK.fail makes the command raise that text. Every call is
% also logged with its arguments (sl_calls).
function [S, hooked, varargout] = sl_count(command, nout, varargin)
  S = sl_state();
  S.counts.(command) = S.counts.(command) + 1;
  S.calls{end + 1, 1} = [{command}, varargin];
  sl_store(S);
  hooked = false;
  varargout = cell(1, nout);
  if isfield(S.fail, command)
    error('Simulink:Commands:Failed', '%s', S.fail.(command));
  end
  if isfield(S.hooks, command)
    hooked = true;
    [varargout{1:nout}] = S.hooks.(command)(varargin{:});
  end
end
