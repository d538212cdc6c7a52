% Starts a fresh model description for the Simulink stand-ins: no model, no current block, all
% command counts 0, no hooks or failures.
function sl_reset()
  global ORVANE_SIMULINK
  ORVANE_SIMULINK = struct();
  ORVANE_SIMULINK.current = '';
  ORVANE_SIMULINK.models = struct('name', {}, 'SimulationStatus', {}, 'SimulationMode', {});
  ORVANE_SIMULINK.blocks = struct('path', {}, 'BlockType', {}, 'FunctionName', {}, 'dialog', {});
  ORVANE_SIMULINK.hooks = struct();
  ORVANE_SIMULINK.fail = struct();
  sl_counts_reset();
end
