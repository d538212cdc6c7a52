% BoardInfo and BoardAndSubdeviceInfo in Octave on the simulated radios of radios.yaml: radio 0
% (Basic Rx, Flex 2400 Rx; Basic Tx, Flex 2400 Tx), radio 1 (LF Rx, WBX NG RX), no radio 3.
function tests = test_setup_inventory()
  tests = {@board_info_describes_the_radio, ...
           @board_and_subdevice_info_of_a_receiver_writes_thirteen_fields, ...
           @board_and_subdevice_info_of_a_transmitter_writes_seven_fields, ...
           @radio_that_is_not_attached, ...
           @set_params_writes_everything_when_one_value_differs_and_nothing_otherwise, ...
           @display_functions_do_nothing_while_the_simulation_is_active, ...
           @simulation_status_that_is_not_text, ...
           @set_params_refuses_a_current_value_that_is_not_text, ...
           @failing_set_param_is_reported_with_the_first_name, ...
           @board_number_is_validated, ...
           @unknown_block_type_counts_as_a_receiver};
end

function fields = receiver_fields()
  fields = {'serial_number', ...
            'sideA_subdev1_subdevice', 'sideA_subdev1_frequency_range', 'sideA_subdev1_gain_range', ...
            'sideA_subdev2_subdevice', 'sideA_subdev2_frequency_range', 'sideA_subdev2_gain_range', ...
            'sideB_subdev1_subdevice', 'sideB_subdev1_frequency_range', 'sideB_subdev1_gain_range', ...
            'sideB_subdev2_subdevice', 'sideB_subdev2_frequency_range', 'sideB_subdev2_gain_range'};
end

function fields = transmitter_fields()
  fields = {'serial_number', ...
            'sideA_subdev1_subdevice', 'sideA_subdev1_frequency_range', 'sideA_subdev1_gain_range', ...
            'sideB_subdev1_subdevice', 'sideB_subdev1_frequency_range', 'sideB_subdev1_gain_range'};
end

function dialog(block, sub)
  sl_current(block);
  orvane_setup(sub);
end

function board_info_describes_the_radio()
  dialog('m/Config', 'BoardInfo');
  check_equal(sl_field('m/Config', 'serial_number'), "S/N: 4f3a0b12.\n", 'serial_number');
  check_equal(sl_field('m/Config', 'daughterboards_rx'), 'RX A: Basic Rx, RX B: Flex 2400 Rx, ', ...
              'daughterboards_rx');
  check_equal(sl_field('m/Config', 'daughterboards_tx'), 'TX A: Basic Tx, TX B: Flex 2400 Tx.', ...
              'daughterboards_tx');
  counts = sl_counts();
  check_equal(counts.set_param, 1, 'set_param calls');
end

function board_and_subdevice_info_of_a_receiver_writes_thirteen_fields()
  sl_set('m/RX', 'usrp_number', '1');
  sl_counts_reset();
  dialog('m/RX', 'BoardAndSubdeviceInfo');
  expected = {"S/N: AB12.\n", ...
              'LF Rx', 'Min: 0 Hz, Max: 32 MHz.', 'Min: 0 dB, Max: 20 dB, Step Size: 1 dB.', ...
              'LF Rx', 'Min: 0 Hz, Max: 32 MHz.', 'Min: 0 dB, Max: 20 dB, Step Size: 1 dB.', ...
              'WBX NG RX', 'Min: 68.75 MHz, Max: 2.2 GHz.', 'Min: 0 dB, Max: 50.5 dB, Step Size: 0.05 dB.', ...
              'Not available.', 'Unknown.', 'Unknown.'};
  fields = receiver_fields();
  for k = 1:numel(fields)
    check_equal(sl_field('m/RX', fields{k}), expected{k}, fields{k});
  end
  counts = sl_counts();
  check_equal(counts.set_param, 1, 'set_param calls');
end

function board_and_subdevice_info_of_a_transmitter_writes_seven_fields()
  dialog('m/TX', 'BoardAndSubdeviceInfo');
  expected = {"S/N: 4f3a0b12.\n", ...
              'Basic Tx', 'Min: -90 GHz, Max: 90 GHz.', 'Min: -20 dB, Max: 0 dB, Step Size: 0.0784314 dB.', ...
              'Flex 2400 Tx', 'Min: 2.3 GHz, Max: 2.9 GHz.', 'Min: 0 dB, Max: 0 dB, Step Size: 1 dB.'};
  fields = transmitter_fields();
  for k = 1:numel(fields)
    check_equal(sl_field('m/TX', fields{k}), expected{k}, fields{k});
  end
  % A receiver's second subdevices are not transmitter fields: left as they were.
  check_equal(sl_field('m/RX', 'sideA_subdev2_subdevice'), '', 'receiver untouched');
end

function radio_that_is_not_attached()
  missing = 'Unknown (USRP Board #3 not found).';
  sl_set('m/Config', 'usrp_number', '3');
  dialog('m/Config', 'BoardInfo');
  for f = {'serial_number', 'daughterboards_rx', 'daughterboards_tx'}
    check_equal(sl_field('m/Config', f{1}), missing, f{1});
  end
  sl_set('m/RX', 'usrp_number', '3');
  dialog('m/RX', 'BoardAndSubdeviceInfo');
  fields = receiver_fields();
  for k = 1:numel(fields)
    if isempty(strfind(fields{k}, '_range'))
      check_equal(sl_field('m/RX', fields{k}), missing, fields{k});
    else
      check_equal(sl_field('m/RX', fields{k}), 'Unknown.', fields{k});
    end
  end
  sl_set('m/TX', 'usrp_number', '3');
  dialog('m/TX', 'BoardAndSubdeviceInfo');
  check_equal(sl_field('m/TX', 'sideB_subdev1_subdevice'), missing, 'transmitter');
end

function set_params_writes_everything_when_one_value_differs_and_nothing_otherwise()
  dialog('m/Config', 'BoardInfo');
  serial = sl_field('m/Config', 'serial_number');
  rx = sl_field('m/Config', 'daughterboards_rx');
  tx = sl_field('m/Config', 'daughterboards_tx');

  % Unchanged: SimulationStatus, usrp_number and the three current values are read, nothing is
  % written.
  sl_counts_reset();
  dialog('m/Config', 'BoardInfo');
  counts = sl_counts();
  check_equal([counts.set_param, counts.get_param], [0, 5], 'unchanged: set_param get_param');

  % The middle value differs: reading stops there and one set_param writes all three.
  sl_set('m/Config', 'daughterboards_rx', 'edited');
  sl_counts_reset();
  dialog('m/Config', 'BoardInfo');
  counts = sl_counts();
  check_equal([counts.set_param, counts.get_param], [1, 4], 'middle: set_param get_param');
  check_equal({sl_field('m/Config', 'serial_number'), sl_field('m/Config', 'daughterboards_rx'), ...
               sl_field('m/Config', 'daughterboards_tx')}, {serial, rx, tx}, 'fields');

  % The first value differs: nothing more is read.
  sl_set('m/Config', 'serial_number', 'edited');
  sl_counts_reset();
  dialog('m/Config', 'BoardInfo');
  counts = sl_counts();
  check_equal([counts.set_param, counts.get_param], [1, 3], 'first: set_param get_param');
  check_equal(sl_field('m/Config', 'serial_number'), serial, 'serial_number');

  % The same for a receiver's thirteen fields and a transmitter's seven.
  for block = {'m/RX', 'm/TX'}
    dialog(block{1}, 'BoardAndSubdeviceInfo');
    sl_counts_reset();
    dialog(block{1}, 'BoardAndSubdeviceInfo');
    counts = sl_counts();
    check_equal(counts.set_param, 0, [block{1} ' unchanged: set_param']);
  end
end

function display_functions_do_nothing_while_the_simulation_is_active()
  states = {'stopped', false; 'initializing', false; 'running', true; 'paused', true; ...
            'compiled', true; 'updating', true; 'terminating', true; 'external', true};
  for k = 1:size(states, 1)
    status = states{k, 1};
    active = states{k, 2};
    sl_status('m', status);
    sl_set('m/RX', 'sampling_rate_and_bandwidth', '');
    sl_counts_reset();
    dialog('m/RX', 'SamplingRateAndBandwidth');
    counts = sl_counts();
    check_equal(counts.set_param, double(~active), [status ': set_param']);
    check_equal(isempty(sl_field('m/RX', 'sampling_rate_and_bandwidth')), active, status);
    if active
      check_equal(counts.get_param, 1, [status ': only SimulationStatus is read']);
    end
    sl_set('m/Config', 'serial_number', '');
    dialog('m/Config', 'BoardInfo');
    check_equal(isempty(sl_field('m/Config', 'serial_number')), active, [status ': BoardInfo']);
    sl_set('m/RX', 'serial_number', '');
    dialog('m/RX', 'BoardAndSubdeviceInfo');
    check_equal(isempty(sl_field('m/RX', 'serial_number')), active, [status ': BoardAndSubdeviceInfo']);
  end
end

function simulation_status_that_is_not_text()
  sl_hook('get_param', @(object, name) 1);
  sl_current('m/RX');
  check_error('orvane_setup', "Parameter 'SimulationStatus' must be of type 'char', 'double' given.\n", ...
              @() orvane_setup('SamplingRateAndBandwidth'));
end

function value = receiver_answers(object, name, written)
  switch name
    case 'SimulationStatus'
      value = 'stopped';
    case 'FunctionName'
      value = 'orvane_rx';
    case 'decimation'
      value = '64';
    case 'sample_width'
      value = '16 Bit';
    case 'sampling_rate_and_bandwidth'
      value = written;
    otherwise
      value = 'Disabled';
  end
end

function set_params_refuses_a_current_value_that_is_not_text()
  sl_hook('get_param', @(object, name) receiver_answers(object, name, 7));
  sl_current('m/RX');
  check_error('orvane_setup', ...
              "Parameter 'sampling_rate_and_bandwidth' must be of type 'char', 'double' given.\n", ...
              @() orvane_setup('SamplingRateAndBandwidth'));
end

function failing_set_param_is_reported_with_the_first_name()
  sl_hook('set_param', 'read-only');
  sl_current('m/Config');
  check_error('orvane_setup', "Error while setting the value of parameter 'serial_number'.\n", ...
              @() orvane_setup('BoardInfo'));
end

function board_number_is_validated()
  cases = {'1024', "Parameter 'board_number' is out of range. Must be between 0 and 1023.\n"; ...
           '-1', "Parameter 'board_number' is out of range. Must be between 0 and 1023.\n"; ...
           'x', "Parameter 'board_number' must be a scalar, not an array. The parameter has 0 elements.\n"};
  for k = 1:size(cases, 1)
    sl_set('m/Config', 'usrp_number', cases{k, 1});
    sl_current('m/Config');
    check_error('orvane_setup', cases{k, 2}, @() orvane_setup('BoardInfo'), cases{k, 1});
  end
end

function unknown_block_type_counts_as_a_receiver()
  sl_model('g');
  sl_block('g', 'Other', 'sfunction');
  sl_set('g/Other', 'FunctionName', 'my_block');
  sl_current('g/Other');
  % The generic block has no usrp_number: the type notice comes first, then the read fails.
  out = evalc("check_error('orvane_setup', \"Error while fetching the value of parameter 'usrp_number'.\\n\", @() orvane_setup('BoardAndSubdeviceInfo'))");
  check_true(~isempty(strfind(out, "Unknown block type specified: 'my_block'. Assuming an RX block.\n")), ...
             ['notice in the command window: ' out]);
end
