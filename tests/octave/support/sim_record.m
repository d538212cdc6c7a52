% Runs `orvane-sim run` on a model file text in a new folder (new_folder), @DIR@ in the text
% standing for that folder (so that the sinks write their files there), and returns the folder
% and what orvane-sim printed. Fails the running test when the run fails.
function [folder, output] = sim_record(model)
  folder = new_folder();
  path = fullfile(folder, 'model.yaml');
  write_file(path, strrep(model, '@DIR@', folder));
  [status, output] = run_tool('orvane-sim', 'run', path);
  if status ~= 0
    error('orvane:check', 'orvane-sim run failed (%d): %s', status, output);
  end
end
