% The overruns of a receiver as a MAT-file sink records them, loaded in Octave: beside the
% samples, <sink>_overruns holds the 0-based sample index of the first sample after each
% overrun (a column of doubles), and is an empty 0-by-1 column when nothing was lost.
function tests = test_sink_overruns()
  tests = {@overruns_are_a_column_beside_the_samples, @no_overrun_is_an_empty_column};
end

% 16 MS/s of 16-bit I/Q over the USB's 32 MB/s: the radio reports an overrun at its polls, after
% 391 frames of 4096 samples and again 391 frames later, in virtual time exactly there.
function overruns_are_a_column_beside_the_samples()
  data = recorded(['blocks:\n' ...
                   '  - {name: RX, type: orvane_rx, dialog: {decimation: "4", ' ...
                   'vector_length: "4096", sideA_subdev1_datatype: "INT16 Complex"}}\n'], 1000);
  check_true(isfield(data, 'Sink_overruns'), 'Sink_overruns is in the file');
  check_equal(class(data.Sink_overruns), 'double', 'class of Sink_overruns');
  check_equal(data.Sink_overruns, [390; 781] * 4096, 'Sink_overruns');
  check_equal(size(data.Sink), [4096000 1], 'the samples as they were');
end

function no_overrun_is_an_empty_column()
  data = recorded('blocks:\n  - {name: RX, type: orvane_rx}\n', 3);
  check_equal(size(data.Sink_overruns), [0 1], 'size of an empty Sink_overruns');
  check_equal(class(data.Sink_overruns), 'double', 'class of an empty Sink_overruns');
end

% Runs a model of `blocks` (a receiver RX) for `steps` steps with a MAT-file sink named Sink on
% its first port, and loads the file.
function data = recorded(blocks, steps)
  folder = tempname();
  mkdir(folder);
  cleanup = onCleanup(@() remove_folder(folder));
  mat = fullfile(folder, 'rx.mat');
  model = fullfile(folder, 'overrun.yaml');
  file = fopen(model, 'w');
  fprintf(file, ['model: overrun\nsteps: %d\n' blocks ...
                 '  - {name: Sink, type: sink, file: "%s"}\nlines:\n  - ["RX/1", "Sink/1"]\n'], ...
          steps, mat);
  fclose(file);
  [status, output] = run_tool('orvane-sim', 'run', model);
  check_equal(status, 0, ['orvane-sim run: ' output]);
  data = load(mat);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
