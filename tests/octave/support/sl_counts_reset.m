% Sets every Simulink command count back to 0 and forgets the calls made so far (sl_calls).
function sl_counts_reset()
  global ORVANE_SIMULINK
  ORVANE_SIMULINK.counts = struct('gcb', 0, 'bdroot', 0, 'get_param', 0, 'set_param', 0, ...
                                  'find_system', 0, 'new_system', 0, 'add_block', 0, ...
                                  'load_system', 0, 'close_system', 0, 'save_system', 0);
  ORVANE_SIMULINK.calls = cell(0, 1);
end
