% Runs mask code as Simulink runs a parameter callback: with the block as the current block (gcb)
% and in a workspace of its own. The current block is restored afterwards, also after an error.
function sl_run_callback(block, code)
  global ORVANE_SIMULINK
  previous = ORVANE_SIMULINK.current;
  ORVANE_SIMULINK.current = block;
  try
    run_in_own_workspace(code);
  catch err
    ORVANE_SIMULINK.current = previous;
    rethrow(err);
  end
  ORVANE_SIMULINK.current = previous;
end

function run_in_own_workspace(code__)
  eval(code__);
end
