% The Simulink commands called since the last sl_counts_reset, in order: one cell per call, the
% command's name followed by its arguments.
function calls = sl_calls()
  global ORVANE_SIMULINK
  calls = ORVANE_SIMULINK.calls;
end
