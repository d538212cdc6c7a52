% Calls fn() with a block as the current block (gcb), as Simulink does while the block's mask or
% callback runs, and returns fn's one result (nout 1) or none. The current block before is
% restored afterwards, also after an error.
function varargout = sl_with_current(block, fn, nout)
  global ORVANE_SIMULINK
  previous = ORVANE_SIMULINK.current;
  ORVANE_SIMULINK.current = block;
  varargout = cell(1, nout);
  try
    [varargout{:}] = fn();
  catch err
    ORVANE_SIMULINK.current = previous;
    rethrow(err);
  end
  ORVANE_SIMULINK.current = previous;
end
