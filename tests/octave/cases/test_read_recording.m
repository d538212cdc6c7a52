% orvane_read_recording in Octave: the recordings the sinks of orvane-sim write (SigMF with a
% retune, .cfile, MAT 5 with a matrix and with a cell, a receiver that overruns) read back with
% their metadata, in parts as well as whole, and malformed files refused with what is wrong.
function tests = test_read_recording()
  tests = {@sigmf_recording_with_a_retune, @every_format_holds_the_same_samples, ...
           @mat_matrix_and_cell_variables, @parts_equal_slices_of_the_whole, ...
           @overrun_annotations, @receiver_that_overruns, @mat_rows_written_and_overruns, ...
           @every_sigmf_datatype, ...
           @compressed_mat_is_loaded, @mat73_is_loaded, @transmit_record, ...
           @malformed_files_are_refused, ...
           @bad_arguments_are_refused};
end

% One receiver, retuned at step 2 (the new frequency holds from the next frame, sample 3072),
% recorded by sinks of every format: A1 (complex int16) as SigMF, .cfile and MAT; a ramp's real
% double I and Q as a two-column MAT; A1 and the ramp's I together as a cell (they differ in
% class).
function [folder, output] = recorded()
  persistent cache
  if isempty(cache) || exist(cache.folder, 'dir') ~= 7
    model = sprintf([ ...
      'model: rx_read\nsteps: 5\n' ...
      'radios:\n' ...
      '  - {serial: "4f3a0b12", rx: ["WBX NG RX", "None"], tx: ["WBX NG TX", "None"]}\n' ...
      'air: [{frequency: 100.1e6, amplitude: 8000}]\nnoise: 20\n' ...
      'blocks:\n' ...
      '  - name: RX\n    type: orvane_rx\n' ...
      '    dialog: {decimation: 64, vector_length: 1024,\n' ...
      '             sideA_subdev1_datatype: INT16 Complex, sideA_subdev1_frequency: 100e6,\n' ...
      '             sideA_subdev1_frequency_port: "on"}\n' ...
      '  - {name: Ramp, type: source, signal: ramp, amplitude: 0.5, datatype: DOUBLE}\n' ...
      '  - {name: Tuning, type: step, steps: [[0, 100e6], [2, 100.05e6]]}\n' ...
      '  - {name: G, type: sink, file: "@DIR@/rx.sigmf-data"}\n' ...
      '  - {name: C, type: sink, file: "@DIR@/rx.cfile"}\n' ...
      '  - {name: M, type: sink, file: "@DIR@/rx.mat"}\n' ...
      '  - {name: Pair, type: sink, file: "@DIR@/pair.mat", inputs: 2}\n' ...
      '  - {name: Mixed, type: sink, file: "@DIR@/mixed.mat", inputs: 2}\n' ...
      'lines:\n' ...
      '  - ["Tuning/1", "RX/1"]\n  - ["RX/1", "G/1"]\n  - ["RX/1", "C/1"]\n' ...
      '  - ["RX/1", "M/1"]\n' ...
      '  - ["Ramp/1", "Pair/1"]\n  - ["Ramp/2", "Pair/2"]\n' ...
      '  - ["RX/1", "Mixed/1"]\n  - ["Ramp/1", "Mixed/2"]\n']);
    [cache.folder, cache.output] = sim_record(model);
  end
  folder = cache.folder;
  output = cache.output;
end

function sigmf_recording_with_a_retune()
  [folder, output] = recorded();
  held = sim_summary_count(output, 'samples per port', 'rx_read/G');
  check_equal(held, 5120, 'the run''s samples');
  for name = {'rx.sigmf-data', 'rx.sigmf-meta'}
    r = orvane_read_recording(fullfile(folder, name{1}));
    check_equal(size(r.samples), [held 1], [name{1} ': samples']);
    check_true(iscomplex(r.samples), [name{1} ': complex']);
    check_equal(r.total, held, [name{1} ': total']);
    check_equal(r.start, 0, [name{1} ': start']);
    check_equal(r.rate, 1e6, [name{1} ': rate (64 MHz / 64)']);
    check_equal(r.frequency, 100e6, [name{1} ': frequency']);
    check_equal([r.captures.sample_start], [0 3072], [name{1} ': captures start']);
    check_equal([r.captures.frequency], [100e6 100.05e6], [name{1} ': captures frequency']);
    check_equal(r.datatype, 'ci16_le', [name{1} ': datatype']);
    check_equal(r.file, fullfile(folder, 'rx.sigmf-data'), [name{1} ': file']);
    check_equal(r.overruns, zeros(0, 1), [name{1} ': overruns']);
    check_equal(r.lost, zeros(0, 1), [name{1} ': lost']);
  end
  % The tone at 100.1 MHz is heard 100 kHz above the centre, then 50 kHz: I and Q in their
  % places, the capture at the sample where the new frequency holds.
  x = r.samples;
  check_true(abs(tone_offset(x(1:3072), r.rate) - 100e3) < 1e3, 'tone before the retune');
  check_true(abs(tone_offset(x(3073:end), r.rate) - 50e3) < 1e3, 'tone after the retune');
end

function f = tone_offset(x, rate)
  f = angle(sum(x(2:end) .* conj(x(1:end - 1)))) * rate / (2 * pi);
end

function every_format_holds_the_same_samples()
  folder = recorded();
  sigmf = orvane_read_recording(fullfile(folder, 'rx.sigmf-data'));
  cfile = orvane_read_recording(fullfile(folder, 'rx.cfile'), 'rate', 1e6, 'frequency', 100e6);
  mat = orvane_read_recording(fullfile(folder, 'rx.mat'));
  loaded = load(fullfile(folder, 'rx.mat'));
  check_equal(sigmf.samples, double(loaded.M), 'SigMF and load of the MAT-file');
  check_equal(cfile.samples, sigmf.samples, '.cfile');
  check_equal(mat.samples, sigmf.samples, 'MAT-file');
  check_equal(cfile.datatype, 'cf32_le', '.cfile datatype');
  check_equal(cfile.rate, 1e6, '.cfile rate as given');
  check_equal(cfile.frequency, 100e6, '.cfile frequency as given');
  check_equal(mat.datatype, 'ci16_le', 'MAT datatype');
  check_equal(mat.rate, [], 'MAT rate unknown');
  check_equal(mat.frequency, [], 'MAT frequency unknown');
  check_equal(numel(mat.captures), 1, 'one capture');
  check_equal(mat.captures.sample_start, 0, 'the capture at 0');
  other = orvane_read_recording(fullfile(folder, 'rx.cfile'), 'type', 'cf32_le');
  check_equal(other.samples, sigmf.samples, '.cfile with its type given');
end

function mat_matrix_and_cell_variables()
  [folder, output] = recorded();
  pair = orvane_read_recording(fullfile(folder, 'pair.mat'));
  loaded = load(fullfile(folder, 'pair.mat'));
  held = sim_summary_count(output, 'samples per port', 'rx_read/Pair');
  check_equal(size(pair.samples), [held 2], 'two columns');
  check_true(iscomplex(pair.samples), 'real data as complex');
  check_equal(real(pair.samples), loaded.Pair, 'the columns as load has them');
  n = (0:held - 1)';
  check_equal(real(pair.samples), [0.5 * n, -0.5 * n], 'the ramp''s I and Q');
  check_equal(imag(pair.samples), zeros(held, 2), 'zero imaginary part');
  check_equal(pair.datatype, 'rf64_le', 'datatype');

  mixed = orvane_read_recording(fullfile(folder, 'mixed.mat'));
  loaded = load(fullfile(folder, 'mixed.mat'));
  check_true(iscell(loaded.Mixed), 'the sink wrote a cell');
  check_equal(size(mixed.samples), [held 2], 'a channel per cell');
  check_equal(mixed.samples(:, 1), double(loaded.Mixed{1}), 'cell 1');
  check_equal(mixed.samples(:, 2), complex(loaded.Mixed{2}, 0), 'cell 2');
  check_equal(mixed.datatype, {'ci16_le', 'rf64_le'}, 'a datatype per channel');
  sigmf = orvane_read_recording(fullfile(folder, 'rx.sigmf-data'));
  check_equal(mixed.samples(:, 1), sigmf.samples, 'cell 1 as the SigMF recording');
  check_equal(mixed.samples(:, 2), pair.samples(:, 1), 'cell 2 as the ramp''s I');
  one = orvane_read_recording(fullfile(folder, 'mixed.mat'), 'variable', 'Mixed');
  check_equal(one.samples, mixed.samples, 'the variable by name');
end

function parts_equal_slices_of_the_whole()
  folder = recorded();
  files = {'rx.sigmf-data', {}; 'rx.sigmf-meta', {}; 'rx.cfile', {}; ...
           'rx.cfile', {'type', 'ci16_le', 'channels', 2}; 'rx.mat', {}; 'pair.mat', {}; ...
           'mixed.mat', {}};
  parts = [0 0; 0 1; 1023 2; 3071 3; 5119 1; 5115 Inf; 5120 Inf; 5120 0; 100 1e9; 4000 1000];
  for f = 1:size(files, 1)
    path = fullfile(folder, files{f, 1});
    whole = orvane_read_recording(path, files{f, 2}{:});
    total = size(whole.samples, 1);
    check_equal(whole.total, total, [files{f, 1} ': total']);
    for p = 1:size(parts, 1)
      start = min(parts(p, 1), total);
      what = sprintf('%s from %d, %g', files{f, 1}, start, parts(p, 2));
      part = orvane_read_recording(path, files{f, 2}{:}, 'start', start, 'count', parts(p, 2));
      n = min(parts(p, 2), total - start);
      check_equal(part.samples, whole.samples(start + (1:n), :), what);
      check_true(iscomplex(part.samples) || n == 0, [what ': complex']);
      check_equal(part.start, start, [what ': start']);
      check_equal(part.total, total, [what ': total']);
      check_equal(part.captures, whole.captures, [what ': captures of the whole']);
      check_equal(part.overruns, whole.overruns, [what ': overruns of the whole']);
    end
  end
end

% A SigMF pair with the annotations the sinks write (docs/model-format.md), among others:
% overruns with and without the samples lost, an underrun, and one annotation of another kind.
function overrun_annotations()
  folder = new_folder();
  meta = ['{"global": {"core:datatype": "ci16_le", "core:version": "1.0.0", ' ...
          '"core:sample_rate": 2e6, "core:extensions": [{"name": "orvane", "version": "1.0.0", ' ...
          '"optional": true}]}, "captures": [{"core:sample_start": 0, "core:frequency": 1e8}], ' ...
          '"annotations": [' ...
          '{"core:sample_start": 4, "core:sample_count": 0, "core:label": "overrun", ' ...
          '"core:comment": "overrun: 4096 samples lost before this sample", ' ...
          '"orvane:samples_lost": 4096}, ' ...
          '{"core:sample_start": 6, "core:sample_count": 2, "core:label": "burst"}, ' ...
          '{"core:sample_start": 8, "core:sample_count": 0, "core:label": "overrun", ' ...
          '"core:comment": "overrun: samples lost not known"}, ' ...
          '{"core:sample_start": 9, "core:sample_count": 0, "core:label": "underrun", ' ...
          '"orvane:samples_lost": 12}]}'];
  write_file(fullfile(folder, 'o.sigmf-meta'), meta);
  write_file(fullfile(folder, 'o.sigmf-data'), typecast(int16(1:20), 'uint8'));
  r = orvane_read_recording(fullfile(folder, 'o.sigmf-meta'));
  check_equal(r.samples, complex(1:2:19, 2:2:20).', 'samples: I then Q');
  check_equal(r.overruns, [4; 8], 'overruns');
  check_same(r.lost, [4096; NaN], 'lost');
  check_equal(numel(r.annotations), 4, 'every annotation');
  check_equal({r.annotations.label}, {'overrun', 'burst', 'overrun', 'underrun'}, 'labels');
  check_equal(r.annotations(3).comment, 'overrun: samples lost not known', 'comment');
  check_same([r.annotations.samples_lost], [4096 NaN NaN 12], 'samples lost');
  check_equal(r.annotations(2).sample_count, 2, 'sample count');
  check_equal(r.annotations(4).comment, '', 'no comment');
  part = orvane_read_recording(fullfile(folder, 'o.sigmf-meta'), 'start', 5, 'count', 2);
  check_equal(part.overruns, [4; 8], 'overruns of the whole recording in a part');
  check_equal(part.samples, r.samples(6:7), 'part');
end

% A receiver over the USB's rate (tests/fixtures/models/rx_overrun.yaml) recorded as SigMF and
% as MAT: read back with the sample count of the run's summary, an overrun for each that the
% summary counts, at the indices that the metadata (as Octave's jsondecode reads it) and the
% MAT-file's M_overruns (as load reads it) hold, with the samples lost that the metadata says.
function receiver_that_overruns()
  tests = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  model = [fileread(fullfile(tests, 'fixtures', 'models', 'rx_overrun.yaml')) ...
           sprintf(['  - {name: G, type: sink, file: "@DIR@/rx.sigmf-data"}\n' ...
                    '  - {name: M, type: sink, file: "@DIR@/rx.mat"}\n' ...
                    'lines:\n  - ["RX/1", "G/1"]\n  - ["RX/1", "M/1"]\n'])];
  [folder, output] = sim_record(model);
  received = sim_summary_count(output, 'samples per channel, sent');
  overruns = sim_summary_count(output, 'overruns,');
  check_true(overruns > 0, ['the receiver overruns: ' output]);
  check_equal(sim_summary_count(output, 'overruns? marked', 'rx_overrun/G'), overruns, ...
              'overruns marked in the SigMF recording');
  check_equal(sim_summary_count(output, 'overruns? marked', 'rx_overrun/M'), overruns, ...
              'overruns marked in the MAT-file');
  g = orvane_read_recording(fullfile(folder, 'rx.sigmf-meta'));
  m = orvane_read_recording(fullfile(folder, 'rx.mat'));
  check_equal(g.total, received, 'SigMF: samples received');
  check_equal(size(g.samples), [received 1], 'SigMF: samples');
  check_equal(m.total, received, 'MAT: samples received');
  check_equal(numel(g.overruns), overruns, 'SigMF: an overrun for each the summary counts');
  meta = jsondecode(fileread(fullfile(folder, 'rx.sigmf-meta')));
  check_equal(g.overruns, [meta.annotations.core_sample_start]', 'SigMF: indices');
  check_equal({g.annotations.label}, repmat({'overrun'}, 1, overruns), 'SigMF: labels');
  loaded = load(fullfile(folder, 'rx.mat'), 'M_overruns');
  check_equal(m.overruns, loaded.M_overruns, 'MAT: indices');
  check_equal(m.overruns, g.overruns, 'the same indices in both');
  % The summary counts what was lost to the end of the run, also after the last overrun told.
  check_true(all(g.lost > 0) && sum(g.lost) <= ...
             sim_summary_count(output, 'samples per channel lost in overruns'), ...
             sprintf('SigMF: samples lost %s', mat2str(g.lost)));
  check_equal(g.lost, [meta.annotations.orvane_samples_lost]', 'SigMF: samples lost each');
  check_true(all(isnan(m.lost)), 'MAT: samples lost not known');
  part = orvane_read_recording(fullfile(folder, 'rx.mat'), 'start', g.overruns(1) - 2, ...
                               'count', 4);
  check_equal(part.samples, g.samples(g.overruns(1) - 1:g.overruns(1) + 2), ...
              'the samples around the first overrun');
end

% A MAT 5 file as a sink leaves it when the run was killed: the variable at its planned size,
% NAME_written counting the rows that hold data, NAME_overruns the overruns' indices. Octave's
% save -v6 writes MAT 5 without compression.
function mat_rows_written_and_overruns()
  folder = new_folder();
  Sink = complex((1:100)', -(1:100)');
  Sink_written = 40;
  Sink_overruns = [7; 31];
  Other_overruns = 3;  % not metadata: there is no variable Other
  path = fullfile(folder, 'killed.mat');
  save('-v6', path, 'Sink', 'Sink_written', 'Sink_overruns', 'Other_overruns');
  r = orvane_read_recording(path);
  check_same(r.samples, [Sink(1:40), complex([3; NaN(39, 1)], [0; NaN(39, 1)])], ...
              'rows 1 to Sink_written, and Other_overruns as a channel');
  check_equal(r.total, 40, 'total');
  check_equal(r.overruns, [7; 31], 'overruns');
  check_same(r.lost, [NaN; NaN], 'lost not known');
  check_equal(r.datatype, {'cf64_le', 'rf64_le'}, 'datatypes');
  only = orvane_read_recording(path, 'variable', 'Sink', 'start', 38);
  check_equal(only.samples, Sink(39:40), 'one variable, its last written rows');
  check_equal(only.datatype, 'cf64_le', 'one datatype');
  % A cell counts the rows of each cell.
  Cell = {int16([1; 2; 3; 4]), (5:10)'};
  Cell_written = [2 5];
  save('-v6', path, 'Cell', 'Cell_written');
  r = orvane_read_recording(path);
  check_same(r.samples, complex([1 5; 2 6; NaN 7; NaN 8; NaN 9], ...
                               [0 0; 0 0; NaN 0; NaN 0; NaN 0]), 'the rows written of each cell');
  check_equal(r.datatype, {'ri16_le', 'rf64_le'}, 'a datatype per cell');
  Sink_overruns = zeros(0, 1);
  save('-v6', path, 'Sink', 'Sink_overruns');
  r = orvane_read_recording(path);
  check_equal(r.samples, Sink, 'without NAME_written every row');
  check_equal(r.overruns, zeros(0, 1), 'no overruns');
  check_equal(r.lost, zeros(0, 1), 'nothing lost');
end

% Every datatype the sinks write, and big-endian ones: values 1, 2, 3, ... as I, Q, I, ...
function every_sigmf_datatype()
  folder = new_folder();
  types = {'cf64_le', 'double'; 'cf32_le', 'single'; 'ci32_le', 'int32'; ...
           'ci16_le', 'int16'; 'ci8', 'int8'; 'cu32_le', 'uint32'; 'cu16_le', 'uint16'; ...
           'cu8', 'uint8'; 'rf64_le', 'double'; 'rf32_le', 'single'; 'ri16_le', 'int16'; ...
           'ri8', 'int8'; 'ru8', 'uint8'; 'ci16_be', 'int16'; 'rf64_be', 'double'};
  values = [1:6, -7, 127];
  for k = 1:size(types, 1)
    type = types{k, 1};
    v = values;
    if type(2) == 'u'
      v = abs(v);
    end
    bytes = typecast(cast(v, types{k, 2}), 'uint8');
    if ends_with_be(type)
      each = numel(bytes) / numel(v);
      bytes = reshape(flipud(reshape(bytes, each, [])), 1, []);
    end
    stem = fullfile(folder, type);
    write_file([stem '.sigmf-data'], bytes);
    write_file([stem '.sigmf-meta'], sprintf(['{"global": {"core:datatype": "%s", ' ...
                                              '"core:version": "1.0.0"}, "captures": []}'], type));
    r = orvane_read_recording([stem '.sigmf-data']);
    if type(1) == 'c'
      expected = complex(v(1:2:end), v(2:2:end)).';
    else
      expected = complex(v, 0).';
    end
    check_equal(r.samples, expected, type);
    check_equal(r.datatype, type, [type ': datatype']);
    check_equal(r.rate, [], [type ': no rate']);
  end
  % Channels interleaved sample by sample.
  write_file(fullfile(folder, 'two.sigmf-data'), typecast(int16(1:8), 'uint8'));
  write_file(fullfile(folder, 'two.sigmf-meta'), ['{"global": {"core:datatype": "ci16_le", ' ...
                                                  '"core:num_channels": 2}, "captures": []}']);
  r = orvane_read_recording(fullfile(folder, 'two.sigmf-data'));
  check_equal(r.samples, [1+2i, 3+4i; 5+6i, 7+8i], 'two channels');
end

function yes = ends_with_be(type)
  yes = numel(type) > 3 && strcmp(type(end - 2:end), '_be');
end

% A sink's MAT 7.3 file (a run planned beyond 2 GiB per variable, ended at step 3 by a radio
% unplugged), read through load, as the .cfile beside it holds the same I/Q pair.
function mat73_is_loaded()
  folder = new_folder();
  path = fullfile(folder, 'unplug.yaml');
  write_file(path, sprintf([ ...
    'model: unplug\nsteps: 1000000000\n' ...
    'radios:\n  - {serial: "4f3a0b12", unplug_at_step: 3}\n' ...
    'air: [{frequency: 100e3, amplitude: 1000}]\nnoise: 10\nblocks:\n' ...
    '  - name: RX\n    type: orvane_rx\n' ...
    '    dialog: {vector_length: 1024, sideA_subdev1_datatype: INT16}\n' ...
    '  - {name: S, type: sink, file: "%s", inputs: 2}\n' ...
    '  - {name: C, type: sink, file: "%s", inputs: 2}\n' ...
    'lines:\n  - ["RX/1", "S/1"]\n  - ["RX/2", "S/2"]\n' ...
    '  - ["RX/1", "C/1"]\n  - ["RX/2", "C/2"]\n'], ...
    fullfile(folder, 'rx.mat'), fullfile(folder, 'rx.cfile')));
  [status, output] = run_tool('orvane-sim', 'run', path);
  check_equal(status, 1, ['the run ends with the unplugged radio: ' output]);
  check_true(~isempty(strfind(output, 'rx.mat (MAT 7.3) holds the 3072 samples')), ...
             ['a MAT 7.3 file: ' output]);
  mat = orvane_read_recording(fullfile(folder, 'rx.mat'));
  cfile = orvane_read_recording(fullfile(folder, 'rx.cfile'));
  check_equal(size(mat.samples), [3072 2], 'I and Q columns');
  check_equal(complex(real(mat.samples(:, 1)), real(mat.samples(:, 2))), cfile.samples, ...
              'as the .cfile');
  check_true(any(cfile.samples ~= 0), 'the radio heard something');
  check_equal(mat.datatype, 'ri16_le', 'datatype');
  part = orvane_read_recording(fullfile(folder, 'rx.mat'), 'start', 3000, 'count', 100);
  check_equal(part.samples, mat.samples(3001:end, :), 'a part');
end

% What two transmit channels sent (ramps, I = a n and Q = -a n, of amplitude 1 on A and 2 on B),
% as --record-tx writes it: a MAT-file of a variable per channel, and a SigMF pair per channel.
function transmit_record()
  model = sprintf([ ...
    'model: tx_two\nsteps: 2\nblocks:\n  - {name: Setup, type: orvane_setup}\n' ...
    '  - {name: RampA, type: source, signal: ramp, amplitude: 1, datatype: INT16 Complex}\n' ...
    '  - {name: RampB, type: source, signal: ramp, amplitude: 2, datatype: INT16 Complex}\n' ...
    '  - name: TX\n    type: orvane_tx\n' ...
    '    dialog: {vector_length: 1024, sideA_subdev1_datatype: INT16 Complex,\n' ...
    '             sideA_subdev1_frequency: 0, sideB_subdev1_datatype: INT16 Complex,\n' ...
    '             sideB_subdev1_frequency: 2.45e9}\n' ...
    'lines:\n  - ["RampA/1", "TX/1"]\n  - ["RampB/1", "TX/2"]\n']);
  folder = new_folder();
  path = fullfile(folder, 'tx.yaml');
  write_file(path, model);
  for record = {'tx.mat', 'tx.sigmf-data'}
    [status, output] = run_tool('orvane-sim', 'run', path, '--record-tx', ...
                                fullfile(folder, record{1}));
    check_equal(status, 0, ['orvane-sim run: ' output]);
  end
  sent = str2double(regexp(output, 'sent (\d+) samples per channel', 'tokens', 'once'));
  check_equal(sent, 2048, 'samples sent');
  n = (0:sent - 1)';
  ramps = complex([n, 2 * n], -[n, 2 * n]);
  r = orvane_read_recording(fullfile(folder, 'tx.mat'));
  check_equal(r.samples, ramps, 'a channel per variable');
  check_equal(r.datatype, 'ci16_le', 'datatype');
  for c = 0:1
    r = orvane_read_recording(fullfile(folder, sprintf('tx_radio0_channel%d.sigmf-data', c)));
    check_equal(r.samples, ramps(:, c + 1), sprintf('SigMF of channel %d', c));
    check_equal(r.rate, 128e6 / 128, 'rate: 128 MHz / interpolation');
    check_equal(r.frequency, c * 2.45e9, 'frequency');
  end
end

% MATLAB's save compresses; such a file (Octave's -v7) is read whole with load.
function compressed_mat_is_loaded()
  folder = new_folder();
  Sink = int16([1 2; 3 4; 5 6]);
  Sink_written = 2;
  path = fullfile(folder, 'compressed.mat');
  save('-v7', path, 'Sink', 'Sink_written');
  r = orvane_read_recording(path);
  check_equal(r.samples, complex([1 2; 3 4], 0), 'rows written of both columns');
  check_equal(r.datatype, 'ri16_le', 'datatype');
  r = orvane_read_recording(path, 'start', 1, 'count', 5);
  check_equal(r.samples, complex([3 4], 0), 'a part');
  Cell = {int16([1; 2; 3]), [4; 5; 6]};
  Cell_written = [3 1];
  save('-v7', path, 'Cell', 'Cell_written');
  r = orvane_read_recording(path);
  check_same(r.samples, complex([1 4; 2 NaN; 3 NaN], [0 0; 0 NaN; 0 NaN]), 'cells');
end

% Each malformed file is refused with what is wrong; every check below is the only one that
% refuses its file.
function malformed_files_are_refused()
  folder = new_folder();
  good_global = '"core:datatype": "ci16_le", "core:version": "1.0.0"';
  four = typecast(int16(1:8), 'uint8');  % four ci16 samples
  % {name, meta text (a text, [] for no file), data bytes ([] for no file), options,
  % identifier, message after the file's name}
  cases = { ...
    'cut', ['{"global": {' good_global '}, "captures": []}'], four(1:end - 1), {}, 'truncated', ...
      ['15 bytes are not a whole number of samples (4 bytes each: ci16_le): the file is cut ' ...
       'short or not of this type'];
    'no_type', '{"global": {"core:version": "1.0.0"}, "captures": []}', four, {}, 'metadata', ...
      'global.core:datatype is missing: the samples have no type';
    'unknown_type', '{"global": {"core:datatype": "ci12_le"}, "captures": []}', four, {}, ...
      'datatype', ['unknown datatype ''ci12_le'' (SigMF: c or r, then f32, f64, i32, i16, u32 ' ...
                   'or u16 with _le or _be, or i8 or u8)'];
    'no_order', '{"global": {"core:datatype": "ci16"}, "captures": []}', four, {}, 'datatype', ...
      'datatype ''ci16'' lacks its byte order (''ci16_le'' or ''ci16_be'')';
    'byte_order', '{"global": {"core:datatype": "ci8_le"}, "captures": []}', four, {}, ...
      'datatype', 'datatype ''ci8_le'': 8-bit types take no byte order (''ci8'')';
    'type_number', '{"global": {"core:datatype": 16}, "captures": []}', four, {}, 'metadata', ...
      'global.core:datatype is the number 16, not a string';
    'no_global', '{"captures": []}', four, {}, 'metadata', 'global is missing';
    'global_array', '{"global": [], "captures": []}', four, {}, 'metadata', ...
      'global is an array, not an object';
    'not_object', '[1, 2]', four, {}, 'metadata', 'the metadata is not a JSON object';
    'no_captures', ['{"global": {' good_global '}}'], four, {}, 'metadata', 'captures is missing';
    'rate_text', ['{"global": {' good_global ', "core:sample_rate": "1e6"}, "captures": []}'], ...
      four, {}, 'metadata', 'global.core:sample_rate is the string "1e6", not a number';
    'rate_zero', ['{"global": {' good_global ', "core:sample_rate": 0}, "captures": []}'], four, ...
      {}, 'metadata', 'global.core:sample_rate is 0, not a positive rate';
    'no_channels', ['{"global": {' good_global ', "core:num_channels": 0}, "captures": []}'], ...
      four, {}, 'metadata', 'global.core:num_channels is 0: a recording has a channel';
    'capture_start', ['{"global": {' good_global '}, "captures": ' ...
                      '[{"core:sample_start": 1.5}]}'], ...
      four, {}, 'metadata', ...
      'captures[0].core:sample_start is the number 1.5, not a whole number from 0';
    'capture_negative', ['{"global": {' good_global '}, "captures": [{"core:sample_start": ' ...
                         '-1}]}'], four, {}, 'metadata', ...
      'captures[0].core:sample_start is the number -1, not a whole number from 0';
    'capture_no_start', ['{"global": {' good_global '}, "captures": [{"core:frequency": 1}]}'], ...
      four, {}, 'metadata', 'captures[0] has no core:sample_start';
    'capture_not_object', ['{"global": {' good_global '}, "captures": [0]}'], four, {}, ...
      'metadata', 'captures[0] is not an object';
    'unsorted', ['{"global": {' good_global '}, "captures": [{"core:sample_start": 0}, ' ...
                 '{"core:sample_start": 3}, {"core:sample_start": 2}]}'], four, {}, 'metadata', ...
      ['captures[2] starts at sample 2, before the capture ahead of it (3): captures are ' ...
       'sorted by core:sample_start'];
    'capture_beyond', ['{"global": {' good_global '}, "captures": [{"core:sample_start": 0}, ' ...
                       '{"core:sample_start": 5}]}'], four, {}, 'metadata', ...
      ['captures[1] starts at sample 5, beyond the 4 samples of ' ...
       fullfile(folder, 'capture_beyond.sigmf-data')];
    'header_bytes', ['{"global": {' good_global '}, "captures": [{"core:sample_start": 0, ' ...
                     '"core:header_bytes": 8}]}'], four, {}, 'metadata', ...
      ['captures[0] has core:header_bytes 8: data files with headers between captures are ' ...
       'not read'];
    'frequency_text', ['{"global": {' good_global '}, "captures": [{"core:sample_start": 0, ' ...
                       '"core:frequency": "1e8"}]}'], four, {}, 'metadata', ...
      'captures[0].core:frequency is the string "1e8", not a number';
    'annotation_beyond', ['{"global": {' good_global '}, "captures": [], "annotations": ' ...
                          '[{"core:sample_start": 9, "core:label": "overrun"}]}'], four, {}, ...
      'metadata', ['annotations[0] starts at sample 9, beyond the 4 samples of ' ...
                   fullfile(folder, 'annotation_beyond.sigmf-data')];
    'annotation_not_object', ['{"global": {' good_global '}, "captures": [], "annotations": ' ...
                              '[3]}'], four, {}, 'metadata', 'annotations[0] is not an object';
    'annotation_no_start', ['{"global": {' good_global '}, "captures": [], "annotations": ' ...
                            '[{"core:label": "overrun"}]}'], four, {}, 'metadata', ...
      'annotations[0] has no core:sample_start';
    'annotations_object', ['{"global": {' good_global '}, "captures": [], "annotations": {}}'], ...
      four, {}, 'metadata', 'annotations is an object, not an array';
    'lost_text', ['{"global": {' good_global '}, "captures": [], "annotations": ' ...
                  '[{"core:sample_start": 1, "orvane:samples_lost": true}]}'], four, {}, ...
      'metadata', 'annotations[0].orvane:samples_lost is a boolean, not a whole number from 0';
    'label_number', ['{"global": {' good_global '}, "captures": [], "annotations": ' ...
                     '[{"core:sample_start": 1, "core:label": 7}]}'], four, {}, 'metadata', ...
      'annotations[0].core:label is the number 7, not a string';
    'start_beyond', ['{"global": {' good_global '}, "captures": []}'], four, {'start', 5}, ...
      'start', 'start 5 lies beyond the end of the recording (4 samples per channel)';
    'no_data', ['{"global": {' good_global '}, "captures": []}'], [], {}, 'notFound', ...
      'no such file: a SigMF recording needs its data';
    'no_meta', [], four, {}, 'notFound', 'no such file: a SigMF recording needs its metadata'};
  json = json_cases();
  for k = 1:size(json, 1)
    cases(end + 1, :) = {sprintf('json%d', k), json{k, 1}, four, {}, 'json', ...
                         ['not valid JSON: ' json{k, 2}]};  %#ok<AGROW>
  end
  for k = 1:size(cases, 1)
    stem = fullfile(folder, cases{k, 1});
    if ischar(cases{k, 2})
      write_file([stem '.sigmf-meta'], cases{k, 2});
    end
    if ~isempty(cases{k, 3})
      write_file([stem '.sigmf-data'], cases{k, 3});
    end
    named = [stem '.sigmf-meta'];
    if any(strcmp(cases{k, 5}, {'truncated', 'start'})) || isempty(cases{k, 3})
      named = [stem '.sigmf-data'];  % what is wrong lies in the data file
    end
    check_refused(@() orvane_read_recording([stem '.sigmf-data'], cases{k, 4}{:}), ...
                  cases{k, 5}, named, cases{k, 6}, cases{k, 1});
  end

  % Raw and MAT-files.
  write_file(fullfile(folder, 'odd.cfile'), zeros(1, 12, 'uint8'));
  write_file(fullfile(folder, 'one.cfile'), zeros(1, 8, 'uint8'));
  write_file(fullfile(folder, 'text.mat'), repmat('not a MAT-file ', 1, 10));
  write_file(fullfile(folder, 'short.mat'), 'MATLAB 5.0 MAT-file');
  x = int16(1:64)';
  path = fullfile(folder, 'cut.mat');
  save('-v6', path, 'x');
  bytes = read_bytes(path);
  write_file(path, bytes(1:end - 16));
  x_written = 65;
  save('-v6', fullfile(folder, 'overwritten.mat'), 'x', 'x_written');
  x_written = 1.5;
  save('-v6', fullfile(folder, 'half.mat'), 'x', 'x_written');
  x_written = [1 2];
  save('-v6', fullfile(folder, 'pair.mat'), 'x', 'x_written');
  c = {x, x};
  c_written = [1 2 3];
  save('-v6', fullfile(folder, 'cells.mat'), 'c', 'c_written');
  x_overruns = [1; -2];
  save('-v6', fullfile(folder, 'negative.mat'), 'x', 'x_overruns');
  files = { ...
    'odd.cfile', {}, 'truncated', ['12 bytes are not a whole number of samples (8 bytes each: ' ...
                                   'cf32_le): the file is cut short or not of this type'];
    'one.cfile', {'start', 2}, 'start', ...
      'start 2 lies beyond the end of the recording (1 sample per channel)';
    'odd.cfile', {'type', 'ci16_le', 'channels', 2}, 'truncated', ...
      ['12 bytes are not a whole number of samples (8 bytes each: ci16_le of 2 channels): the ' ...
       'file is cut short or not of this type'];
    'text.mat', {}, 'mat', ['not a MAT 5 or MAT 7.3 file: its header does not start with ' ...
                            '''MATLAB 5.0 MAT-file'' or ''MATLAB 7.3 MAT-file'''];
    'short.mat', {}, 'mat', 'not a MAT-file: 19 bytes, shorter than the 128-byte header';
    'cut.mat', {}, 'truncated', sprintf(['variable x ends at byte %d, beyond the file''s %d ' ...
                                         'bytes: the file is cut short'], numel(bytes), ...
                                        numel(bytes) - 16);
    'overwritten.mat', {}, 'mat', 'x_written says 65 rows, but x holds 64';
    'half.mat', {}, 'mat', 'x_written holds 1.5, not a row count';
    'pair.mat', {}, 'mat', 'x_written holds 2 values, not one';
    'cells.mat', {}, 'mat', 'c_written holds 3 values, not one or one per cell (2)';
    'negative.mat', {}, 'mat', 'x_overruns holds a value that is not a 0-based sample index';
    'overwritten.mat', {'variable', 'y'}, 'notFound', 'no variable ''y'' in the file';
    'cut.mat', {'start', 1}, 'truncated', sprintf(['variable x ends at byte %d, beyond the ' ...
                                                   'file''s %d bytes: the file is cut short'], ...
                                                  numel(bytes), numel(bytes) - 16);
    'missing.cfile', {}, 'notFound', 'cannot open it: No such file or directory';
    'missing.mat', {}, 'notFound', 'cannot open it: No such file or directory'};
  save('-v6', fullfile(folder, 'fine.mat'), 'x');
  files(end + 1, :) = {'fine.mat', {'start', 65}, 'start', ...
                       'start 65 lies beyond the end of the recording (64 samples per channel)'};
  for k = 1:size(files, 1)
    path = fullfile(folder, files{k, 1});
    check_refused(@() orvane_read_recording(path, files{k, 2}{:}), files{k, 3}, path, ...
                  files{k, 4}, files{k, 1});
  end
end

% {meta text, what is wrong and where}
function cases = json_cases()
  g = '{"global": {"core:datatype": "ci16_le"}, "captures": []';
  cases = { ...
    '', 'no JSON value: the text is empty at line 1, column 1';
    sprintf(' \n\t'), 'no JSON value: the text is empty at line 2, column 2';
    [g ','], 'the text ends; expected a member name (a string) at line 1, column 57';
    [g ', }'], 'found ''}''; expected a member name (a string) at line 1, column 58';
    [g '}}'], 'found ''}'' after the JSON value at line 1, column 57';
    [g '} x'], 'an unexpected character ''x'' at line 1, column 58';
    [g ' "annotations" []}'], ...
      ['found "annotations"; expected '','' or ''}'' after a member of an object at line 1, ' ...
       'column 57'];
    [g ', "annotations" []}'], ...
      'found ''[''; expected '':'' after the member name "annotations" at line 1, column 72';
    [g ', "annotations":'], 'the text ends where a value belongs at line 1, column 72';
    [g ', "annotations": [1 2]}'], ...
      'found 2; expected '','' or '']'' after an element of an array at line 1, column 76';
    [g ', "annotations": [1,]}'], 'found '']''; expected a value at line 1, column 76';
    sprintf('{\n  "global": {"core:datatype": ''ci16_le''}}'), ...
      'an unexpected character '''''' at line 2, column 31';
    sprintf('{\n  "global": {"core:datatype": "ci16_le}}\n'), ...
      'a string that does not end at line 2, column 31';
    [g ', "x": 01}'], 'an invalid number (''01'') at line 1, column 63';
    [g ', "x": 1.}'], 'an invalid number (''.}'') at line 1, column 64';
    [g ', "x": -}'], 'an invalid number (''-}'') at line 1, column 63';
    [g ', "x": NaN}'], 'an unexpected character ''N'' at line 1, column 63';
    [g ', "x": 1e999}'], 'a number too large for a double at line 1, column 63';
    [g ', "x": tru}'], 'an unexpected character ''t'' at line 1, column 63';
    [g ', "x": "a\qb"}'], 'the invalid escape ''\q'' in a string at line 1, column 65';
    [g ', "x": "\u12g4"}'], 'the invalid escape ''\u12g4'' in a string at line 1, column 64';
    [g ', "x": "a' sprintf('\t') 'b"}'], ...
      'the control character U+0009 in a string (write it as an escape) at line 1, column 65';
    [g ', "global": {}}'], 'the member "global" a second time at line 1, column 58';
    [g ' // comment' sprintf('\n') '}'], 'an unexpected character ''/'' at line 1, column 57';
    [g ', "x": ' repmat('[', 1, 70) repmat(']', 1, 70) '}'], ...
      'values nested deeper than 64 levels at line 1, column 126';
    ['{"global": {"core:datatype": "ci16_le"}, "captures": [' sprintf('\n') ']'], ...
      'the text ends; expected '','' or ''}'' after a member of an object at line 2, column 2';
    [g ', "x": 1' char(1) '}'], 'the control character U+0001 at line 1, column 64'};
end

function bad_arguments_are_refused()
  folder = recorded();
  sigmf = fullfile(folder, 'rx.sigmf-data');
  cases = { ...
    {}, '', 'give the file to read';
    {3}, '', 'the file name must be a text';
    {sigmf, 'start'}, '', 'options come as name and value pairs';
    {sigmf, 3, 1}, '', 'option 1 is not a name';
    {fullfile(folder, 'rx.cfile'), 'type', 5}, '', ...
      '''type'' must be a SigMF datatype such as ''cf32_le''';
    {fullfile(folder, 'rx.mat'), 'variable', 3}, '', '''variable'' must be the name of a variable';
    {sigmf, 'begin', 1}, '', ['unknown option ''begin'' (start, count, type, channels, rate, ' ...
                              'frequency, variable)'];
    {sigmf, 'start', -1}, '', '''start'' must be a whole number from 0';
    {sigmf, 'start', 1.5}, '', '''start'' must be a whole number from 0';
    {sigmf, 'start', Inf}, '', '''start'' must be a whole number from 0';
    {sigmf, 'count', [1 2]}, '', '''count'' must be a whole number from 0, or Inf';
    {sigmf, 'rate', 0}, '', '''rate'' must be a positive number';
    {sigmf, 'frequency', NaN}, '', '''frequency'' must be a finite real number';
    {sigmf, 'type', 'ci16_le'}, sigmf, ['the datatype and channels of a SigMF recording come ' ...
                                        'from its metadata; ''type'' and ''channels'' are for ' ...
                                        'raw files'];
    {fullfile(folder, 'rx.mat'), 'type', 'ci16_le'}, fullfile(folder, 'rx.mat'), ...
      '''type'' and ''channels'' are for raw files, not .mat files';
    {fullfile(folder, 'rx.cfile'), 'variable', 'M'}, fullfile(folder, 'rx.cfile'), ...
      '''variable'' is for .mat files';
    {fullfile(folder, 'rx.cfile'), 'channels', 0}, '', '''channels'' must be 1 or more';
    {fullfile(folder, 'rx.cfile'), 'type', 'cf16_le'}, '', ...
      ['unknown datatype ''cf16_le'' (SigMF: c or r, then f32, f64, i32, i16, u32 or u16 with ' ...
       '_le or _be, or i8 or u8)'];
    {fullfile(folder, 'rx.sigmf')}, fullfile(folder, 'rx.sigmf'), ...
      'a SigMF archive: unpack it (untar) and read its .sigmf-data or .sigmf-meta';
    {fullfile(folder, 'rx.wav')}, fullfile(folder, 'rx.wav'), ...
      ['not a recording this reads: give a .sigmf-data or .sigmf-meta, a .mat, a .cfile, or ' ...
       'the ''type'' of a raw file'];
    {folder, 'type', 'cf32_le'}, folder, 'it is a folder, not a file'};
  for k = 1:size(cases, 1)
    args = cases{k, 1};
    id = 'arguments';
    if any(strcmp(cases{k, 3}, {'it is a folder, not a file'}))
      id = 'notFound';
    elseif strncmp(cases{k, 3}, 'unknown datatype', 16)
      id = 'datatype';
    elseif strncmp(cases{k, 3}, 'a SigMF archive', 15) || strncmp(cases{k, 3}, 'not a rec', 9)
      id = 'kind';
    end
    check_refused(@() orvane_read_recording(args{:}), id, cases{k, 2}, cases{k, 3}, ...
                  sprintf('arguments %d', k));
  end
end

% As check_equal, NaN equal to NaN.
function check_same(actual, expected, what)
  if isequaln(actual, expected) && strcmp(class(actual), class(expected))
    return;
  end
  check_equal(actual, expected, what);  % fails, showing both
end

% FN must raise orvane:read_recording:ID with the message naming FILE ('' for none) and WHAT.
function check_refused(fn, id, file, what, label)
  if isempty(file)
    expected = sprintf('orvane_read_recording: %s.', what);
  else
    expected = sprintf('orvane_read_recording: ''%s'': %s.', file, what);
  end
  try
    fn();
  catch err
    check_equal(err.message, expected, [label ': message']);
    check_equal(err.identifier, ['orvane:read_recording:' id], [label ': identifier']);
    return;
  end
  error('orvane:check', '%s: no error raised, expected ''%s''', label, expected);
end

function bytes = read_bytes(path)
  file = fopen(path, 'r');
  bytes = fread(file, Inf, 'uint8=>uint8')';
  fclose(file);
end
