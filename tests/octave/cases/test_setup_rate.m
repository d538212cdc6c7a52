% SamplingRateAndBandwidth in Octave: the rate text from the calling block's decimation, sample
% width and data types, written only when it changed.
function tests = test_setup_rate()
  tests = {@examples, @notice_for_an_unknown_sample_width, ...
           @transmitter_ignores_the_second_subdevices, @refresh_without_change_writes_nothing, ...
           @decimation_is_read_as_an_integer};
end

function examples()
  rx_slots = {'sideA_subdev1', 'sideA_subdev2', 'sideB_subdev1', 'sideB_subdev2'};
  tx_slots = {'sideA_subdev1', 'sideB_subdev1'};
  cases = {'m/RX', '64', '16 Bit', {'DOUBLE Complex', 'Disabled', 'Disabled', 'Disabled'}, ...
           '1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s.'; ...
           'm/RX', '8', '16 Bit', {'Disabled', 'Disabled', 'INT16', 'Disabled'}, ...
           '1 Channels: 8000 kSps, 31250 kB/s, 244.141 Mbit/s.'; ...
           'm/RX', '32', '8 Bit', {'INT8 Complex', 'INT8', 'DOUBLE', 'SINGLE Complex'}, ...
           '4 Channels: 8000 kSps, 15625 kB/s, 122.07 Mbit/s.'; ...
           'm/TX', '128', '8 Bit', {'DOUBLE Complex', 'INT16'}, ...
           '2 Channels: 2000 kSps, 3906.25 kB/s, 30.5176 Mbit/s.'; ...
           'm/TX', '128', '16 Bit', {'DOUBLE Complex', 'INT16'}, ...
           '2 Channels: 2000 kSps, 7812.5 kB/s, 61.0352 Mbit/s.'; ...
           'm/RX', '64', '16 Bit', {'Disabled', 'Disabled', 'Disabled', 'Disabled'}, ...
           'Number of channels out of range.'; ...
           'm/RX', '64', '16 bit', {'DOUBLE Complex', 'Disabled', 'Disabled', 'Disabled'}, ...
           '1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s.'};
  for k = 1:size(cases, 1)
    block = cases{k, 1};
    sl_set(block, 'decimation', cases{k, 2});
    sl_set(block, 'sample_width', cases{k, 3});
    slots = rx_slots;
    if strcmp(block, 'm/TX')
      slots = tx_slots;
    end
    types = cases{k, 4};
    for s = 1:numel(types)
      sl_set(block, [slots{s} '_datatype'], types{s});
    end
    sl_current(block);
    evalc('orvane_setup(''SamplingRateAndBandwidth'')');
    check_equal(sl_field(block, 'sampling_rate_and_bandwidth'), cases{k, 5}, ...
                sprintf('%s D=%s %s', block, cases{k, 2}, cases{k, 3}));
  end
end

function notice_for_an_unknown_sample_width()
  sl_set('m/RX', 'sample_width', '16 bit');
  sl_current('m/RX');
  out = evalc('orvane_setup(''SamplingRateAndBandwidth'')');
  check_true(~isempty(strfind(out, "Unknown 'sample_width' specified. Using 16 Bit.\n")), ...
             ['notice in the command window: ' out]);
end

function value = transmitter_answers(object, name)
  switch name
    case 'SimulationStatus'
      value = 'stopped';
    case 'FunctionName'
      value = 'orvane_tx';
    case 'decimation'
      value = '128';
    case 'sample_width'
      value = '16 Bit';
    case {'sideA_subdev2_datatype', 'sideB_subdev2_datatype'}
      value = 'INT16 Complex';
    case 'sampling_rate_and_bandwidth'
      value = '';
    otherwise
      value = 'Disabled';
  end
end

function record_set_param(varargin)
  global ORVANE_TEST_WRITTEN
  ORVANE_TEST_WRITTEN = varargin(2:end);
end

function transmitter_ignores_the_second_subdevices()
  % A transmit block with receiver-style fields: the subdevice-2 data types are never read.
  global ORVANE_TEST_WRITTEN
  ORVANE_TEST_WRITTEN = {};
  sl_model('t');
  sl_block('t', 'T', 'sfunction');
  sl_set('t/T', 'FunctionName', 'orvane_tx');
  sl_hook('get_param', @transmitter_answers);
  sl_hook('set_param', @record_set_param);
  sl_current('t/T');
  orvane_setup('SamplingRateAndBandwidth');
  check_equal(ORVANE_TEST_WRITTEN, {'sampling_rate_and_bandwidth', 'Number of channels out of range.'}, ...
              'written');
end

function refresh_without_change_writes_nothing()
  sl_current('m/RX');
  orvane_setup('SamplingRateAndBandwidth');
  check_equal(sl_field('m/RX', 'sampling_rate_and_bandwidth'), ...
              '1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s.', 'first');
  sl_counts_reset();
  orvane_setup('SamplingRateAndBandwidth');
  counts = sl_counts();
  check_equal(counts.set_param, 0, 'set_param calls');
end

function decimation_is_read_as_an_integer()
  sl_set('m/RX', 'decimation', '2147483648');
  sl_current('m/RX');
  check_error('orvane_setup', ...
              "Parameter 'decimation' is out of range. Must be between -2147483648 and 2147483647.\n", ...
              @() orvane_setup('SamplingRateAndBandwidth'));
end
