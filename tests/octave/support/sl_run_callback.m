% Runs mask code as Simulink runs a parameter callback: with the block as the current block (gcb)
% and in a workspace of its own.
function sl_run_callback(block, code)
  sl_with_current(block, @() run_in_own_workspace(code), 0);
end

function run_in_own_workspace(code__)
  eval(code__);
end
