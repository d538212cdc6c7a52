% GetParam in Octave: the settings of the configuration block of the current block's radio, with
% the defaults when the model has none, and the lookup's messages.
function tests = test_setup_getparam()
  tests = {@without_configuration_block_the_defaults, ...
           @reads_the_configuration_block_of_the_radio, ...
           @answers_while_a_simulation_runs, ...
           @a_parameter_the_configuration_block_lacks, ...
           @a_non_numeric_setting_gives_the_empty_array_of_str2num, ...
           @a_numeric_parameter_name, ...
           @a_parameter_name_of_two_rows, ...
           @two_configuration_blocks_for_one_radio, ...
           @radio_numbers_are_validated_on_every_lookup, ...
           @failing_find_system_and_str2num_are_reported, ...
           @each_lookup_reads_what_it_needs};
end

function v = get_param_of(block, name)
  sl_current(block);
  v = orvane_setup('GetParam', name);
end

function without_configuration_block_the_defaults()
  sl_set('m/RX', 'usrp_number', '5');
  v = get_param_of('m/RX', 'firmware');
  check_true(ischar(v) && isempty(v), 'firmware is empty text');
  check_equal(get_param_of('m/RX', 'bitstream'), '', 'bitstream');
  check_equal(get_param_of('m/RX', 'sample_time_factor'), 1, 'sample_time_factor');
  check_equal(get_param_of('m/RX', 'usb_block_size'), 0, 'usb_block_size');
  check_equal(get_param_of('m/RX', 'anything'), 0, 'anything');
end

function reads_the_configuration_block_of_the_radio()
  sl_set('m/Config', 'usrp_number', '2');
  sl_set('m/Config', 'firmware', 'my.ihx');
  sl_set('m/Config', 'sample_time_factor', '2.5');
  sl_set('m/RX', 'usrp_number', '2');
  check_equal(get_param_of('m/RX', 'firmware'), 'my.ihx', 'firmware');
  check_equal(get_param_of('m/RX', 'sample_time_factor'), 2.5, 'sample_time_factor');
  % Another radio has no configuration block.
  check_equal(get_param_of('m/TX', 'sample_time_factor'), 1, 'other radio');
end

function answers_while_a_simulation_runs()
  sl_set('m/Config', 'sample_time_factor', '3');
  sl_status('m', 'running');
  check_equal(get_param_of('m/RX', 'sample_time_factor'), 3, 'sample_time_factor');
end

function a_parameter_the_configuration_block_lacks()
  sl_current('m/RX');
  check_error('orvane_setup', "Error while fetching the value of parameter 'no_such_setting'.\n", ...
              @() orvane_setup('GetParam', 'no_such_setting'), 'error', 1);
end

function a_non_numeric_setting_gives_the_empty_array_of_str2num()
  sl_set('m/Config', 'sample_time_factor', 'fast');
  v = get_param_of('m/RX', 'sample_time_factor');
  check_true(isa(v, 'double') && isempty(v), 'empty double');
end

function a_numeric_parameter_name()
  sl_current('m/RX');
  check_error('orvane_setup', "Parameter 'parameter name' must be of type 'char', 'double' given.\n", ...
              @() orvane_setup('GetParam', 3), 'error', 1);
end

function a_parameter_name_of_two_rows()
  % MATLAB's mxGetString copies column by column and cuts the text to the buffer: the name read
  % is the first mxGetN characters in that order.
  sl_current('m/RX');
  check_error('orvane_setup', "Error while fetching the value of parameter 'fxiy'.\n", ...
              @() orvane_setup('GetParam', ['fire'; 'xyzu']), 'error', 1);
end

function two_configuration_blocks_for_one_radio()
  sl_block('m', 'Config2', 'orvane_setup');  % radio 0 as well
  sl_block('m', 'Config3', 'orvane_setup');
  sl_set('m/Config3', 'usrp_number', '1');
  sl_set('m/Config3', 'firmware', 'one.ihx');
  sl_current('m/RX');
  check_error('orvane_setup', ...
              "There is more than one 'orvane_setup' block configured for the same USRP.\n", ...
              @() orvane_setup('GetParam', 'firmware'), 'error', 1);
  sl_set('m/RX', 'usrp_number', '1');
  check_equal(get_param_of('m/RX', 'firmware'), 'one.ihx', 'radio 1');
end

function radio_numbers_are_validated_on_every_lookup()
  range = "Parameter 'usrp_number' is out of range. Must be between 0 and 1023.\n";
  cases = {'2000', '0', range; '-1', '5', range; ...
           'abc', '0', "Parameter 'usrp_number' must be a scalar, not an array. The parameter has 0 elements.\n"; ...
           '[1 2]', '0', "Parameter 'usrp_number' must be a scalar, not an array. The parameter has 2 elements.\n"; ...
           '0', '1024', range; ...
           '0', '1+2i', "Parameter 'usrp_number' must not be complex.\n"; ...
           '0', 'true', "Parameter 'usrp_number' must be of type 'double', 'logical' given.\n"; ...
           '0', 'int32(1)', "Parameter 'usrp_number' must be of type 'double', 'int32' given.\n"};
  for k = 1:size(cases, 1)
    sl_set('m/Config', 'usrp_number', cases{k, 1});
    sl_set('m/RX', 'usrp_number', cases{k, 2});
    sl_current('m/RX');
    check_error('orvane_setup', cases{k, 3}, @() orvane_setup('GetParam', 'firmware'), ...
                [cases{k, 1} ' ' cases{k, 2}], 1);
  end
end

function failing_find_system_and_str2num_are_reported()
  sl_current('m/RX');
  sl_hook('find_system', 'broken');
  check_error('orvane_setup', "Error while executing find_system().\n", ...
              @() orvane_setup('GetParam', 'firmware'), 'find_system', 1);
  sl_hook('find_system');
  % get_param answering usrp_number with a cell, which str2num refuses.
  sl_hook('get_param', @(object, name) {1});
  check_error('orvane_setup', "Error while executing str2num().\n", ...
              @() orvane_setup('GetParam', 'firmware'), 'str2num', 1);
end

function each_lookup_reads_what_it_needs()
  % bdroot and gcb once, usrp_number of the block and of each configuration block, the setting.
  sl_block('m', 'Config2', 'orvane_setup');
  sl_set('m/Config2', 'usrp_number', '1');
  sl_counts_reset();
  get_param_of('m/RX', 'sample_time_factor');
  counts = sl_counts();
  check_equal([counts.bdroot, counts.gcb, counts.find_system, counts.get_param, counts.set_param], ...
              [1, 1, 1, 4, 0], 'bdroot gcb find_system get_param set_param');
end
