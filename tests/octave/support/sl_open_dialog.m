% Opens a masked block's dialog as Simulink does: the callback of every field runs, in dialog
% order, with the block current.
function sl_open_dialog(block)
  % MaskCallbackString holds one entry per field, in dialog order.
  callbacks = sl_mask_split(get_param(block, 'MaskCallbackString'), '|');
  for k = 1:numel(callbacks)
    if ~isempty(callbacks{k})
      sl_run_callback(block, callbacks{k});
    end
  end
end
