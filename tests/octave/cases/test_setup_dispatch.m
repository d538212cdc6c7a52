% orvane_setup's routing in Octave: the MATLAB-mode sizes query goes to the S-function template,
% every other call to the dispatcher, which refuses wrong calls with the system's own messages.
function tests = test_setup_dispatch()
  tests = {@sizes_query_with_a_result_goes_to_the_template, ...
           @sizes_query_without_a_result_is_a_dialog_call, ...
           @shapes_close_to_the_sizes_query_are_dialog_calls, ...
           @no_argument_redirects_the_console_and_sets_the_firmware_path_first, ...
           @numeric_sub_function_is_refused_by_the_text_reader, ...
           @sub_function_names_match_exactly, ...
           @unknown_sub_function_message_is_cut_to_255_bytes_on_a_character_boundary, ...
           @every_handler_checks_its_arity, ...
           @without_current_block_the_wrappers_report_it, ...
           @missing_gcb_is_reported_when_bdroot_still_answers};
end

function sizes_query_with_a_result_goes_to_the_template()
  sizes = orvane_setup(0, [], [], 0);
  % No ports, one sample time, no parameters, no work vectors, SS_OPTION_NONVOLATILE.
  check_equal(sizes, [0; 0; 0; 0; 0; 0; 1; 0; 0; 0; 0; 16777216], 'sizes');
end

function sizes_query_without_a_result_is_a_dialog_call()
  check_error('orvane_setup', "Parameter 'sub_function' must be of type 'char', 'double' given.\n", ...
              @() orvane_setup(0, [], [], 0));
end

function shapes_close_to_the_sizes_query_are_dialog_calls()
  cases = {'complex t', {complex(0, 1), [], [], 0}, 'double'; ...
           'text flag', {0, [], [], '0'}, 'double'; ...
           'vector flag', {0, [], [], [0 0]}, 'double'; ...
           'three arguments', {0, [], []}, 'double'; ...
           'logical t', {true, [], [], 0}, 'logical'; ...
           'complex flag', {0, [], [], complex(0, 0)}, 'double'};
  for k = 1:size(cases, 1)
    args = cases{k, 2};
    check_error('orvane_setup', ...
                sprintf("Parameter 'sub_function' must be of type 'char', '%s' given.\n", cases{k, 3}), ...
                @() orvane_setup(args{:}), cases{k, 1}, 1);
  end
end

function no_argument_redirects_the_console_and_sets_the_firmware_path_first()
  % Both standard streams not redirected (a teardown hands them back) and USRP_PATH unset, with a
  % fresh orvane_setup: the refused call still redirects and sets the path.
  clear orvane_setup
  evalc('clear orvane_console');
  unsetenv('USRP_PATH');
  before = {stream_target(1), stream_target(2)};
  check_error('orvane_setup', "No sub-function specified.\n", @() orvane_setup());
  check_true(strncmp(stream_target(1), 'pipe:', 5) && ~strcmp(stream_target(1), before{1}), ...
             'standard output redirected into a pipe');
  check_true(strncmp(stream_target(2), 'pipe:', 5) && ~strcmp(stream_target(2), before{2}), ...
             'standard error redirected into a pipe');
  check_equal(getenv('USRP_PATH'), [orvane_mex_dir() '/../firmware'], 'USRP_PATH');
end

function numeric_sub_function_is_refused_by_the_text_reader()
  check_error('orvane_setup', "Parameter 'sub_function' must be of type 'char', 'double' given.\n", ...
              @() orvane_setup(1));
  check_error('orvane_setup', "Parameter 'sub_function' must be of type 'char', 'cell' given.\n", ...
              @() orvane_setup({'BoardInfo'}));
end

function sub_function_names_match_exactly()
  % Octave's text is UTF-8; the message shows the name as given.
  names = {'boardinfo', 'GetParam ', '', ["Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac"], "\xf0\x9f\x98\x80", ...
           'getparam'};
  for k = 1:numel(names)
    check_error('orvane_setup', sprintf("No valid sub-function specified: %s.\n", names{k}), ...
                @() orvane_setup(names{k}), names{k});
  end
end

function unknown_sub_function_message_is_cut_to_255_bytes_on_a_character_boundary()
  prefix = 'No valid sub-function specified: ';
  check_error('orvane_setup', [prefix repmat('x', 1, 255 - 33)], @() orvane_setup(repmat('x', 1, 300)));
  % 33 bytes of prefix, then two-byte characters: byte 255 would split the 112th of them.
  check_error('orvane_setup', [prefix repmat("\xc3\xa9", 1, 111)], ...
              @() orvane_setup(repmat("\xc3\xa9", 1, 150)));
end

function every_handler_checks_its_arity()
  cases = {'BoardInfo', 1, 0; 'BoardInfo', 0, 1; ...
           'BoardAndSubdeviceInfo', 1, 0; 'BoardAndSubdeviceInfo', 0, 1; ...
           'SamplingRateAndBandwidth', 1, 0; 'SamplingRateAndBandwidth', 0, 2; ...
           'GetParam', 0, 1; 'GetParam', 1, 0; 'GetParam', 1, 2; 'GetParam', 2, 1};
  sl_current('m/RX');
  for k = 1:size(cases, 1)
    name = cases{k, 1};
    args = [{name}, repmat({'firmware'}, 1, cases{k, 3})];
    check_error('orvane_setup', ...
                sprintf("OrvaneSetupMexFcn::%s: Wrong number of input or output parameters.\n", name), ...
                @() orvane_setup(args{:}), sprintf('%s nlhs %d extra %d', name, cases{k, 2}, cases{k, 3}), ...
                cases{k, 2});
  end
  counts = sl_counts();
  check_equal(counts.get_param, 0, 'get_param calls: the arity is checked before anything else');
end

function without_current_block_the_wrappers_report_it()
  bdroot_text = ["Error while fetching the name of the current system (bdroot). This function " ...
                 "can only be used from within a Simulink Callback Function.\n"];
  for sub = {'BoardInfo', 'BoardAndSubdeviceInfo', 'SamplingRateAndBandwidth'}
    check_error('orvane_setup', bdroot_text, @() orvane_setup(sub{1}), sub{1});
  end
  check_error('orvane_setup', bdroot_text, @() orvane_setup('GetParam', 'firmware'), 'GetParam', 1);
end

function missing_gcb_is_reported_when_bdroot_still_answers()
  sl_current('m/RX');
  sl_hook('gcb', 'no block');
  check_error('orvane_setup', ["Error while fetching the name of the current block. This function " ...
                               "can only be used from within a Simulink Callback Function.\n"], ...
              @() orvane_setup('SamplingRateAndBandwidth'));
end
