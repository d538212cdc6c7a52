% The library's dialog callbacks run in Octave over the Simulink stand-ins, which run a mask
% parameter's callback when set_param writes it: what they write into the dialog fields is what
% orvane-sim dialog prints for the same model; the data type fields grey their slots; a callback
% started from inside another returns at once; a locked library is left alone.
function tests = test_library_callbacks()
  tests = {@usrp_number_writes_what_orvane_sim_dialog_prints, ...
           @rate_fields_refresh_the_rate_and_open_no_radio, ...
           @opening_a_dialog_fills_it_and_opening_it_again_writes_nothing, ...
           @data_types_grey_the_fields_of_their_slots, ...
           @a_callback_started_inside_another_returns_at_once, ...
           @an_error_reaches_the_user_and_the_next_callback_runs, ...
           @nothing_is_written_in_the_locked_library};
end

function code = callback_of(block, field)
  [names, ~, positions] = sl_mask_variables(get_param(block, 'MaskVariables'));
  callbacks = sl_mask_split(get_param(block, 'MaskCallbackString'), '|');
  code = callbacks{positions(strcmp(names, field))};
end

function run_callback(block, field)
  sl_run_callback(block, callback_of(block, field));
end

% Every field that orvane-sim dialog printed holds the same text in the stand-ins' model.
function check_written(block, printed, what)
  check_true(~isempty(printed), [what ': orvane-sim printed nothing']);
  for k = 1:size(printed, 1)
    check_equal(sl_field(block, printed{k, 1}), printed{k, 2}, [what ': ' printed{k, 1}]);
  end
end

function usrp_number_writes_what_orvane_sim_dialog_prints()
  % Radio 0: Basic Rx / Flex 2400 Rx; radio 1: LF Rx / WBX NG RX; no radio 3.
  cases = {'Config', '0', {}, {'BoardInfo'}; ...
           'Config', '1', {}, {'BoardInfo'}; ...
           'Config', '3', {}, {'BoardInfo'}; ...
           'RX', '1', {'decimation', '8', 'sideA_subdev2_datatype', 'INT16'}, ...
           {'BoardAndSubdeviceInfo', 'SamplingRateAndBandwidth'}; ...
           'RX', '3', {}, {'BoardAndSubdeviceInfo', 'SamplingRateAndBandwidth'}; ...
           'TX', '0', {'sample_width', '16 Bit', 'sideB_subdev1_datatype', 'INT8'}, ...
           {'BoardAndSubdeviceInfo', 'SamplingRateAndBandwidth'}};
  for k = 1:size(cases, 1)
    library_model();
    block = ['m/' cases{k, 1}];
    sl_set(block, 'usrp_number', cases{k, 2});
    changes = cases{k, 3};
    for c = 1:2:numel(changes)
      sl_set(block, changes{c}, changes{c + 1});
    end
    printed = cell(0, 2);
    for sub = cases{k, 4}
      printed = [printed; sim_dialog(cases{k, 1}, sub{1})];
    end
    run_callback(block, 'usrp_number');
    what = sprintf('%s usrp_number %s', cases{k, 1}, cases{k, 2});
    check_written(block, printed, what);
    % The radio's texts for every display field orvane_setup fills.
    check_true(~isempty(sl_field(block, 'serial_number')), [what ': serial_number']);
  end
end

function rate_fields_refresh_the_rate_and_open_no_radio()
  cases = {'RX', 'decimation', '8'; 'RX', 'sample_width', '8 Bit'; ...
           'RX', 'sideB_subdev2_datatype', 'SINGLE Complex'; 'RX', 'sideA_subdev1_datatype', 'Disabled'; ...
           'TX', 'decimation', '32'; 'TX', 'sideB_subdev1_datatype', 'INT32'};
  for k = 1:size(cases, 1)
    library_model();
    block = ['m/' cases{k, 1}];
    sl_set(block, cases{k, 2}, cases{k, 3});
    printed = sim_dialog(cases{k, 1}, 'SamplingRateAndBandwidth');
    run_callback(block, cases{k, 2});
    what = [cases{k, 1} ' ' cases{k, 2}];
    check_written(block, printed, what);
    check_equal(sl_field(block, 'serial_number'), '', [what ': no radio opened']);
  end
end

function opening_a_dialog_fills_it_and_opening_it_again_writes_nothing()
  for name = {'Config', 'RX', 'TX'}
    library_model();
    block = ['m/' name{1}];
    if strcmp(name{1}, 'Config')
      printed = sim_dialog(name{1}, 'BoardInfo');
    else
      printed = [sim_dialog(name{1}, 'BoardAndSubdeviceInfo'); ...
                 sim_dialog(name{1}, 'SamplingRateAndBandwidth')];
    end
    sl_open_dialog(block);
    check_written(block, printed, [name{1} ' opened']);
    sl_counts_reset();
    sl_open_dialog(block);
    counts = sl_counts();
    check_equal(counts.set_param, 0, [name{1} ' opened again: set_param calls']);
  end
end

function data_types_grey_the_fields_of_their_slots()
  % Each case: data type changes, then the slot fields expected editable ('on') in slot order.
  rx = {'sideA_subdev1', 'sideA_subdev2', 'sideB_subdev1', 'sideB_subdev2'};
  cases = {'RX', {}, [1 0 0 0]; ...
           'RX', {'sideA_subdev2_datatype', 'INT16'}, [1 1 0 0]; ...
           'RX', {'sideA_subdev1_datatype', 'Disabled', 'sideB_subdev1_datatype', 'SINGLE Complex'}, [0 0 1 0]; ...
           'RX', {'sideB_subdev2_datatype', 'INT8', 'sideA_subdev1_datatype', 'INT32 Complex'}, [1 0 0 1]; ...
           'TX', {}, [1 0]; ...
           'TX', {'sideB_subdev1_datatype', 'INT8'}, [1 1]; ...
           'TX', {'sideA_subdev1_datatype', 'Disabled', 'sideB_subdev1_datatype', 'DOUBLE'}, [0 1]};
  d = orvane_block_dialogs();
  for k = 1:size(cases, 1)
    library_model();
    block = ['m/' cases{k, 1}];
    changes = cases{k, 2};
    for c = 1:2:numel(changes)
      set_param(block, changes{c}, changes{c + 1});
    end
    if strcmp(cases{k, 1}, 'RX')
      fields = d.rx.fields;
      slots = rx;
    else
      fields = d.tx.fields;
      slots = {'sideA_subdev1', 'sideB_subdev1'};
    end
    expected = repmat({'on'}, 1, numel(fields));
    expected(~[fields.enabled]) = {'off'};
    for s = 1:numel(slots)
      own = {'_frequency', '_frequency_port', '_gain'};
      if strcmp(cases{k, 1}, 'RX') && slots{s}(end) == '1'
        own{end + 1} = '_antenna';
      end
      at = ismember({fields.name}, strcat(slots{s}, own));
      expected(at) = {ifelse(cases{k, 3}(s), 'on', 'off')};
    end
    enables = get_param(block, 'MaskEnables');
    for f = 1:numel(fields)
      check_equal(enables{f}, expected{f}, sprintf('case %d: %s', k, fields(f).name));
    end
  end
end

function text = ifelse(condition, yes, no)
  text = no;
  if condition
    text = yes;
  end
end

function a_callback_started_inside_another_returns_at_once()
  % Were the serial number's field to run the dialog callback, writing it (set_param runs the
  % callback of what it sets) would start the callback again from inside itself.
  library_model();
  callbacks = sl_mask_split(get_param('m/RX', 'MaskCallbackString'), '|');
  callbacks{2} = callbacks{1};  % serial_number gets usrp_number's callback
  set_param('m/RX', 'MaskCallbackString', strjoin(callbacks, '|'));
  sl_counts_reset();
  run_callback('m/RX', 'usrp_number');
  % Each dialog sub-function starts by reading the simulation status: BoardAndSubdeviceInfo and
  % SamplingRateAndBandwidth ran once each, and wrote once each.
  calls = sl_calls();
  status = cellfun(@(c) strcmp(c{1}, 'get_param') && strcmp(c{end}, 'SimulationStatus'), calls);
  check_equal(sum(status), 2, 'dialog sub-functions run');
  counts = sl_counts();
  check_equal(counts.set_param, 2, 'set_param calls');
  check_equal(sl_field('m/RX', 'serial_number'), "S/N: 4f3a0b12.\n", 'serial_number');
end

function an_error_reaches_the_user_and_the_next_callback_runs()
  library_model();
  sl_set('m/RX', 'usrp_number', '2000');
  text = "Parameter 'board_number' is out of range. Must be between 0 and 1023.\n";
  check_error('orvane_setup', text, @() run_callback('m/RX', 'usrp_number'), 'usrp_number 2000');
  sl_set('m/RX', 'usrp_number', '0');
  run_callback('m/RX', 'usrp_number');
  check_equal(sl_field('m/RX', 'serial_number'), "S/N: 4f3a0b12.\n", 'after the error');
end

function nothing_is_written_in_the_locked_library()
  library_model();
  d = orvane_block_dialogs();
  load_system(d.library);
  sl_counts_reset();
  for which = {'setup', 'rx', 'tx'}
    sl_open_dialog([d.library '/' d.(which{1}).name]);
  end
  counts = sl_counts();
  check_equal(counts.set_param, 0, 'set_param calls');
  % The stand-in, as Simulink, refuses any change to it.
  try
    set_param([d.library '/USRP Receiver'], 'decimation', '8');
    error('orvane:check', 'a locked library took a change');
  catch err
    check_equal(err.message, 'Attempt to modify ''orvane_lib'' which is a locked (read-only) library', ...
                'refused');
  end
end
