% Runs a program of orvane_tool with arguments (texts, quoted for the shell) and returns its exit
% status and its standard output and error together. It runs with this process's environment
% except USRP_PATH, which the Octave modules have pointed at their own firmware folder.
function [status, output] = run_tool(name, varargin)
  command = ['env -u USRP_PATH ' quoted(orvane_tool(name))];
  for k = 1:numel(varargin)
    command = [command ' ' quoted(varargin{k})];
  end
  [status, output] = system([command ' 2>&1']);
end

function text = quoted(text)
  text = ['''' strrep(text, '''', '''\''''') ''''];
end
