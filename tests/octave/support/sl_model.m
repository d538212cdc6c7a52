% Opens a model: stopped, normal mode.
function sl_model(name)
  global ORVANE_SIMULINK
  ORVANE_SIMULINK.models(end + 1) = struct('name', name, 'SimulationStatus', 'stopped', ...
                                           'SimulationMode', 'normal', 'props', struct(), ...
                                           'dirty', false);
end
