% orvane_console in Octave: its argument rules, a second call that creates nothing, the verbose
% listeners, and the radio library's output reaching Octave's command window. In octave-cli the
% command window is the process's standard output itself (mexPrintf writes to descriptor 1), so
% what the console prints must reach the terminal once and never come back through the pipe.
function tests = test_console()
  tests = {@arguments_are_checked_before_anything_is_redirected, ...
           @first_call_redirects_both_streams_and_returns_true, ...
           @second_call_creates_nothing_prints_nothing_and_returns_true, ...
           @listeners_print_their_notices_only_when_started_verbose, ...
           @radio_library_output_reaches_the_command_window, ...
           @bytes_written_to_the_streams_arrive_unchanged, ...
           @output_reaches_the_terminal_once_and_does_not_come_back, ...
           @teardown_hands_a_terminal_session_its_output_back, ...
           @clearing_when_never_run_does_nothing};
end

% Leaves the console loaded and torn down: both standard streams back on what they were before the
% redirection, no listener.
function teardown()
  orvane_console();
  evalc('clear orvane_console');
end

function arguments_are_checked_before_anything_is_redirected()
  teardown();
  param = "Param 1 must be of type 'double' or 'logical'.\n";
  cases = {{1, 2}, "Wrong number of arguments.\n", 'two arguments'; ...
           {'1'}, param, 'char'; {{1}}, param, 'cell'; {[true false]}, param, 'two logicals'; ...
           {int32(1)}, param, 'int32'; {single(1)}, param, 'single'};
  threads = thread_count();
  streams = {stream_target(1), stream_target(2)};
  for k = 1:size(cases, 1)
    args = cases{k, 1};
    check_error('orvane_console', cases{k, 2}, @() orvane_console(args{:}), cases{k, 3});
    check_equal({stream_target(1), stream_target(2)}, streams, ...
                [cases{k, 3} ': the streams stay where they are']);
    check_equal(thread_count(), threads, [cases{k, 3} ': threads']);
  end
end

function first_call_redirects_both_streams_and_returns_true()
  teardown();
  threads = thread_count();
  before = {stream_target(1), stream_target(2)};
  ok = orvane_console();
  check_equal(ok, true, 'result');
  check_true(strncmp(stream_target(1), 'pipe:', 5) && strncmp(stream_target(2), 'pipe:', 5), ...
             'both streams in pipes');
  check_true(~any(strcmp({stream_target(1), stream_target(2)}, before)), 'pipes of its own');
  check_true(~strcmp(stream_target(1), stream_target(2)), 'one pipe per stream');
  check_equal(thread_count(), threads + 2, 'one listener per stream');
end

function second_call_creates_nothing_prints_nothing_and_returns_true()
  orvane_console();
  out = stream_target(1);
  err = stream_target(2);
  threads = thread_count();
  for k = 1:3
    printed = evalc('ok = orvane_console();');
    check_equal(ok, true, 'result');
    check_equal(printed, '', 'printed');
    check_equal({stream_target(1), stream_target(2)}, {out, err}, 'pipes');
    check_equal(thread_count(), threads, 'threads');
  end
  % Without a requested result the call gives none (Octave sets no ans).
  clear ans
  orvane_console();
  check_true(~exist('ans', 'var'), 'no ans');
end

function listeners_print_their_notices_only_when_started_verbose()
  cases = {{}, false, 'no argument'; {0}, false, '0'; {false}, false, 'false'; ...
           {1}, true, '1'; {true}, true, 'true'; {NaN}, true, 'NaN'; {[]}, false, 'empty'; ...
           {[0 1]}, false, 'first element 0'; {[2 0]}, true, 'first element 2'};
  pid = getpid();
  for k = 1:size(cases, 1)
    teardown();
    args = cases{k, 1};
    printed = evalc('ok = orvane_console(args{:});');
    check_equal(ok, true, [cases{k, 3} ': result']);
    printed = [printed evalc('clear orvane_console')];
    for stream = 0:1
      name = sprintf('matlab_%d_%d', stream, pid);
      received = regexp(printed, ['Received connection on named pipe ' name ' \((\d+)\)\.\n'], 'tokens');
      closed = regexp(printed, ['Closed named pipe ' name ' \((\d+)\)\.\n'], 'tokens');
      what = sprintf('%s, stream %d', cases{k, 3}, stream);
      check_equal([numel(received), numel(closed)], double(cases{k, 2}) * [1 1], [what ': notices']);
      if cases{k, 2}
        check_equal(received{1}, closed{1}, [what ': the same pipe']);
        check_true(strfind(printed, ['Received connection on named pipe ' name]) < ...
                   strfind(printed, ['Closed named pipe ' name]), [what ': order']);
      end
    end
    rest = regexprep(printed, '(Received connection on|Closed) named pipe matlab_[01]_\d+ \(\d+\)\.\n', '');
    check_equal(rest, '', [cases{k, 3} ': nothing else printed']);
  end
end

function radio_library_output_reaches_the_command_window()
  % With USRP_VERBOSE the radio library reports on standard error which images it loaded, once
  % per opening; BoardInfo opens radio 0 three times (serial number, then both directions).
  teardown();
  orvane_console();
  setenv('USRP_VERBOSE', '1');
  sl_current('m/Config');
  printed = evalc('orvane_setup(''BoardInfo'')');
  unsetenv('USRP_VERBOSE');
  printed = [printed evalc('clear orvane_console')];
  check_equal(count_of(printed, 'usrp: firmware '), 3, ['firmware lines in: ' printed]);
  check_equal(count_of(printed, 'usrp: fpga '), 3, ['fpga lines in: ' printed]);
  check_equal(sl_field('m/Config', 'serial_number'), "S/N: 4f3a0b12.\n", 'serial_number');
end

function bytes_written_to_the_streams_arrive_unchanged()
  % Written through Octave's own stdout and stderr streams (descriptors 1 and 2), handed over at
  % the teardown, which waits for both listeners. Octave's mexPrintf formats into a C string, so a
  % NUL byte cannot reach its command window: the console prints it ("%c" of 0) and Octave drops it.
  cases = {2, 'u', 'u'; 2, 'uO', 'uO'; 1, 'x', 'x'; ...
           1, "100% %s %d %%\n", "100% %s %d %%\n"; ...
           1, ["a" char(0) "b" char(0) char(0) "c"], 'abc'; 2, char(0), ''; ...
           2, "\r\n\t\\n\x7f", "\r\n\t\\n\x7f"; 2, char([128 255 195 169]), char([128 255 195 169]); ...
           1, "line 1\nline 2\nline 3 without end", "line 1\nline 2\nline 3 without end"};
  for k = 1:size(cases, 1)
    orvane_console();
    evalc('orvane_console();');  % what was queued before
    fputs(cases{k, 1}, cases{k, 2});
    fflush(cases{k, 1});
    printed = evalc('clear orvane_console');
    check_equal(double(printed), double(cases{k, 3}), sprintf('case %d (descriptor %d)', k, cases{k, 1}));
  end
end

% Runs commands in a new octave-cli with the suite's paths and radios, its standard output and
% error going to a file as a terminal would show them; output is what the file holds at the end.
function [status, output] = octave_child(commands)
  here = fileparts(fileparts(mfilename('fullpath')));
  terminal = [tempname() '.txt'];
  setup = sprintf(['addpath(''%s'', ''%s'', ''%s''); setenv(''ORVANE_USRP_CONFIG'', ''%s''); ' ...
                   'terminal = ''%s''; ' ...
                   'sl_reset(); sl_model(''m''); sl_block(''m'', ''Config'', ''orvane_setup''); '], ...
                  orvane_mex_dir(), fullfile(here, 'support'), fullfile(here, 'simulink'), ...
                  fullfile(here, 'radios.yaml'), terminal);
  command = sprintf('"%s" --norc --no-history --no-gui --quiet --no-window-system --eval "%s" >%s 2>&1 </dev/null', ...
                    getenv('ORVANE_OCTAVE_CLI'), [setup commands], terminal);
  status = system(command);
  output = fileread(terminal);
  delete(terminal);
  output = regexprep(output, 'error: ignoring const execution_exception& while preparing to exit\n', '');
end

function output_reaches_the_terminal_once_and_does_not_come_back()
  % Without evalc, in a terminal session: the console prints onto the terminal's descriptor while
  % it hands bytes over, so what it prints never goes back into the pipes. The child calls the
  % console until its terminal shows the radio library's three openings (the listener reads at
  % its own pace), then five times more, and reports what its terminal holds.
  [status, output] = octave_child(['orvane_console(); disp(''marker''); ' ...
                                   'setenv(''USRP_VERBOSE'', ''1''); sl_current(''m/Config''); ' ...
                                   'orvane_setup(''BoardInfo''); ' ...
                                   'shown = @() numel(strfind(fileread(terminal), ''usrp: fpga '')); ' ...
                                   'deadline = time() + 60; ' ...
                                   'while shown() < 3 && time() < deadline, orvane_console(); pause(0.01); end; ' ...
                                   'for k = 1:5, orvane_console(); end; ' ...
                                   'final = fileread(terminal); ' ...
                                   'orvane_console(); printf(''lines=%d\\n'', numel(strfind(final, ''usrp: fpga ''))); ' ...
                                   'while numel(strfind(fileread(terminal), ''lines='')) == 0 && time() < deadline, orvane_console(); pause(0.01); end']);
  check_equal(status, 0, ['exit status; output: ' output]);
  check_equal(count_of(output, 'usrp: firmware '), 3, ['firmware lines in: ' output]);
  check_equal(count_of(output, 'usrp: fpga '), 3, ['fpga lines in: ' output]);
  check_equal(count_of(output, "marker\n"), 1, ['marker in: ' output]);
  check_equal(count_of(output, "lines=3\n"), 1, ['the count the child saw in: ' output]);
end

function teardown_hands_a_terminal_session_its_output_back()
  % Octave's command window is the process's standard output: the teardown points that stream
  % back at the terminal, so what Octave prints after it reaches the terminal directly, and after
  % the next call through the console again, each line once.
  [status, output] = octave_child(['orvane_console(); disp(''before''); orvane_console(); ' ...
                                   'deadline = time() + 60; ' ...
                                   'while isempty(strfind(fileread(terminal), ''before'')) && time() < deadline, orvane_console(); pause(0.01); end; ' ...
                                   'clear orvane_console; disp(''after clear''); ' ...
                                   'orvane_console(); disp(''after the next call''); ' ...
                                   'while isempty(strfind(fileread(terminal), ''after the next call'')) && time() < deadline, orvane_console(); pause(0.01); end']);
  check_equal(status, 0, ['exit status; output: ' output]);
  check_equal(output, "before\nafter clear\nafter the next call\n", 'terminal');
end

function clearing_when_never_run_does_nothing()
  % A refused call loads the module without redirecting; clearing it then leaves both streams
  % as they were, and Octave's output after it still reaches the terminal.
  [status, output] = octave_child(['before = {readlink(''/proc/self/fd/1''), readlink(''/proc/self/fd/2'')}; ' ...
                                   'try, orvane_console(''x''); catch, end; clear orvane_console; ' ...
                                   'after = {readlink(''/proc/self/fd/1''), readlink(''/proc/self/fd/2'')}; ' ...
                                   'printf(''same=%d\n'', isequal(before, after))']);
  check_equal(status, 0, ['exit status; output: ' output]);
  check_equal(output, "same=1\n", 'output');
end
