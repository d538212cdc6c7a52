% orvane_check in a fresh octave-cli each (the radio library reads its radios once per process),
% on a copy of the suite's toolbox layout: orvane_check.m beside mex/ and firmware/, the radio
% library beside the modules. Each case breaks the copy in one way and reads the report.
function tests = test_check()
  tests = {@healthy_install_reports_every_part_ok, ...
           @removed_radio_library_is_named_for_each_module_that_needs_it, ...
           @copies_on_the_path_say_which_shadows_which, ...
           @missing_image_is_named_with_its_folder, ...
           @no_radio_attached_gives_the_hint, ...
           @module_for_another_host_is_recognised_by_its_header, ...
           @the_modules_answer_what_the_check_asks};
end

function healthy_install_reports_every_part_ok()
  toolbox = toolbox_copy();
  cleanup = onCleanup(@() remove(toolbox));
  lines = run_check(toolbox, {}, {}, '');
  check_equal(problems(lines), {}, 'problem lines');
  for name = {'orvane_rx', 'orvane_tx', 'orvane_setup', 'orvane_console'}
    check_line(lines, ['OK       ' name{1} ': ' fullfile(toolbox, 'mex', [name{1} '.mex'])]);
    check_line(lines, ['OK       ' name{1} ': loads']);
  end
  check_line(lines, ['OK       toolbox: ' toolbox ' (Linux x86-64, modules .mex)']);
  check_true(any(strncmp(lines, ['OK       radio library (as orvane_setup tells): the ' ...
                                 'simulated USRP1 of orvane '], 70)), 'radio library line');
  check_line(lines, ['OK       images: USRP_PATH is ' fullfile(toolbox, 'mex', '..', 'firmware')]);
  for revision = {'rev2', 'rev4'}
    check_line(lines, ['OK       images: ' revision{1} ': std.ihx, std_2rxhb_2tx.rbf, ' ...
                       'std_4rx_0tx.rbf']);
  end
  check_line(lines, ['OK       radios: 2 attached (the radio library''s line about usrp[2] ' ...
                     'above ends the search)']);
  check_line(lines, ['OK       radios: USRP 0: S/N 4f3a0b12; RX A: Basic Rx, RX B: Flex 2400 ' ...
                     'Rx; TX A: Basic Tx, TX B: Flex 2400 Tx.']);
  check_line(lines, ['OK       radios: USRP 1: S/N AB12; RX A: LF Rx, RX B: WBX NG RX; TX A: ' ...
                     'Basic Tx, TX B: Flex 2400 Tx.']);
end

function removed_radio_library_is_named_for_each_module_that_needs_it()
  toolbox = toolbox_copy();
  cleanup = onCleanup(@() remove(toolbox));
  delete(fullfile(toolbox, 'mex', 'liborvane_usrp.so'));
  lines = run_check(toolbox, {}, {}, '');
  for name = {'orvane_rx', 'orvane_tx', 'orvane_setup'}
    check_line(lines, ['PROBLEM  ' name{1} ': does not load: it needs liborvane_usrp.so, the ' ...
                       'radio library of this toolbox, which belongs beside the modules in ' ...
                       fullfile(toolbox, 'mex') ' and is not there (or not loadable): ' ...
                       'reinstall the toolbox, or build it again with build_orvane']);
  end
  % The console links no radio library.
  check_line(lines, 'OK       orvane_console: loads');
  check_line(lines, ['PROBLEM  radio library, images and radios: not checked, orvane_setup ' ...
                     'does not load (see above)']);
  check_equal(numel(problems(lines)), 4, 'problem lines');
end

function copies_on_the_path_say_which_shadows_which()
  toolbox = toolbox_copy();
  cleanup = onCleanup(@() remove(toolbox));
  later = fullfile(toolbox, 'later');
  earlier = fullfile(toolbox, 'earlier');
  mkdir(later);
  mkdir(earlier);
  copyfile(fullfile(toolbox, 'mex', 'orvane_tx.mex'), later);
  copyfile(fullfile(toolbox, 'mex', 'orvane_console.mex'), earlier);
  lines = run_check(toolbox, {earlier}, {later}, '');
  own_tx = fullfile(toolbox, 'mex', 'orvane_tx.mex');
  own_console = fullfile(toolbox, 'mex', 'orvane_console.mex');
  other_console = fullfile(earlier, 'orvane_console.mex');
  check_line(lines, ['OK       orvane_tx: ' own_tx]);
  check_line(lines, ['PROBLEM  orvane_tx: another copy, ' fullfile(later, 'orvane_tx.mex') ...
                     ', is shadowed by ' own_tx ': remove its folder from the path (rmpath(''' ...
                     later ''')) so that a change of the path or folder cannot switch to it']);
  check_line(lines, ['PROBLEM  orvane_console: the copy in use is ' other_console ', not this ' ...
                     'toolbox''s (' own_console '): remove its folder from the path (rmpath(''' ...
                     earlier ''')), or use that toolbox''s orvane_check']);
  check_line(lines, ['PROBLEM  orvane_console: another copy, ' own_console ', is shadowed by ' ...
                     other_console ': remove its folder from the path (rmpath(''' ...
                     fullfile(toolbox, 'mex') ''')) so that a change of the path or folder ' ...
                     'cannot switch to it']);
  check_equal(numel(problems(lines)), 3, 'problem lines');
end

function missing_image_is_named_with_its_folder()
  toolbox = toolbox_copy();
  cleanup = onCleanup(@() remove(toolbox));
  delete(fullfile(toolbox, 'firmware', 'rev4', 'std_4rx_0tx.rbf'));
  lines = run_check(toolbox, {}, {}, '');
  missing = fullfile(toolbox, 'mex', '..', 'firmware', 'rev4', 'std_4rx_0tx.rbf');
  check_equal(problems(lines), ...
              {['PROBLEM  images: ' missing ' is missing: a block that asks for ' ...
                'std_4rx_0tx.rbf cannot open a radio of board revision 4; copy it there from ' ...
                'libusrp''s <prefix>/share/usrp/rev4 (or reinstall the toolbox)']}, 'problem lines');
  check_line(lines, 'OK       images: rev2: std.ihx, std_2rxhb_2tx.rbf, std_4rx_0tx.rbf');
  check_true(~any(strncmp(lines, 'OK       images: rev4', 21)), 'no OK line for rev4');
end

function no_radio_attached_gives_the_hint()
  toolbox = toolbox_copy();
  cleanup = onCleanup(@() remove(toolbox));
  config = fullfile(toolbox, 'no_radios.yaml');
  write_file(config, sprintf('radios: []\n'));
  [lines, output] = run_check(toolbox, {}, {}, config);
  check_equal(problems(lines), ...
              {['PROBLEM  radios: none found (the radio library''s line about usrp[0] above): ' ...
                'the simulated radios come from the file that ORVANE_USRP_CONFIG names, read ' ...
                'once per session: check that file''s radios list']}, 'problem lines');
  check_true(~isempty(strfind(output, 'usrp: failed to find usrp[0]')), ...
             'the radio library''s own line');
end

function module_for_another_host_is_recognised_by_its_header()
  % Headers in place of the receiver: a PE file for x86-64 Windows (MZ, the offset of "PE\0\0"
  % at 0x3c, then the machine 0x8664), and a 32-bit ELF shared object for x86 (class 1, little
  % endian, type 3, machine 3).
  pe = zeros(1, 512, 'uint8');
  pe(1:2) = uint8('MZ');
  pe(61) = 128;
  pe(129:134) = uint8([80 69 0 0 100 134]);
  elf = zeros(1, 512, 'uint8');
  elf(1:7) = uint8([127 69 76 70 1 1 1]);
  elf(17:19) = uint8([3 0 3]);
  cases = {pe, 'Windows x86-64'; elf, 'Linux x86'};
  for c = 1:size(cases, 1)
    toolbox = toolbox_copy();
    cleanup = onCleanup(@() remove(toolbox));
    receiver = fullfile(toolbox, 'mex', 'orvane_rx.mex');
    f = fopen(receiver, 'w');
    fwrite(f, cases{c, 1}, 'uint8');
    fclose(f);
    lines = run_check(toolbox, {}, {}, '');
    check_equal(problems(lines), ...
                {['PROBLEM  orvane_rx: does not load: ' receiver ' was built for another host (' ...
                  cases{c, 2} '), this is Linux x86-64: build the modules here with ' ...
                  'build_orvane, or install the package for this host']}, cases{c, 2});
    clear cleanup;
  end
end

% The queries the check makes, in this process: what the build knows, no block concerned.
function the_modules_answer_what_the_check_asks()
  text = orvane_setup('RadioLibrary');
  check_true(ischar(text) && strncmp(text, 'the simulated USRP1 of orvane ', 30), text);
  check_equal(orvane_setup('ImageNames'), {'std.ihx', 'std_2rxhb_2tx.rbf', 'std_4rx_0tx.rbf'}, ...
              'ImageNames');
  radios = orvane_setup('AttachedRadios');
  check_equal(size(radios), [2, 1], 'radios');
  check_equal({radios.serial_number}, {'4f3a0b12', 'AB12'}, 'serial numbers');
  check_equal([radios.number], [0, 1], 'numbers');
  check_equal(radios(2).daughterboards_rx, 'RX A: LF Rx, RX B: WBX NG RX, ', 'daughterboards');
  % One result, the name alone: anything else is refused as the other sub-functions refuse it.
  for name = {'RadioLibrary', 'ImageNames', 'AttachedRadios'}
    text = ['OrvaneSetupMexFcn::' name{1} ': Wrong number of input or output parameters.' ...
            sprintf('\n')];
    check_error('orvane_setup', text, @() orvane_setup(name{1}), [name{1} ' without a result']);
    check_error('orvane_setup', text, @() orvane_setup(name{1}, 'extra'), ...
                [name{1} ' with an argument'], 1);
  end
end

% --- helpers ---------------------------------------------------------------------------------

% A copy of the suite's layout: the folder that holds the MEX folder holds orvane_check.m and
% firmware/ too.
function folder = toolbox_copy()
  mex_dir = orvane_mex_dir();
  root = fileparts(mex_dir);
  folder = tempname();
  mkdir(folder);
  copyfile(fullfile(root, 'orvane_check.m'), folder);
  copyfile(mex_dir, fullfile(folder, 'mex'));
  copyfile(fullfile(root, 'firmware'), fullfile(folder, 'firmware'));
end

function remove(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

% Runs orvane_check in a new octave-cli with BEFORE, the toolbox and its mex/, then AFTER on the
% path, and the simulated radios of CONFIG (the suite's when empty). Returns the report's lines
% and everything the process printed.
function [lines, output] = run_check(toolbox, before, after, config)
  if isempty(config)
    config = getenv('ORVANE_USRP_CONFIG');
  end
  driver = fullfile(toolbox, 'driver');
  mkdir(driver);
  report = fullfile(driver, 'report.txt');
  folders = [before, {toolbox, fullfile(toolbox, 'mex')}, after];
  quoted = cellfun(@(f) ['''' f ''''], folders, 'UniformOutput', false);
  script = fullfile(driver, 'drive.m');
  write_file(script, sprintf(['addpath(%s);\nlines = orvane_check();\nf = fopen(''%s'', ''w'');\n' ...
                              'fprintf(f, ''%%s\\n'', lines{:});\nfclose(f);\n'], ...
                             strjoin(quoted, ', '), report));
  octave = getenv('ORVANE_OCTAVE_CLI');
  if isempty(octave)
    octave = 'octave-cli';
  end
  log = fullfile(driver, 'output.txt');
  command = sprintf(['cd ''%s'' && env -u USRP_PATH ORVANE_USRP_CONFIG=''%s'' ''%s'' --norc ' ...
                     '--no-history --no-gui --quiet --no-window-system ''%s'' </dev/null >''%s'' 2>&1'], ...
                    driver, config, octave, script, log);
  status = system(command);
  output = fileread(log);
  check_true(status == 0 && exist(report, 'file') == 2, ...
             sprintf('orvane_check ran (status %d): %s', status, output));
  lines = strsplit(fileread(report), "\n");
  lines = lines(~cellfun('isempty', lines));
  lines = lines(:)';
  remove(driver);
end

function found = problems(lines)
  found = lines(strncmp(lines, 'PROBLEM', 7));
  if isempty(found)
    found = {};
  end
end

function check_line(lines, line)
  check_true(any(strcmp(lines, line)), sprintf('no line "%s" in:\n%s', line, strjoin(lines, "\n")));
end
