% Sets a dialog field of a block (full path) as the user would in its dialog. For a generic
% S-function block, FunctionName is such a field.
function sl_set(block, name, value)
  global ORVANE_SIMULINK
  k = find(strcmp({ORVANE_SIMULINK.blocks.path}, block), 1);
  if isempty(k)
    error('sl_set: no block %s', block);
  end
  ORVANE_SIMULINK.blocks(k).dialog.(name) = value;
  if strcmp(name, 'FunctionName')
    ORVANE_SIMULINK.blocks(k).FunctionName = value;
  end
end
