% The model description the Simulink stand-ins answer from (see sl_reset in ../support). Returns
% the global; commands write their changes back with sl_store.
function S = sl_state()
  global ORVANE_SIMULINK
  if isempty(ORVANE_SIMULINK)
    error('Simulink:Commands:NoModel', 'No model is open (the test sets one up with sl_reset).');
  end
  S = ORVANE_SIMULINK;
end
