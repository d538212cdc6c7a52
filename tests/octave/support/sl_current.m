% Makes a block (full path, '' for none) the current block, as while its callback runs.
function sl_current(block)
  global ORVANE_SIMULINK
  ORVANE_SIMULINK.current = block;
end
