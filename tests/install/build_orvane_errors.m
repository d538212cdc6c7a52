% build_orvane's errors for what is missing or wrong, as a user meets them: each case runs
% build_orvane from the sources in SOURCE with its options (and environment), and checks that it
% fails with a message naming what to do, before it has touched the toolbox folder. OLD_ABI is
% the prefix of a libusrp built with the old std::string ABI of libstdc++. Prints a line per case
% and "N passed, N failed"; exits Octave with status 1 when a case failed.
function build_orvane_errors(source, old_abi)
  addpath(source);
  output = tempname();
  % A libusrp whose headers need a libusb that is not there.
  broken = tempname();
  mkdir(fullfile(broken, 'include', 'usrp'));
  handle = fopen(fullfile(broken, 'include', 'usrp', 'usrp_standard.h'), 'w');
  fprintf(handle, '#include <orvane_no_such_libusb.h>\n');
  fclose(handle);
  % options; environment (name, value); a piece of the message
  cases = {
    {'radio', 'sdr'}, {}, ...
        'build_orvane: ''radio'' is ''libusrp'', ''simulated'' or ''uhd'', not ''sdr'''
    {'radio', 'uhd'}, {'PKG_CONFIG_LIBDIR', tempname()}, 'pkg-config does not know UHD'
    {'radio'}, {}, 'build_orvane: options come as name and value pairs'
    {'colour', 'red'}, {}, 'build_orvane: unknown option ''colour'''
    {}, {'PKG_CONFIG_LIBDIR', tempname()}, ...
        ['libusrp was not found (pkg-config has no module usrp). Install libusrp, the USRP1 ' ...
         'library of GNU Radio 3.2 or 3.3']
    {}, {'PKG_CONFIG_LIBDIR', tempname()}, 'build_orvane(''libusrp'', ''/opt/gnuradio'')'
    {'libusrp', '/nonexistent/gnuradio'}, {}, ...
        'libusrp was not found in /nonexistent/gnuradio (no include/usrp/usrp_standard.h there)'
    {'libusrp', broken}, {}, ...
        ['libusrp''s headers (from ' broken ') do not compile; they need the libusb ' ...
         'development headers (Debian/Ubuntu: libusb-dev)']
    {'libusrp', old_abi}, {}, ...
        ['libusrp (from ' old_abi ') was built with the old C++ string ABI of libstdc++ ' ...
         '(_GLIBCXX_USE_CXX11_ABI=0, as GCC before 5 built every library), while ']
    {'libusrp', old_abi}, {}, ...
        ['compiles for the C++11 ABI (_GLIBCXX_USE_CXX11_ABI=1, GCC''s default): the modules ' ...
         'would build and then fail to load (undefined symbol _ZN7db_base4nameB5cxx11Ev, ' ...
         'db_base::name). Rebuild libusrp with this compiler and its default ABI']
    {'radio', 'simulated'}, {'CXX', '/nonexistent/g++'}, ...
        'the C++ compiler ''/nonexistent/g++'' does not run. Install it'
  };
  passed = 0;
  failed = 0;
  for k = 1:rows(cases)
    [options, environment, expected] = cases{k, :};
    saved = {};
    for e = 1:2:numel(environment)
      saved(end + 1, :) = {environment{e}, getenv(environment{e})};
      setenv(environment{e}, environment{e + 1});
    end
    message = '';
    try
      build_orvane(options{:}, 'output', output);
    catch err
      message = err.message;
    end
    for e = 1:rows(saved)
      if isempty(saved{e, 2})
        unsetenv(saved{e, 1});
      else
        setenv(saved{e, 1}, saved{e, 2});
      end
    end
    name = sprintf('case %d (%s)', k, strjoin(options, ', '));
    if isempty(strfind(message, expected))
      failed = failed + 1;
      printf('FAILED %s: got "%s", expected it to hold "%s"\n', name, message, expected);
    elseif exist(output, 'dir')
      failed = failed + 1;
      printf('FAILED %s: the toolbox folder was made before the error\n', name);
    else
      passed = passed + 1;
      printf('ok     %s\n', name);
    end
  end
  confirm_recursive_rmdir(false, 'local');
  rmdir(broken, 's');
  printf('%d passed, %d failed\n', passed, failed);
  if failed > 0
    exit(1);
  end
end
