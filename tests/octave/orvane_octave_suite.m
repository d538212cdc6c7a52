% The Octave suite: loads the deliverables built against Octave's MEX API from mex_dir and runs
% every test of cases/test_*.m through the real interpreter. Results go to the report file, one
% line per failure and a last line "N passed, N failed" (after "N skipped ..." when cases that
% compare with the emulated Simulink's programs ran without them, see orvane_tool): once orvane_console has redirected the
% process's standard streams, Octave's own output reaches the terminal through the redirection
% (and directly again after a teardown has handed the streams back).
function orvane_octave_suite(mex_dir, report)
  here = fileparts(mfilename('fullpath'));
  addpath(mex_dir, fullfile(here, 'support'), fullfile(here, 'simulink'), fullfile(here, 'cases'), ...
          fullfile(here, '..', '..', 'library'), fullfile(here, '..', '..', 'toolbox'));
  % matlab/ holds MATLAB's verLessThan answering for the Simulink release of the stand-ins; it
  % shadows Octave's own, which Octave warns about.
  warning('off', 'Octave:shadowed-function');
  addpath(fullfile(here, 'matlab'));
  global ORVANE_OCTAVE_MEX_DIR
  ORVANE_OCTAVE_MEX_DIR = mex_dir;
  % The radio library reads this at its first use, which is the first radio opened below.
  setenv('ORVANE_USRP_CONFIG', fullfile(here, 'radios.yaml'));
  unsetenv('USRP_VERBOSE');

  % Opened once, before any test redirects or hands back the standard streams (Octave numbers its
  % streams by descriptor).
  report = fopen(report, 'a');
  only = getenv('ORVANE_OCTAVE_ONLY');  % a file name stem, to run one file while working on it
  files = dir(fullfile(here, 'cases', 'test_*.m'));
  passed = 0;
  failed = 0;
  skipped = 0;
  % The cases that compare with orvane-sim and the mask probe need their paths (CTest passes
  % both). Run by hand on modules built without CMake (build_orvane.m), with neither set, those
  % cases are skipped and counted; with either set, a missing one is a failure.
  may_skip = isempty(getenv('ORVANE_SIM_BINARY')) && isempty(getenv('ORVANE_MASK_PROBE'));
  for f = 1:numel(files)
    [~, file] = fileparts(files(f).name);
    if ~isempty(only) && ~strcmp(only, file)
      continue;
    end
    try
      tests = feval(file);
    catch err
      failed = failed + 1;
      note(report, ['FAILED ' file ': ' err.message]);
      continue;
    end
    for t = 1:numel(tests)
      name = [file '.' func2str(tests{t})];
      fresh_model();
      try
        tests{t}();
        passed = passed + 1;
        note(report, ['ok     ' name]);
      catch err
        if may_skip && strcmp(err.identifier, 'orvane:tool')
          skipped = skipped + 1;
          note(report, ['skip   ' name ': ' err.message]);
          continue;
        end
        failed = failed + 1;
        where = '';
        for s = 1:numel(err.stack)
          if strncmp(err.stack(s).name, 'check_', 6) || strcmp(err.stack(s).name, 'shown')
            continue;
          end
          where = sprintf(' (%s line %d)', err.stack(s).name, err.stack(s).line);
          break;
        end
        note(report, ['FAILED ' name where ': ' err.message]);
      end
    end
  end
  if skipped > 0
    note(report, sprintf(['%d skipped: they compare with orvane-sim and the mask probe of a ' ...
                          'CMake build; set ORVANE_SIM_BINARY and ORVANE_MASK_PROBE to run them'], ...
                         skipped));
  end
  note(report, sprintf('%d passed, %d failed', passed, failed));
  fclose(report);
end

% The model every test starts from: model m with a configuration block, a receiver and a
% transmitter, all on radio 0, and no current block.
function fresh_model()
  sl_reset();
  sl_model('m');
  sl_block('m', 'Config', 'orvane_setup');
  sl_block('m', 'RX', 'orvane_rx');
  sl_block('m', 'TX', 'orvane_tx');
  sl_current('');
  unsetenv('USRP_VERBOSE');
  % A test that ended with a console teardown left the standard streams as they were before the
  % redirection: give the next one redirected streams again, as any orvane_* call would (a call
  % while they are redirected changes nothing).
  orvane_console();
end

function note(report, line)
  fprintf(report, '%s\n', line);
  fflush(report);
end
