% Sets every Simulink command count back to 0.
function sl_counts_reset()
  global ORVANE_SIMULINK
  ORVANE_SIMULINK.counts = struct('gcb', 0, 'bdroot', 0, 'get_param', 0, 'set_param', 0, ...
                                  'find_system', 0);
end
