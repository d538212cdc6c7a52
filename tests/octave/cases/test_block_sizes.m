% The MATLAB-mode sizes query of the two S-function blocks in Octave, sizes = orvane_rx(t, x, u, 0,
% p1, ..., p29) and orvane_tx(t, x, u, 0, p1, ..., p17): the S-function template over Octave's mx
% API runs the block's mdlInitializeSizes with those parameters, so the parameter readers and
% the block's own messages are reached through the real interpreter.
%
% Sizes vector rows: continuous and discrete states, total output and input width, (unused),
% direct feedthrough, sample times, S-function parameters, input ports, output ports, pointer
% work slots, options.
function tests = test_block_sizes()
  tests = {@receiver_with_the_default_dialog, @receiver_ports_follow_the_slots, ...
           @receiver_parameter_count_is_checked_by_the_template, @receiver_messages, ...
           @receiver_vector_length_is_an_integer, @receiver_data_type_of_two_rows, ...
           @transmitter_with_the_default_dialog, @transmitter_ports_follow_the_slots, ...
           @transmitter_messages, @template_refuses_other_calls};
end

% The receiver's 29 parameters as its dialog passes them, with name/value changes:
% 'A1' .. 'B2' set a slot's data type, 'A1port' .. its frequency port switch.
function p = receiver(varargin)
  p = {0, 64, '16 Bit', 1024};
  for slot = 1:4
    type = 'Disabled';
    if slot == 1
      type = 'DOUBLE Complex';
    end
    p = [p, {type, 0, 'off', 0, 'Not applicable'}];
  end
  p = [p, {1, 0, 0, '', ''}];
  p = change(p, 5, varargin);
end

function p = transmitter(varargin)
  p = {0, 128, '16 Bit', 1024};
  for slot = 1:2
    type = 'Disabled';
    if slot == 1
      type = 'DOUBLE Complex';
    end
    p = [p, {type, 0, 'off', 0}];
  end
  p = [p, {1, 0, 0, '', ''}];
  p = change(p, 4, varargin);
end

function p = change(p, perSlot, changes)
  slots = {'A1', 'A2', 'B1', 'B2'};
  if perSlot == 4
    slots = {'A1', 'B1'};
  end
  for k = 1:2:numel(changes)
    name = changes{k};
    switch name
      case 'vector_length'
        index = 4;
      case 'decimation'
        index = 2;
      otherwise
        slot = find(strcmp(slots, name(1:2)));
        index = 5 + (slot - 1) * perSlot;
        if numel(name) > 2  % 'A1port'
          index = index + 2;
        end
    end
    p{index} = changes{k + 1};
  end
end

function sizes = sizes_of(block, p)
  sizes = feval(block, 0, [], [], 0, p{:});
end

function receiver_with_the_default_dialog()
  check_equal(sizes_of('orvane_rx', receiver()), [0; 0; 1024; 0; 0; 0; 1; 29; 0; 1; 5; 0], 'sizes');
end

function receiver_ports_follow_the_slots()
  % A1 complex with a frequency port, B1 an I/Q pair, "on" on a disabled slot adds nothing.
  p = receiver('A1', 'INT16 Complex', 'A1port', 'on', 'B1', 'DOUBLE', 'B2port', 'on', ...
               'vector_length', 10);
  check_equal(sizes_of('orvane_rx', p), [0; 0; 30; 1; 0; 1; 1; 29; 1; 3; 5; 0], 'three ports');
  p = receiver('A1', 'SINGLE', 'A2', 'SINGLE', 'B1', 'SINGLE', 'B2', 'SINGLE', 'vector_length', 2);
  check_equal(sizes_of('orvane_rx', p), [0; 0; 16; 0; 0; 0; 1; 29; 0; 8; 5; 0], 'eight ports');
  % "On" and "off" are not "on"; both enabled slots with "on" give two ports.
  p = receiver('A1port', 'On', 'B2', 'INT8 Complex', 'B2port', 'on', 'vector_length', 0);
  check_equal(sizes_of('orvane_rx', p), [0; 0; 0; 1; 0; 1; 1; 29; 1; 2; 5; 0], 'frequency ports');
  % 4.7 reads as 4; B2 as an I/Q pair after A1 with its frequency port.
  p = receiver('vector_length', 4.7, 'A1port', 'on', 'B2', 'INT8');
  check_equal(sizes_of('orvane_rx', p), [0; 0; 12; 1; 0; 1; 1; 29; 1; 3; 5; 0], 'vector_length 4.7');
  % The frequency port switch of a disabled slot is never read, whatever it holds.
  check_equal(sizes_of('orvane_rx', receiver('A2port', int32(1)))(10), 1, 'disabled slot');
end

function receiver_parameter_count_is_checked_by_the_template()
  p = receiver();
  check_error('orvane_rx', "S-function 'orvane_rx' is expecting 29 parameters but only 28 were specified", ...
              @() sizes_of('orvane_rx', p(1:28)), '28', 1);
  check_error('orvane_rx', "S-function 'orvane_rx' is expecting 29 parameters but 30 were specified", ...
              @() sizes_of('orvane_rx', [p, {0}]), '30', 1);
end

function receiver_messages()
  cases = {receiver('A1', 'Disabled'), "All subdevices are disabled.\n"; ...
           receiver('A1', 'Disabled Complex'), "All subdevices are disabled.\n"; ...
           receiver('A2', 'FLOAT'), "Unknown 'data_type' parameter: 'FLOAT'.\n"; ...
           receiver('A1', 'int16 Complex'), "Unknown 'data_type' parameter: 'int16'.\n"; ...
           receiver('B1', 7), "Parameter 'sideX_subdevX_datatype' must be of type 'char', 'double' given.\n"; ...
           receiver('A1port', 1), "Parameter 'sideX_subdevX_frequency_port' must be of type 'char', 'double' given.\n"; ...
           receiver('A1port', true), "Parameter 'sideX_subdevX_frequency_port' must be of type 'char', 'logical' given.\n"; ...
           receiver('A1', ''), "Unknown 'data_type' parameter: ''.\n"; ...
           receiver('vector_length', []), "Parameter 'vector_length' must be a scalar, not an array. The parameter has 0 elements.\n"; ...
           receiver('vector_length', [1 2 3]), "Parameter 'vector_length' must be a scalar, not an array. The parameter has 3 elements.\n"; ...
           receiver('vector_length', 1 + 2i), "Parameter 'vector_length' must not be complex.\n"; ...
           receiver('vector_length', int32(5)), "Parameter 'vector_length' must be of type 'double', 'int32' given.\n"; ...
           receiver('vector_length', true), "Parameter 'vector_length' must be of type 'double', 'logical' given.\n"; ...
           receiver('vector_length', single(5)), "Parameter 'vector_length' must be of type 'double', 'single' given.\n"; ...
           receiver('vector_length', '5'), "Parameter 'vector_length' must be of type 'double', 'char' given.\n"};
  for k = 1:size(cases, 1)
    p = cases{k, 1};
    check_error('orvane_rx', cases{k, 2}, @() sizes_of('orvane_rx', p), sprintf('case %d', k), 1);
  end
end

function receiver_vector_length_is_an_integer()
  range = "Parameter 'vector_length' is out of range. Must be between 0 and 2147483647.\n";
  for value = {-1, 2147483648, NaN, -Inf, Inf}
    p = receiver('vector_length', value{1});
    check_error('orvane_rx', range, @() sizes_of('orvane_rx', p), num2str(value{1}), 1);
  end
  check_equal(sizes_of('orvane_rx', receiver('vector_length', 2147483647))(3), 2147483647, ...
              'the largest value');
  check_equal(sizes_of('orvane_rx', receiver('vector_length', -0.5))(3), 0, '-0.5');
end

function receiver_data_type_of_two_rows()
  % A text of two rows is read as its first mxGetN characters, column by column, as MATLAB's
  % mxGetString copies it into a buffer of that size.
  p = receiver('A1', ['INT16'; 'INT16']);
  check_error('orvane_rx', "Unknown 'data_type' parameter: 'IINNT'.\n", @() sizes_of('orvane_rx', p), ...
              'two rows', 1);
end

function transmitter_with_the_default_dialog()
  check_equal(sizes_of('orvane_tx', transmitter()), [0; 0; 0; 1024; 0; 1; 1; 17; 1; 0; 3; 0], 'sizes');
end

function transmitter_ports_follow_the_slots()
  % Data ports first (A1 an I/Q pair, B1 complex), then the frequency ports.
  p = transmitter('A1', 'INT16', 'B1', 'SINGLE Complex', 'A1port', 'on', 'B1port', 'on', ...
                  'vector_length', 8);
  check_equal(sizes_of('orvane_tx', p), [0; 0; 0; 26; 0; 1; 1; 17; 5; 0; 3; 0], 'five ports');
end

function transmitter_messages()
  p = transmitter();
  check_error('orvane_tx', "S-function 'orvane_tx' is expecting 17 parameters but only 16 were specified", ...
              @() sizes_of('orvane_tx', p(1:16)), '16', 1);
  check_error('orvane_tx', "S-function 'orvane_tx' is expecting 17 parameters but 29 were specified", ...
              @() sizes_of('orvane_tx', receiver()), 'receiver parameters', 1);
  cases = {transmitter('A1', 'Disabled'), "All subdevices are disabled.\n"; ...
           transmitter('B1', 'UINT8'), "Unknown 'data_type' parameter: 'UINT8'.\n"; ...
           transmitter('A1port', {}), "Parameter 'sideX_subdevX_frequency_port' must be of type 'char', 'cell' given.\n"; ...
           transmitter('vector_length', -3), "Parameter 'vector_length' is out of range. Must be between 0 and 2147483647.\n"};
  for k = 1:size(cases, 1)
    p = cases{k, 1};
    check_error('orvane_tx', cases{k, 2}, @() sizes_of('orvane_tx', p), sprintf('case %d', k), 1);
  end
end

function template_refuses_other_calls()
  % The emulated Simulink's template answers only the sizes query (flag 0) with at most one
  % result, as the real one does; the texts are its own.
  p = receiver();
  check_error('orvane_rx', ...
              "S-function 'orvane_rx' called from MATLAB answers only flag 0 (the sizes query), not flag 3.", ...
              @() orvane_rx(0, [], [], 3, p{:}), 'flag 3', 1);
  check_error('orvane_rx', ...
              "S-function 'orvane_rx' called from MATLAB returns at most one output argument (the sizes vector).", ...
              @() orvane_rx(0, [], [], 0, p{:}), 'two results', 2);
  check_error('orvane_tx', ...
              "S-function 'orvane_tx' called from MATLAB needs at least 4 input arguments: sizes = orvane_tx(t, x, u, flag, p1, ...).", ...
              @() orvane_tx(0, [], []), 'three arguments', 1);
  check_error('orvane_tx', ...
              "The flag (fourth input argument) of S-function 'orvane_tx' must be a real numeric integer scalar.", ...
              @() orvane_tx(0, [], [], 0.5), 'flag 0.5', 1);
end
