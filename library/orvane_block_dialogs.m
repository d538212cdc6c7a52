function d = orvane_block_dialogs()
%ORVANE_BLOCK_DIALOGS The dialogs (masks) of the three orvane blocks, defined in one place.
%   D = ORVANE_BLOCK_DIALOGS() returns a struct: D.library is the name of the block library,
%   D.setup, D.rx and D.tx describe its blocks. build_orvane_library installs the masks from it
%   and the dialogs' callbacks (+orvane) read it. Each block has:
%
%     name            the block's name in the library
%     functionName    the S-function (MEX file) the block runs
%     position        [left top right bottom] in the library window
%     maskType, description, help, display   the mask's type, texts and icon drawing commands
%     fields          one element per dialog field, in dialog order:
%                       name      mask variable and dialog parameter name
%                       prompt    the text shown beside the field
%                       tab       the dialog tab ('' for a dialog without tabs)
%                       control   'edit', 'checkbox' or 'popup'
%                       options   the texts a popup offers ({} for other controls)
%                       default   the field's text in a new block
%                       evaluate  true: the S-function gets the text evaluated (a number);
%                                 false: it gets the text itself
%                       enabled   false for the display fields that orvane_setup fills
%                       enabledBy the data type field of the field's slot: the field is greyed
%                                 while that slot is 'Disabled' ('' for none)
%                       visible   false for a field the dialog never shows
%                       callback  MATLAB code run when the field changes ('' for none)
%     settings        configuration block settings fetched at mask initialization, each into
%                     the mask variable setup_<name>
%     parameters      the S-function parameters in position, as mask variable names
%     initialization  the mask initialization code
%
%   Valid in MATLAB (R2008a and later) and GNU Octave.

d.library = 'orvane_lib';
d.setup = setup_block();
d.rx = radio_block('rx');
d.tx = radio_block('tx');
end

function b = setup_block()
b.name = 'USRP Configuration';
b.functionName = 'orvane_setup';
b.position = [30 30 150 90];
b.maskType = 'orvane_setup';
b.description = ['Configuration of one USRP1: the firmware and FPGA image files and the ' ...
                 'sample time factor that the receiver and transmitter blocks of this radio ' ...
                 'use. A model holds at most one such block per radio. The block has no ports.'];
b.help = ['The receiver and transmitter blocks whose USRP number matches fetch these settings ' ...
          'each time the model is updated. Empty file names load the radio library''s default ' ...
          'images. A sample time factor of 1 makes one step last one frame at the sample rate, ' ...
          '2.5 stretches it, -1 lets the blocks inherit their sample time. The serial number ' ...
          'and daughterboards are read from the radio when the USRP number is entered.'];
b.display = 'disp(''USRP Setup'')';
f = no_fields();
f = add(f, 'usrp_number', 'USRP number (0 is the first radio on the USB)', '', 'edit', {}, '0', ...
        false, '', callback('usrp_number'));
f = add_display(f, 'serial_number', 'Serial number', '');
f = add_display(f, 'daughterboards_rx', 'Receive daughterboards', '');
f = add_display(f, 'daughterboards_tx', 'Transmit daughterboards', '');
f = add(f, 'firmware', 'Firmware file (empty: the default)', '', 'edit', {}, '', false, '', '');
f = add(f, 'bitstream', 'FPGA image file (empty: the default)', '', 'edit', {}, '', false, '', '');
f = add(f, 'sample_time_factor', 'Sample time factor (1: one frame per step, -1: inherited)', ...
        '', 'edit', {}, '1', false, '', '');
b.fields = f;
b.settings = {};
b.parameters = {};
b.initialization = '';
end

function b = radio_block(direction)
receiver = strcmp(direction, 'rx');
if receiver
  b.name = 'USRP Receiver';
  b.functionName = 'orvane_rx';
  b.position = [200 30 320 130];
  b.description = ['Receives baseband samples from up to four subdevices of one USRP1 (A1, A2, ' ...
                   'B1, B2). Every step delivers one frame per enabled subdevice: one complex ' ...
                   'port, or a pair of real ports (I, then Q), in subdevice order. A subdevice ' ...
                   'with a frequency input port gets a scalar input that retunes it while the ' ...
                   'model runs (input ports in subdevice order).'];
  b.display = 'disp(''USRP RX'')';
  slots = {'sideA_subdev1', 'sideA_subdev2', 'sideB_subdev1', 'sideB_subdev2'};
  rate = {'Decimation (sample rate: 64 MHz / decimation)', '64'};
  widths = {'16 Bit', '8 Bit'};
else
  b.name = 'USRP Transmitter';
  b.functionName = 'orvane_tx';
  b.position = [370 30 490 130];
  b.description = ['Transmits baseband samples through up to two subdevices of one USRP1 (A1, ' ...
                   'B1). Every step takes one frame per enabled subdevice from its input ports: ' ...
                   'one complex port, or a pair of real ports (I, then Q), in subdevice order; ' ...
                   'the frequency input ports, which retune a subdevice while the model runs, ' ...
                   'come after them.'];
  b.display = 'disp(''USRP TX'')';
  slots = {'sideA_subdev1', 'sideB_subdev1'};
  rate = {'Interpolation (sample rate: 128 MHz / interpolation)', '128'};
  % The transmitter sends 16-bit values whatever the field says; "8 Bit" would only halve the
  % bandwidth the dialog shows.
  widths = {'16 Bit'};
end
b.maskType = b.functionName;
b.help = ['The USRP number picks the radio (0 is the first on the USB); its orvane_setup block, ' ...
          'if the model has one, supplies the firmware, FPGA image and sample time factor. The ' ...
          'serial number and the subdevices are read from the radio when the USRP number is ' ...
          'entered; the sample rate and USB bandwidth follow the rate, sample width and data ' ...
          'types. A USB block size or count of 0 keeps the radio library''s default.'];

f = no_fields();
f = add(f, 'usrp_number', 'USRP number (0 is the first radio on the USB)', 'Radio', 'edit', {}, ...
        '0', true, '', callback('usrp_number'));
f = add_display(f, 'serial_number', 'Serial number', 'Radio');
f = add(f, 'decimation', rate{1}, 'Radio', 'edit', {}, rate{2}, true, '', callback('decimation'));
f = add(f, 'sample_width', 'Sample width on the USB', 'Radio', 'popup', widths, '16 Bit', false, ...
        '', callback('sample_width'));
f = add(f, 'vector_length', 'Samples per frame', 'Radio', 'edit', {}, '1024', true, '', '');
f = add_display(f, 'sampling_rate_and_bandwidth', 'Sample rate and USB bandwidth', 'Radio');
parameters = {'usrp_number', 'decimation', 'sample_width', 'vector_length'};
for k = 1:numel(slots)
  s = slots{k};
  label = [s(5) s(end)];  % sideA_subdev1 -> A1
  tab = ['Side ' s(5)];
  type = [s '_datatype'];
  default = 'Disabled';
  if k == 1
    default = 'DOUBLE Complex';
  end
  f = add(f, type, [label ' data type'], tab, 'popup', data_types(), default, false, '', ...
          callback(type));
  f = add(f, [s '_frequency'], [label ' frequency (Hz)'], tab, 'edit', {}, '0', true, type, '');
  f = add(f, [s '_frequency_port'], [label ' frequency input port (retunes while running)'], ...
          tab, 'checkbox', {}, 'off', false, type, '');
  f = add(f, [s '_gain'], [label ' gain (dB)'], tab, 'edit', {}, '0', true, type, '');
  parameters = [parameters, {type, [s '_frequency'], [s '_frequency_port'], [s '_gain']}];
  if receiver
    antenna = [s '_antenna'];
    if s(end) == '1'
      f = add(f, antenna, [label ' antenna'], tab, 'popup', antennas(s(5)), 'Not applicable', ...
              false, type, '');
    else
      % The receiver reads the antenna of A1 and B1 only; the field of A2 and B2 exists because
      % the S-function takes a parameter at its place.
      f = add(f, antenna, [label ' antenna'], tab, 'popup', {'Not applicable'}, ...
              'Not applicable', false, '', '');
      f(end).enabled = false;
      f(end).visible = false;
    end
    parameters = [parameters, {antenna}];
  end
  f = add_display(f, [s '_subdevice'], [label ' subdevice'], tab);
  f = add_display(f, [s '_frequency_range'], [label ' frequency range'], tab);
  f = add_display(f, [s '_gain_range'], [label ' gain range'], tab);
end
f = add(f, 'usb_block_size', 'USB block size in bytes (0: the radio library''s default)', ...
        'USB', 'edit', {}, '0', true, '', '');
f = add(f, 'usb_nblocks', 'USB blocks (0: the radio library''s default)', 'USB', 'edit', {}, ...
        '0', true, '', '');
b.fields = f;

b.settings = {'sample_time_factor', 'firmware', 'bitstream'};
b.parameters = [parameters, {'setup_sample_time_factor', 'usb_block_size', 'usb_nblocks', ...
                             'setup_firmware', 'setup_bitstream'}];
names = sprintf(', setup_%s', b.settings{:});
quoted = sprintf(', ''%s''', b.settings{:});
b.initialization = ['[' names(3:end) '] = orvane.mask_initialization(' quoted(3:end) ');'];
end

% The data type texts the blocks accept: "Disabled", or a type name, optionally followed by
% " Complex" (one complex port instead of a pair of real ports).
function t = data_types()
names = {'DOUBLE', 'SINGLE', 'INT8', 'INT16', 'INT32'};
t = {'Disabled'};
for k = 1:numel(names)
  t = [t, {[names{k} ' Complex'], names{k}}];
end
end

% Antenna texts of A1 or B1: "Not applicable" (no antenna call), the antenna names of the boards
% that have a choice (RFX and WBX NG receivers), and on side A the combined I&Q input of the
% BasicRX and LFRX. On side B that input cannot work: its gain lands on a converter the radio
% does not have, so starting would always fail.
function t = antennas(side)
t = {'Not applicable', 'TX/RX', 'RX2'};
if side == 'A'
  t = [t, {'I&Q (BasicRX/LFRX only)'}];
end
end

function code = callback(field)
code = ['orvane.dialog_callback(''' field ''');'];
end

function f = no_fields()
f = struct('name', {}, 'prompt', {}, 'tab', {}, 'control', {}, 'options', {}, 'default', {}, ...
           'evaluate', {}, 'enabled', {}, 'enabledBy', {}, 'visible', {}, 'callback', {});
end

function f = add(f, name, prompt, tab, control, options, default, evaluate, enabledBy, code)
k = numel(f) + 1;
f(k).name = name;
f(k).prompt = prompt;
f(k).tab = tab;
f(k).control = control;
f(k).options = options;
f(k).default = default;
f(k).evaluate = evaluate;
f(k).enabled = true;
f(k).enabledBy = enabledBy;
f(k).visible = true;
f(k).callback = code;
end

% A text that orvane_setup writes: greyed, taken literally, no callback, and no S-function
% parameter names it.
function f = add_display(f, name, prompt, tab)
f = add(f, name, prompt, tab, 'edit', {}, '', false, '', '');
f(end).enabled = false;
end
