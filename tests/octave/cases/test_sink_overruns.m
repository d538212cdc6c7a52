% The overruns of a receiver as a MAT-file sink records them, loaded in Octave: beside the
% samples, <sink>_overruns holds the 0-based sample index of the first sample after each
% overrun (a column of doubles), and is an empty 0-by-1 column when nothing was lost.
function tests = test_sink_overruns()
  tests = {@overruns_are_a_column_beside_the_samples, @no_overrun_is_an_empty_column};
end

% The receiver of tests/fixtures/models/rx_overrun.yaml, 16 MS/s of 16-bit I/Q over the USB's
% 32 MB/s: the radio reports an overrun at its polls, after 391 frames of 4096 samples and again
% 391 frames later, in virtual time exactly there.
function overruns_are_a_column_beside_the_samples()
  tests = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  data = recorded(fileread(fullfile(tests, 'fixtures', 'models', 'rx_overrun.yaml')));
  check_true(isfield(data, 'Sink_overruns'), 'Sink_overruns is in the file');
  check_equal(class(data.Sink_overruns), 'double', 'class of Sink_overruns');
  check_equal(data.Sink_overruns, [390; 781] * 4096, 'Sink_overruns');
  check_equal(size(data.Sink), [4096000 1], 'the samples as they were');
end

function no_overrun_is_an_empty_column()
  data = recorded(sprintf('model: overrun\nsteps: 3\nblocks:\n  - {name: RX, type: orvane_rx}\n'));
  check_equal(size(data.Sink_overruns), [0 1], 'size of an empty Sink_overruns');
  check_equal(class(data.Sink_overruns), 'double', 'class of an empty Sink_overruns');
end

% Runs MODEL (a model file text whose blocks end with a receiver RX) with a MAT-file sink named
% Sink on RX's first port, and loads the file.
function data = recorded(model)
  folder = sim_record([model sprintf(['  - {name: Sink, type: sink, file: "@DIR@/rx.mat"}\n' ...
                                      'lines:\n  - ["RX/1", "Sink/1"]\n'])]);
  data = load(fullfile(folder, 'rx.mat'));
end
