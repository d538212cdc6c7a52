% Writes the model description back after a command changed it (counts, dialog fields).
function sl_store(S)
  global ORVANE_SIMULINK
  ORVANE_SIMULINK = S;
end
