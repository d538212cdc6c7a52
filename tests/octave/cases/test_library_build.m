% build_orvane_library over the Simulink stand-ins, which record what it does: the library it
% saves (three masked S-Function blocks whose parameter lists are the S-functions' own), how it
% builds it, what older releases get, and the Library Browser entry of slblocks.
function tests = test_library_build()
  tests = {@saves_a_locked_library_of_three_s_function_blocks, ...
           @parameter_lists_are_what_the_s_functions_take, ...
           @mask_strings_have_one_entry_per_field, ...
           @every_parameter_names_a_mask_variable, ...
           @mask_variables_shadow_no_parameter_of_the_block, ...
           @display_fields_are_greyed_literal_texts_without_callbacks, ...
           @callbacks_sit_on_the_fields_the_dialog_functions_read, ...
           @one_set_param_call_installs_each_mask, ...
           @older_releases, ...
           @a_loaded_library_is_replaced, ...
           @without_the_mex_files_nothing_is_built, ...
           @slblocks_shows_the_library_in_the_browser};
end

function d = built(version)
  global ORVANE_SIMULINK
  sl_reset();
  if nargin > 0
    ORVANE_SIMULINK.version = version;
  end
  evalc('build_orvane_library();');
  d = orvane_block_dialogs();
end

function b = saved_block(d, which)
  saved = sl_saved(d.library);
  b = saved.blocks(strcmp({saved.blocks.path}, [d.library '/' d.(which).name]));
end

function saves_a_locked_library_of_three_s_function_blocks()
  global ORVANE_SIMULINK
  built();
  saved = sl_saved('orvane_lib');
  check_equal(saved.file, fullfile(fileparts(which('build_orvane_library')), 'orvane_lib.slx'), 'file');
  check_equal(saved.model.props.Lock, 'on', 'Lock');
  check_equal(saved.model.props.EnableLBRepository, 'on', 'EnableLBRepository');
  check_equal({saved.blocks.path}, {'orvane_lib/USRP Configuration', 'orvane_lib/USRP Receiver', ...
                                    'orvane_lib/USRP Transmitter'}, 'blocks');
  check_equal({saved.blocks.BlockType}, {'S-Function', 'S-Function', 'S-Function'}, 'BlockType');
  functions = arrayfun(@(b) b.props.FunctionName, saved.blocks, 'UniformOutput', false);
  check_equal(functions, {'orvane_setup', 'orvane_rx', 'orvane_tx'}, 'FunctionName');
  masks = arrayfun(@(b) b.props.Mask, saved.blocks, 'UniformOutput', false);
  check_equal(masks, {'on', 'on', 'on'}, 'Mask');
  % Nothing of it is left loaded.
  check_true(isempty(ORVANE_SIMULINK.models), 'no system loaded');
end

function parameter_lists_are_what_the_s_functions_take()
  % The masks evaluated inside the library itself, as Simulink does when it opens the library:
  % the parameters are the ones the S-functions declare, and their sizes query accepts them
  % (the library's own configuration block answers GetParam).
  d = built();
  cases = {'setup', 0, 'orvane_setup'; 'rx', 29, 'orvane_rx'; 'tx', 17, 'orvane_tx'};
  load_system(d.library);
  for k = 1:size(cases, 1)
    b = saved_block(d, cases{k, 1});
    names = regexp(b.props.Parameters, ', ', 'split');
    if isempty(b.props.Parameters)
      names = {};
    end
    check_equal(names, d.(cases{k, 1}).parameters, [cases{k, 1} ' Parameters']);
    check_equal(numel(names), cases{k, 2}, [cases{k, 1} ' count']);
    p = sl_mask_parameters(b.path);
    check_equal(numel(p), cases{k, 2}, [cases{k, 1} ' evaluated']);
    if cases{k, 2} > 0
      sizes = feval(cases{k, 3}, 0, [], [], 0, p{:});
      check_equal(sizes(8), cases{k, 2}, [cases{k, 1} ' declared parameters']);
      check_equal(p(end - 4:end), {1, 0, 0, '', ''}, [cases{k, 1} ' settings and USB']);
    end
  end
end

function mask_strings_have_one_entry_per_field()
  d = built();
  for which = {'setup', 'rx', 'tx'}
    b = saved_block(d, which{1});
    f = d.(which{1}).fields;
    [names, modes, positions] = sl_mask_variables(b.props.MaskVariables);
    check_equal(names, {f.name}, [which{1} ' variables']);
    check_equal(positions, 1:numel(f), [which{1} ' positions']);
    expected_modes = repmat({'&'}, 1, numel(f));
    expected_modes([f.evaluate]) = {'@'};
    check_equal(modes, expected_modes, [which{1} ' modes']);
    counts = [numel(sl_mask_split(b.props.MaskPromptString, '|')), ...
              numel(sl_mask_split(b.props.MaskStyleString, ',', true)), ...
              numel(sl_mask_split(b.props.MaskValueString, '|')), ...
              numel(sl_mask_split(b.props.MaskCallbackString, '|')), ...
              numel(sl_mask_split(b.props.MaskTunableValueString, ',')), ...
              numel(sl_mask_split(b.props.MaskVisibilityString, ',')), numel(b.props.MaskEnables)];
    check_equal(counts, repmat(numel(f), 1, 7), ...
                [which{1} ' prompts styles values callbacks tunables visibilities enables']);
    check_equal(sl_mask_split(b.props.MaskPromptString, '|'), {f.prompt}, [which{1} ' prompts']);
    check_equal(sl_mask_split(b.props.MaskValueString, '|'), {f.default}, [which{1} ' values']);
  end
  % The receiver and transmitter dialogs have tabs; the configuration dialog has none.
  check_equal(numel(sl_mask_split(saved_block(d, 'rx').props.MaskTabNameString, ',')), ...
              numel(d.rx.fields), 'rx tabs');
  check_equal(saved_block(d, 'setup').props.MaskTabNameString, '', 'setup tabs');
end

function every_parameter_names_a_mask_variable()
  % A name the dialog does not have is one that the mask initialization assigns from GetParam.
  d = built();
  for which = {'rx', 'tx'}
    b = saved_block(d, which{1});
    names = sl_mask_variables(b.props.MaskVariables);
    parameters = regexp(b.props.Parameters, ', ', 'split');
    others = parameters(~ismember(parameters, names));
    check_equal(others, {'setup_sample_time_factor', 'setup_firmware', 'setup_bitstream'}, ...
                [which{1} ' names assigned by the initialization']);
    left = regexp(b.props.MaskInitialization, '^\[([^\]]*)\] =', 'tokens', 'once');
    check_equal(sort(regexp(left{1}, ', ', 'split')), sort(others), [which{1} ' initialization']);
  end
  check_equal(saved_block(d, 'setup').props.MaskInitialization, '', 'setup initialization');
end

function mask_variables_shadow_no_parameter_of_the_block()
  % Simulink refuses a mask parameter named like one of the block's own, whatever the case.
  own = {'Name', 'Tag', 'Description', 'Position', 'Parent', 'Handle', 'Type', 'BlockType', ...
         'UserData', 'Ports', 'Priority', 'FunctionName', 'Parameters', 'SFunctionModules'};
  d = orvane_block_dialogs();
  for which = {'setup', 'rx', 'tx'}
    names = [{d.(which{1}).fields.name}, d.(which{1}).parameters];
    clash = names(ismember(lower(names), lower(own)) | strncmpi(names, 'Mask', 4));
    check_equal(clash, cell(1, 0), [which{1} ' names that are the block''s own']);
  end
end

function display_fields_are_greyed_literal_texts_without_callbacks()
  display = {'setup', {'serial_number', 'daughterboards_rx', 'daughterboards_tx'}; ...
             'rx', {'serial_number', 'sampling_rate_and_bandwidth'}; ...
             'tx', {'serial_number', 'sampling_rate_and_bandwidth'}};
  texts = {'_subdevice', '_frequency_range', '_gain_range'};
  for s = {'sideA_subdev1', 'sideA_subdev2', 'sideB_subdev1', 'sideB_subdev2'}
    display{2, 2} = [display{2, 2}, strcat(s{1}, texts)];
  end
  for s = {'sideA_subdev1', 'sideB_subdev1'}
    display{3, 2} = [display{3, 2}, strcat(s{1}, texts)];
  end
  d = built();
  for k = 1:size(display, 1)
    b = saved_block(d, display{k, 1});
    f = d.(display{k, 1}).fields;
    greyed = {f(~[f.enabled]).name};
    if strcmp(display{k, 1}, 'rx')
      greyed = greyed(~ismember(greyed, {'sideA_subdev2_antenna', 'sideB_subdev2_antenna'}));
    end
    check_equal(sort(greyed), sort(display{k, 2}), [display{k, 1} ' display fields']);
    at = ismember({f.name}, display{k, 2});
    check_true(all(strcmp(b.props.MaskEnables(at), 'off')), [display{k, 1} ' greyed']);
    check_true(~any([f(at).evaluate]), [display{k, 1} ' literal']);
    callbacks = sl_mask_split(b.props.MaskCallbackString, '|');
    check_true(all(cellfun('isempty', callbacks(at))), [display{k, 1} ' no callbacks']);
    check_true(~any(ismember(display{k, 2}, regexp(b.props.Parameters, ', ', 'split'))), ...
               [display{k, 1} ' no parameter']);
  end
end

function callbacks_sit_on_the_fields_the_dialog_functions_read()
  d = built();
  cases = {'setup', {'usrp_number'}; ...
           'rx', {'usrp_number', 'decimation', 'sample_width', 'sideA_subdev1_datatype', ...
                  'sideA_subdev2_datatype', 'sideB_subdev1_datatype', 'sideB_subdev2_datatype'}; ...
           'tx', {'usrp_number', 'decimation', 'sample_width', 'sideA_subdev1_datatype', ...
                  'sideB_subdev1_datatype'}};
  for k = 1:size(cases, 1)
    f = d.(cases{k, 1}).fields;
    with = ~cellfun('isempty', {f.callback});
    check_equal({f(with).name}, cases{k, 2}, [cases{k, 1} ' fields with callbacks']);
    expected = strcat('orvane.dialog_callback(''', cases{k, 2}, ''');');
    check_equal({f(with).callback}, expected, [cases{k, 1} ' callbacks']);
  end
end

function one_set_param_call_installs_each_mask()
  d = built();
  calls = sl_calls();
  commands = cellfun(@(c) c{1}, calls, 'UniformOutput', false);
  check_equal(calls{strcmp(commands, 'new_system')}, {'new_system', 'orvane_lib', 'Library'}, ...
              'new_system');
  adds = calls(strcmp(commands, 'add_block'));
  check_equal(cellfun(@(c) c{2}, adds, 'UniformOutput', false), ...
              repmat({'simulink/User-Defined Functions/S-Function'}, 3, 1), 'add_block sources');
  for which = {'setup', 'rx', 'tx'}
    path = [d.library '/' d.(which{1}).name];
    mine = calls(strcmp(commands, 'set_param'));
    mine = mine(cellfun(@(c) strcmp(c{2}, path), mine));
    masks = mine(cellfun(@(c) any(strcmp(c(3:2:end), 'MaskVariables')), mine));
    check_equal(numel(masks), 1, [which{1} ' set_param calls with the mask']);
    names = masks{1}(3:2:end);
    first = find(strcmp(names, 'MaskVariables'));
    for later = {'MaskPromptString', 'MaskStyleString', 'MaskValueString', 'MaskCallbackString'}
      check_true(find(strcmp(names, later{1})) > first, [which{1} ': MaskVariables before ' later{1}]);
    end
    % The S-function and its parameter list come after the mask whose variables they name.
    check_equal(mine{end}(3:end), {'FunctionName', d.(which{1}).functionName, 'Parameters', ...
                                   strjoin(d.(which{1}).parameters, ', ')}, [which{1} ' last set_param']);
  end
  % Locked, then saved, then closed.
  tail = commands(end - 2:end)';
  check_equal(tail, {'set_param', 'save_system', 'close_system'}, 'last calls');
  check_equal(calls{end - 2}, {'set_param', 'orvane_lib', 'Lock', 'on'}, 'lock');
end

function older_releases()
  % Simulink 7.8 (R2011b) saves .mdl and knows no EnableLBRepository, 8.0 (R2012b) saves .slx and
  % refuses that parameter, 8.4 (R2014b) and later set it.
  cases = {'7.8', '.mdl', false; '8.0', '.slx', false; '8.3', '.slx', false; '8.4', '.slx', true; ...
           '9.2', '.slx', true};
  for k = 1:size(cases, 1)
    built(cases{k, 1});
    saved = sl_saved('orvane_lib');
    [~, ~, extension] = fileparts(saved.file);
    check_equal(extension, cases{k, 2}, [cases{k, 1} ' format']);
    check_equal(isfield(saved.model.props, 'EnableLBRepository'), cases{k, 3}, ...
                [cases{k, 1} ' EnableLBRepository']);
    if cases{k, 3}
      check_equal(saved.model.props.EnableLBRepository, 'on', [cases{k, 1} ' EnableLBRepository on']);
    end
    check_equal(saved.model.props.Lock, 'on', [cases{k, 1} ' Lock']);
  end
end

function a_loaded_library_is_replaced()
  % A library loaded with unsaved changes is thrown away, not refused.
  global ORVANE_SIMULINK
  d = built();
  load_system(d.library);
  set_param(d.library, 'Lock', 'off');
  set_param([d.library '/USRP Receiver'], 'decimation', '8');
  evalc('build_orvane_library();');
  check_equal(numel(ORVANE_SIMULINK.files), 2, 'saved twice');
  b = saved_block(d, 'rx');
  check_equal(b.dialog.decimation, '64', 'decimation');
end

function without_the_mex_files_nothing_is_built()
  sl_reset();
  folder = orvane_mex_dir();
  rmpath(folder);
  try
    build_orvane_library();
    addpath(folder);
    error('orvane:check', 'no error raised');
  catch err
    addpath(folder);
    check_equal(err.message, ['build_orvane_library: the MEX file orvane_setup is not on the ' ...
                'MATLAB path. Build the toolbox with build_orvane and add its mex folder to the ' ...
                'path first.'], 'message');
  end
  counts = sl_counts();
  check_equal([counts.new_system, counts.save_system], [0, 0], 'new_system save_system');
end

function slblocks_shows_the_library_in_the_browser()
  b = slblocks();
  check_equal(b.Browser.Library, 'orvane_lib', 'Browser.Library');
  check_equal(b.Browser.IsFlat, 1, 'Browser.IsFlat');
  check_true(ischar(b.Browser.Name) && ~isempty(b.Browser.Name), 'Browser.Name');
  check_equal(b.OpenFcn, 'orvane_lib', 'OpenFcn');
end
