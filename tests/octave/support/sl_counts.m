% How often each Simulink command ran since the last sl_counts_reset.
function counts = sl_counts()
  global ORVANE_SIMULINK
  counts = ORVANE_SIMULINK.counts;
end
