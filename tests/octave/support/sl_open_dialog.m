% Opens a masked block's dialog as Simulink does: the callback of every field runs, in dialog
% order, with the block current.
function sl_open_dialog(block)
  [names, ~, positions] = sl_mask_variables(get_param(block, 'MaskVariables'));
  callbacks = sl_mask_split(get_param(block, 'MaskCallbackString'), '|');
  [~, order] = sort(positions);
  for k = order
    code = callbacks{positions(k)};
    if ~isempty(code)
      sl_run_callback(block, code);
    end
  end
end
