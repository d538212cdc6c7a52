% Sets the SimulationStatus of a model ('stopped', 'running', ...).
function sl_status(model, status)
  global ORVANE_SIMULINK
  k = find(strcmp({ORVANE_SIMULINK.models.name}, model), 1);
  ORVANE_SIMULINK.models(k).SimulationStatus = status;
end
