% Starts a fresh model description for the Simulink stand-ins: no model, no current block, all
% command counts 0, no hooks or failures, no saved systems, Simulink 8.6 (R2015b).
function sl_reset()
  global ORVANE_SIMULINK
  ORVANE_SIMULINK = struct();
  ORVANE_SIMULINK.current = '';
  ORVANE_SIMULINK.models = struct('name', {}, 'SimulationStatus', {}, 'SimulationMode', {}, ...
                                  'props', {}, 'dirty', {});
  ORVANE_SIMULINK.blocks = struct('path', {}, 'BlockType', {}, 'FunctionName', {}, 'dialog', {}, ...
                                  'props', {});
  % What save_system wrote: the system's name, the file, and the model and its blocks as saved.
  ORVANE_SIMULINK.files = struct('name', {}, 'file', {}, 'model', {}, 'blocks', {});
  ORVANE_SIMULINK.libraries = {};  % Simulink's own libraries that load_system loaded
  ORVANE_SIMULINK.version = '8.6';  % what verLessThan('simulink', ...) compares with
  ORVANE_SIMULINK.hooks = struct();
  ORVANE_SIMULINK.fail = struct();
  sl_counts_reset();
end
