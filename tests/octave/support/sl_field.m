% A dialog field of a block (full path), as the dialog shows it now.
function value = sl_field(block, name)
  global ORVANE_SIMULINK
  k = find(strcmp({ORVANE_SIMULINK.blocks.path}, block), 1);
  if isempty(k) || ~isfield(ORVANE_SIMULINK.blocks(k).dialog, name)
    error('sl_field: no field %s of block %s', name, block);
  end
  value = ORVANE_SIMULINK.blocks(k).dialog.(name);
end
