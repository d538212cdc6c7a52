% The dialogs of orvane_block_dialogs against the emulated Simulink and the blocks: the same fields
% with the same defaults, the same S-function parameters in the same order, taken literally or
% evaluated alike; and every text a popup or checkbox offers is one the blocks accept.
function tests = test_library_dialogs()
  tests = {@fields_and_defaults_are_the_emulated_blocks, ...
           @parameters_are_those_the_emulated_masks_pass, ...
           @data_type_choices_are_accepted_by_the_blocks, ...
           @sample_width_choices_are_texts_the_rate_knows, ...
           @antenna_choices_work_on_boards_that_offer_them};
end

% The definition as a JSON export: per block type its fields with their defaults, and its
% S-function parameters in position, each a dialog field taken 'literal' or 'evaluated', or a
% 'setting' of the configuration block.
function text = exported(d)
  export = struct();
  for which = {'setup', 'rx', 'tx'}
    b = d.(which{1});
    fields = struct();
    for f = b.fields
      fields.(f.name) = f.default;
    end
    parameters = cell(1, numel(b.parameters));
    for k = 1:numel(b.parameters)
      name = b.parameters{k};
      f = b.fields(strcmp({b.fields.name}, name));
      if isempty(f)
        parameters{k} = struct('name', regexprep(name, '^setup_', ''), 'kind', 'setting');
      elseif f.evaluate
        parameters{k} = struct('name', name, 'kind', 'evaluated');
      else
        parameters{k} = struct('name', name, 'kind', 'literal');
      end
    end
    export.(b.functionName) = struct('fields', fields, 'parameters', {parameters});
  end
  text = jsonencode(export);
end

function fields_and_defaults_are_the_emulated_blocks()
  [status, output] = run_tool('mask probe', 'defaults');
  check_equal(status, 0, ['probe: ' output]);
  emulated = jsondecode(output);
  library = jsondecode(exported(orvane_block_dialogs()));
  for type = {'orvane_setup', 'orvane_rx', 'orvane_tx'}
    mine = library.(type{1}).fields;
    theirs = emulated.(type{1});
    check_equal(sort(fieldnames(mine)), sort(fieldnames(theirs)), [type{1} ' fields']);
    for name = fieldnames(mine)'
      check_equal(mine.(name{1}), theirs.(name{1}), [type{1} ' ' name{1} ' default']);
    end
  end
end

% The emulated masks' parameters, found by giving every field of a block a number of its own
% (field k: 1000 + k) and the configuration block's settings others: a parameter that comes back
% as that number evaluated the field, one that comes back as its text took it literally.
function declared = emulated_parameters(d, which)
  b = d.(which);
  sl_reset();
  sl_model('m');
  sl_block('m', 'Config', 'orvane_setup');
  sl_block('m', 'B', b.functionName);
  for k = 1:numel(b.fields)
    sl_set('m/B', b.fields(k).name, sprintf('%d', 1000 + k));
  end
  sl_set('m/Config', 'usrp_number', sl_field('m/B', 'usrp_number'));
  settings = {'sample_time_factor', 'firmware', 'bitstream'};
  for k = 1:numel(settings)
    sl_set('m/Config', settings{k}, sprintf('%d', 2000 + k));
  end
  params = probe_parameters('B');
  declared = cell(1, numel(params));
  for k = 1:numel(params)
    p = params{k};
    if strcmp(p.class, 'char')
      n = str2double(p.text);
      kind = 'literal';
    else
      n = p.real;
      kind = 'evaluated';
    end
    if n > 2000
      declared{k} = struct('name', settings{n - 2000}, 'kind', 'setting');
    else
      declared{k} = struct('name', b.fields(n - 1000).name, 'kind', kind);
    end
  end
end

function parameters_are_those_the_emulated_masks_pass()
  d = orvane_block_dialogs();
  library = jsondecode(exported(d));
  for which = {'rx', 'tx'}
    type = d.(which{1}).functionName;
    check_equal(jsonencode(library.(type).parameters), ...
                jsonencode(emulated_parameters(d, which{1})), [type ' parameters']);
  end
  check_equal(library.orvane_setup.parameters, [], 'orvane_setup parameters');
end

% Every data type offered, in every slot, through the sizes query of the block (rows 9 and 10 are
% its input and output ports), with the slot's frequency port switched on; and the switch's off.
function data_type_choices_are_accepted_by_the_blocks()
  d = orvane_block_dialogs();
  cases = {'rx', 'RX', 'orvane_rx', {'sideA_subdev1', 'sideA_subdev2', 'sideB_subdev1', 'sideB_subdev2'}; ...
           'tx', 'TX', 'orvane_tx', {'sideA_subdev1', 'sideB_subdev1'}};
  for c = 1:size(cases, 1)
    [which, name, fn, slots] = cases{c, :};
    fields = d.(which).fields;
    library_model(name, which);
    block = ['m/' name];
    offered = fields(strcmp({fields.name}, 'sideA_subdev1_datatype')).options;
    for s = 1:numel(slots)
      check_equal(fields(strcmp({fields.name}, [slots{s} '_datatype'])).options, offered, ...
                  [slots{s} ' offers what A1 offers']);
      % Another slot keeps one complex port, so that every choice of this one is a valid dialog.
      other = slots{1 + (s == 1)};
      for option = [offered; repmat({'on'}, 1, numel(offered))]
        [type, port] = option{:};
        for t = slots
          sl_set(block, [t{1} '_datatype'], 'Disabled');
          sl_set(block, [t{1} '_frequency_port'], 'off');
        end
        sl_set(block, [other '_datatype'], 'INT16 Complex');
        set_param(block, [slots{s} '_datatype'], type, [slots{s} '_frequency_port'], port);
        p = sl_mask_parameters(block);
        sizes = feval(fn, 0, [], [], 0, p{:});
        used = ~strcmp(type, 'Disabled');
        ports = 1 + used * (1 + isempty(strfind(type, ' Complex')));
        frequency_ports = used;
        what = sprintf('%s %s %s', fn, slots{s}, type);
        if strcmp(which, 'rx')
          check_equal(sizes([9, 10])', [frequency_ports, ports], [what ': input output ports']);
        else
          check_equal(sizes([9, 10])', [ports + frequency_ports, 0], [what ': input output ports']);
        end
      end
    end
    % The checkbox's two texts on A1, alone with one complex port.
    for t = slots
      sl_set(block, [t{1} '_datatype'], 'Disabled');
    end
    for port = {'on', 'off'}
      set_param(block, 'sideA_subdev1_datatype', 'INT16 Complex', 'sideA_subdev1_frequency_port', port{1});
      p = sl_mask_parameters(block);
      sizes = feval(fn, 0, [], [], 0, p{:});
      check_equal(sizes(9), strcmp(port{1}, 'on') + strcmp(which, 'tx'), ...
                  [fn ' A1 frequency port ' port{1} ': input ports']);
    end
  end
end

function sample_width_choices_are_texts_the_rate_knows()
  d = orvane_block_dialogs();
  cases = {'rx', 'RX', '16 Bit', '1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s.'; ...
           'rx', 'RX', '8 Bit', '1 Channels: 1000 kSps, 1953.12 kB/s, 15.2588 Mbit/s.'; ...
           'tx', 'TX', '16 Bit', '1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s.'};
  for which = {'rx', 'tx'}
    offered = d.(which{1}).fields(strcmp({d.(which{1}).fields.name}, 'sample_width')).options;
    check_equal(offered, cases(strcmp(cases(:, 1), which{1}), 3)', [which{1} ' sample widths']);
  end
  for k = 1:size(cases, 1)
    library_model(cases{k, 2}, cases{k, 1});
    % Its callback computes the rate; a text the rule does not know would print a notice.
    out = evalc(sprintf('set_param(''m/%s'', ''sample_width'', ''%s'')', cases{k, 2}, cases{k, 3}));
    check_equal(out, '', [cases{k, 3} ' notice']);
    check_equal(sl_field(['m/' cases{k, 2}], 'sampling_rate_and_bandwidth'), cases{k, 4}, ...
                [cases{k, 1} ' ' cases{k, 3}]);
  end
end

% The antenna choices run on boards that offer them (orvane-sim run on the emulated Simulink);
% the I&Q input, offered on A1 only, fails on side B whatever the board.
function antenna_choices_work_on_boards_that_offer_them()
  d = orvane_block_dialogs();
  offered = @(s) d.rx.fields(strcmp({d.rx.fields.name}, [s '_antenna'])).options;
  check_equal(offered('sideA_subdev1'), {'Not applicable', 'TX/RX', 'RX2', 'I&Q (BasicRX/LFRX only)'}, 'A1');
  check_equal(offered('sideB_subdev1'), {'Not applicable', 'TX/RX', 'RX2'}, 'B1');
  check_equal(offered('sideA_subdev2'), {'Not applicable'}, 'A2');
  check_equal(offered('sideB_subdev2'), {'Not applicable'}, 'B2');
  basic = sprintf('radios:\n  - {serial: "4f3a0b12", rx: ["Basic Rx", "Basic Rx"], tx: ["Basic Tx", "Basic Tx"]}\n');
  flex = sprintf('radios:\n  - {serial: "4f3a0b12", rx: ["Flex 2400 Rx", "Flex 2400 Rx"], tx: ["Basic Tx", "Basic Tx"]}\n');
  iq = 'I&Q (BasicRX/LFRX only)';
  cases = {'sideA_subdev1', 'Not applicable', basic, ''; ...
           'sideA_subdev1', iq, basic, ''; ...
           'sideA_subdev1', 'TX/RX', flex, ''; ...
           'sideA_subdev1', 'RX2', flex, ''; ...
           'sideB_subdev1', 'Not applicable', basic, ''; ...
           'sideB_subdev1', 'TX/RX', flex, ''; ...
           'sideB_subdev1', 'RX2', flex, ''; ...
           'sideB_subdev1', iq, basic, 'Could not set the gain of subdevice 2 on side B of USRP 0 to 0.000000 dB.'; ...
           'sideB_subdev1', iq, flex, 'There is no subdevice 2 on side B of USRP 0.'};
  for k = 1:size(cases, 1)
    library_model('RX', 'rx');
    sl_set('m/RX', 'sideA_subdev1_datatype', 'Disabled');
    sl_set('m/RX', [cases{k, 1} '_datatype'], 'INT16 Complex');
    sl_set('m/RX', [cases{k, 1} '_frequency'], '2.4e9');
    sl_set('m/RX', [cases{k, 1} '_antenna'], cases{k, 2});
    file = model_file('m', cases{k, 3});
    [status, output] = run_tool('orvane-sim', 'run', file, '--steps', '1');
    delete(file);
    what = [cases{k, 1} ' ' cases{k, 2}];
    if isempty(cases{k, 4})
      check_equal(status, 0, [what ': ' output]);
    else
      check_equal(status, 1, [what ' status']);
      check_true(~isempty(strfind(output, cases{k, 4})), [what ': ' output]);
    end
  end
end
