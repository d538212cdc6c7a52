% What orvane-sim dialog prints for the current model m: the fields that
% orvane_setup(SUBFUNCTION) wrote when called from the block m/NAME, as a cell of rows {field,
% value} in the order written. Fails the test when orvane-sim fails.
function written = sim_dialog(block, subfunction)
  file = model_file('m');
  [status, output] = run_tool('orvane-sim', 'dialog', file, block, subfunction);
  delete(file);
  if status ~= 0
    error('orvane:check', 'orvane-sim dialog %s %s failed (%d): %s', block, subfunction, status, output);
  end
  lines = regexp(output, '^([A-Za-z]\w*): (".*")$', 'tokens', 'lineanchors', 'dotexceptnewline');
  written = cell(numel(lines), 2);
  for k = 1:numel(lines)
    written(k, :) = {lines{k}{1}, jsondecode(lines{k}{2})};
  end
end
