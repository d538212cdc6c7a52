function d = orvane_block_dialogs()
%ORVANE_BLOCK_DIALOGS The dialogs (masks) of the three orvane blocks.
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
%   Made by generate_blocks.py from orvane_blocks.yaml, the one description of the blocks:
%   edit that file and run the script, not this file. Valid in MATLAB (R2008a and later) and
%   GNU Octave.

d.library = 'orvane_lib';
d.setup = setup_block();
d.rx = rx_block();
d.tx = tx_block();
end

function b = setup_block()
b.name = 'USRP Configuration';
b.functionName = 'orvane_setup';
b.position = [30 30 150 90];
b.maskType = 'orvane_setup';
b.description = 'Configuration of one USRP1: the firmware and FPGA image files and the sample time factor that the receiver and transmitter blocks of this radio use. A model holds at most one such block per radio. The block has no ports.';
b.help = 'The receiver and transmitter blocks whose USRP number matches fetch these settings each time the model is updated. Empty file names load the radio library''s default images. A sample time factor of 1 makes one step last one frame at the sample rate, 2.5 stretches it, -1 lets the blocks inherit their sample time. The serial number and daughterboards are read from the radio when the USRP number is entered.';
b.display = 'disp(''USRP Setup'')';
f = no_fields();
f = add(f, 'usrp_number', 'USRP number (0 is the first radio on the USB)', '', 'edit', {}, '0', false, true, '', true, 'orvane.dialog_callback(''usrp_number'');');
f = add(f, 'serial_number', 'Serial number', '', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'daughterboards_rx', 'Receive daughterboards', '', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'daughterboards_tx', 'Transmit daughterboards', '', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'firmware', 'Firmware file (empty: the default)', '', 'edit', {}, '', false, true, '', true, '');
f = add(f, 'bitstream', 'FPGA image file (empty: the default)', '', 'edit', {}, '', false, true, '', true, '');
f = add(f, 'sample_time_factor', 'Sample time factor (1: one frame per step, -1: inherited)', '', 'edit', {}, '1', false, true, '', true, '');
b.fields = f;
b.settings = {};
b.parameters = {};
b.initialization = '';
end

function b = rx_block()
b.name = 'USRP Receiver';
b.functionName = 'orvane_rx';
b.position = [200 30 320 130];
b.maskType = 'orvane_rx';
b.description = 'Receives baseband samples from up to four subdevices of one USRP1 (A1, A2, B1, B2). Every step delivers one frame per enabled subdevice: one complex port, or a pair of real ports (I, then Q), in subdevice order. A subdevice with a frequency input port gets a scalar input that retunes it while the model runs (input ports in subdevice order).';
b.help = 'The USRP number picks the radio (0 is the first on the USB); its orvane_setup block, if the model has one, supplies the firmware, FPGA image and sample time factor. The serial number and the subdevices are read from the radio when the USRP number is entered; the sample rate and USB bandwidth follow the rate, sample width and data types. A USB block size or count of 0 keeps the radio library''s default.';
b.display = 'disp(''USRP RX'')';
f = no_fields();
f = add(f, 'usrp_number', 'USRP number (0 is the first radio on the USB)', 'Radio', 'edit', {}, '0', true, true, '', true, 'orvane.dialog_callback(''usrp_number'');');
f = add(f, 'serial_number', 'Serial number', 'Radio', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'decimation', 'Decimation (sample rate: 64 MHz / decimation)', 'Radio', 'edit', {}, '64', true, true, '', true, 'orvane.dialog_callback(''decimation'');');
f = add(f, 'sample_width', 'Sample width on the USB', 'Radio', 'popup', {'16 Bit', '8 Bit'}, '16 Bit', false, true, '', true, 'orvane.dialog_callback(''sample_width'');');
f = add(f, 'vector_length', 'Samples per frame', 'Radio', 'edit', {}, '1024', true, true, '', true, '');
f = add(f, 'sampling_rate_and_bandwidth', 'Sample rate and USB bandwidth', 'Radio', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev1_datatype', 'A1 data type', 'Side A', 'popup', {'Disabled', 'DOUBLE Complex', 'DOUBLE', 'SINGLE Complex', 'SINGLE', 'INT8 Complex', 'INT8', 'INT16 Complex', 'INT16', 'INT32 Complex', 'INT32'}, 'DOUBLE Complex', false, true, '', true, 'orvane.dialog_callback(''sideA_subdev1_datatype'');');
f = add(f, 'sideA_subdev1_frequency', 'A1 frequency (Hz)', 'Side A', 'edit', {}, '0', true, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_frequency_port', 'A1 frequency input port (retunes while running)', 'Side A', 'checkbox', {}, 'off', false, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_gain', 'A1 gain (dB)', 'Side A', 'edit', {}, '0', true, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_antenna', 'A1 antenna', 'Side A', 'popup', {'Not applicable', 'TX/RX', 'RX2', 'I&Q (BasicRX/LFRX only)'}, 'Not applicable', false, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_subdevice', 'A1 subdevice', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev1_frequency_range', 'A1 frequency range', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev1_gain_range', 'A1 gain range', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev2_datatype', 'A2 data type', 'Side A', 'popup', {'Disabled', 'DOUBLE Complex', 'DOUBLE', 'SINGLE Complex', 'SINGLE', 'INT8 Complex', 'INT8', 'INT16 Complex', 'INT16', 'INT32 Complex', 'INT32'}, 'Disabled', false, true, '', true, 'orvane.dialog_callback(''sideA_subdev2_datatype'');');
f = add(f, 'sideA_subdev2_frequency', 'A2 frequency (Hz)', 'Side A', 'edit', {}, '0', true, true, 'sideA_subdev2_datatype', true, '');
f = add(f, 'sideA_subdev2_frequency_port', 'A2 frequency input port (retunes while running)', 'Side A', 'checkbox', {}, 'off', false, true, 'sideA_subdev2_datatype', true, '');
f = add(f, 'sideA_subdev2_gain', 'A2 gain (dB)', 'Side A', 'edit', {}, '0', true, true, 'sideA_subdev2_datatype', true, '');
f = add(f, 'sideA_subdev2_antenna', 'A2 antenna', 'Side A', 'popup', {'Not applicable'}, 'Not applicable', false, false, '', false, '');
f = add(f, 'sideA_subdev2_subdevice', 'A2 subdevice', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev2_frequency_range', 'A2 frequency range', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev2_gain_range', 'A2 gain range', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev1_datatype', 'B1 data type', 'Side B', 'popup', {'Disabled', 'DOUBLE Complex', 'DOUBLE', 'SINGLE Complex', 'SINGLE', 'INT8 Complex', 'INT8', 'INT16 Complex', 'INT16', 'INT32 Complex', 'INT32'}, 'Disabled', false, true, '', true, 'orvane.dialog_callback(''sideB_subdev1_datatype'');');
f = add(f, 'sideB_subdev1_frequency', 'B1 frequency (Hz)', 'Side B', 'edit', {}, '0', true, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_frequency_port', 'B1 frequency input port (retunes while running)', 'Side B', 'checkbox', {}, 'off', false, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_gain', 'B1 gain (dB)', 'Side B', 'edit', {}, '0', true, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_antenna', 'B1 antenna', 'Side B', 'popup', {'Not applicable', 'TX/RX', 'RX2'}, 'Not applicable', false, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_subdevice', 'B1 subdevice', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev1_frequency_range', 'B1 frequency range', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev1_gain_range', 'B1 gain range', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev2_datatype', 'B2 data type', 'Side B', 'popup', {'Disabled', 'DOUBLE Complex', 'DOUBLE', 'SINGLE Complex', 'SINGLE', 'INT8 Complex', 'INT8', 'INT16 Complex', 'INT16', 'INT32 Complex', 'INT32'}, 'Disabled', false, true, '', true, 'orvane.dialog_callback(''sideB_subdev2_datatype'');');
f = add(f, 'sideB_subdev2_frequency', 'B2 frequency (Hz)', 'Side B', 'edit', {}, '0', true, true, 'sideB_subdev2_datatype', true, '');
f = add(f, 'sideB_subdev2_frequency_port', 'B2 frequency input port (retunes while running)', 'Side B', 'checkbox', {}, 'off', false, true, 'sideB_subdev2_datatype', true, '');
f = add(f, 'sideB_subdev2_gain', 'B2 gain (dB)', 'Side B', 'edit', {}, '0', true, true, 'sideB_subdev2_datatype', true, '');
f = add(f, 'sideB_subdev2_antenna', 'B2 antenna', 'Side B', 'popup', {'Not applicable'}, 'Not applicable', false, false, '', false, '');
f = add(f, 'sideB_subdev2_subdevice', 'B2 subdevice', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev2_frequency_range', 'B2 frequency range', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev2_gain_range', 'B2 gain range', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'usb_block_size', 'USB block size in bytes (0: the radio library''s default)', 'USB', 'edit', {}, '0', true, true, '', true, '');
f = add(f, 'usb_nblocks', 'USB blocks (0: the radio library''s default)', 'USB', 'edit', {}, '0', true, true, '', true, '');
b.fields = f;
b.settings = {'sample_time_factor', 'firmware', 'bitstream'};
b.parameters = {'usrp_number', 'decimation', 'sample_width', 'vector_length', 'sideA_subdev1_datatype', ...
                'sideA_subdev1_frequency', 'sideA_subdev1_frequency_port', 'sideA_subdev1_gain', ...
                'sideA_subdev1_antenna', 'sideA_subdev2_datatype', 'sideA_subdev2_frequency', ...
                'sideA_subdev2_frequency_port', 'sideA_subdev2_gain', 'sideA_subdev2_antenna', ...
                'sideB_subdev1_datatype', 'sideB_subdev1_frequency', ...
                'sideB_subdev1_frequency_port', 'sideB_subdev1_gain', 'sideB_subdev1_antenna', ...
                'sideB_subdev2_datatype', 'sideB_subdev2_frequency', ...
                'sideB_subdev2_frequency_port', 'sideB_subdev2_gain', 'sideB_subdev2_antenna', ...
                'setup_sample_time_factor', 'usb_block_size', 'usb_nblocks', 'setup_firmware', ...
                'setup_bitstream'};
b.initialization = '[setup_sample_time_factor, setup_firmware, setup_bitstream] = orvane.mask_initialization(''sample_time_factor'', ''firmware'', ''bitstream'');';
end

function b = tx_block()
b.name = 'USRP Transmitter';
b.functionName = 'orvane_tx';
b.position = [370 30 490 130];
b.maskType = 'orvane_tx';
b.description = 'Transmits baseband samples through up to two subdevices of one USRP1 (A1, B1). Every step takes one frame per enabled subdevice from its input ports: one complex port, or a pair of real ports (I, then Q), in subdevice order; the frequency input ports, which retune a subdevice while the model runs, come after them.';
b.help = 'The USRP number picks the radio (0 is the first on the USB); its orvane_setup block, if the model has one, supplies the firmware, FPGA image and sample time factor. The serial number and the subdevices are read from the radio when the USRP number is entered; the sample rate and USB bandwidth follow the rate, sample width and data types. A USB block size or count of 0 keeps the radio library''s default.';
b.display = 'disp(''USRP TX'')';
f = no_fields();
f = add(f, 'usrp_number', 'USRP number (0 is the first radio on the USB)', 'Radio', 'edit', {}, '0', true, true, '', true, 'orvane.dialog_callback(''usrp_number'');');
f = add(f, 'serial_number', 'Serial number', 'Radio', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'decimation', 'Interpolation (sample rate: 128 MHz / interpolation)', 'Radio', 'edit', {}, '128', true, true, '', true, 'orvane.dialog_callback(''decimation'');');
f = add(f, 'sample_width', 'Sample width on the USB', 'Radio', 'popup', {'16 Bit'}, '16 Bit', false, true, '', true, 'orvane.dialog_callback(''sample_width'');');
f = add(f, 'vector_length', 'Samples per frame', 'Radio', 'edit', {}, '1024', true, true, '', true, '');
f = add(f, 'sampling_rate_and_bandwidth', 'Sample rate and USB bandwidth', 'Radio', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev1_datatype', 'A1 data type', 'Side A', 'popup', {'Disabled', 'DOUBLE Complex', 'DOUBLE', 'SINGLE Complex', 'SINGLE', 'INT8 Complex', 'INT8', 'INT16 Complex', 'INT16', 'INT32 Complex', 'INT32'}, 'DOUBLE Complex', false, true, '', true, 'orvane.dialog_callback(''sideA_subdev1_datatype'');');
f = add(f, 'sideA_subdev1_frequency', 'A1 frequency (Hz)', 'Side A', 'edit', {}, '0', true, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_frequency_port', 'A1 frequency input port (retunes while running)', 'Side A', 'checkbox', {}, 'off', false, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_gain', 'A1 gain (dB)', 'Side A', 'edit', {}, '0', true, true, 'sideA_subdev1_datatype', true, '');
f = add(f, 'sideA_subdev1_subdevice', 'A1 subdevice', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev1_frequency_range', 'A1 frequency range', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideA_subdev1_gain_range', 'A1 gain range', 'Side A', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev1_datatype', 'B1 data type', 'Side B', 'popup', {'Disabled', 'DOUBLE Complex', 'DOUBLE', 'SINGLE Complex', 'SINGLE', 'INT8 Complex', 'INT8', 'INT16 Complex', 'INT16', 'INT32 Complex', 'INT32'}, 'Disabled', false, true, '', true, 'orvane.dialog_callback(''sideB_subdev1_datatype'');');
f = add(f, 'sideB_subdev1_frequency', 'B1 frequency (Hz)', 'Side B', 'edit', {}, '0', true, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_frequency_port', 'B1 frequency input port (retunes while running)', 'Side B', 'checkbox', {}, 'off', false, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_gain', 'B1 gain (dB)', 'Side B', 'edit', {}, '0', true, true, 'sideB_subdev1_datatype', true, '');
f = add(f, 'sideB_subdev1_subdevice', 'B1 subdevice', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev1_frequency_range', 'B1 frequency range', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'sideB_subdev1_gain_range', 'B1 gain range', 'Side B', 'edit', {}, '', false, false, '', true, '');
f = add(f, 'usb_block_size', 'USB block size in bytes (0: the radio library''s default)', 'USB', 'edit', {}, '0', true, true, '', true, '');
f = add(f, 'usb_nblocks', 'USB blocks (0: the radio library''s default)', 'USB', 'edit', {}, '0', true, true, '', true, '');
b.fields = f;
b.settings = {'sample_time_factor', 'firmware', 'bitstream'};
b.parameters = {'usrp_number', 'decimation', 'sample_width', 'vector_length', 'sideA_subdev1_datatype', ...
                'sideA_subdev1_frequency', 'sideA_subdev1_frequency_port', 'sideA_subdev1_gain', ...
                'sideB_subdev1_datatype', 'sideB_subdev1_frequency', ...
                'sideB_subdev1_frequency_port', 'sideB_subdev1_gain', ...
                'setup_sample_time_factor', 'usb_block_size', 'usb_nblocks', 'setup_firmware', ...
                'setup_bitstream'};
b.initialization = '[setup_sample_time_factor, setup_firmware, setup_bitstream] = orvane.mask_initialization(''sample_time_factor'', ''firmware'', ''bitstream'');';
end

function f = no_fields()
f = struct('name', {}, 'prompt', {}, 'tab', {}, 'control', {}, 'options', {}, 'default', {}, ...
           'evaluate', {}, 'enabled', {}, 'enabledBy', {}, 'visible', {}, 'callback', {});
end

function f = add(f, name, prompt, tab, control, options, default, evaluate, enabled, ...
                 enabledBy, visible, code)
k = numel(f) + 1;
f(k).name = name;
f(k).prompt = prompt;
f(k).tab = tab;
f(k).control = control;
f(k).options = options;
f(k).default = default;
f(k).evaluate = evaluate;
f(k).enabled = enabled;
f(k).enabledBy = enabledBy;
f(k).visible = visible;
f(k).callback = code;
end
