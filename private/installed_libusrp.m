% The installed libusrp: its compile and link flags, its library folder and its images.
function radio = installed_libusrp(root, compiler, boost, options, work)
  radio = struct('kind', 'libusrp', 'cflags', {{}}, 'libs', {{}}, 'rpath', {{}}, ...
                 'images', '', 'library_file', '', 'sources', {{}}, 'described', '', ...
                 'version', '');
  data = '';
  if ~isempty(options.libusrp)
    prefix = options.libusrp;
    libdir = fullfile(prefix, 'lib');
    if exist(fullfile(prefix, 'lib64'), 'dir') == 7 && isempty(dir(fullfile(libdir, 'libusrp*')))
      libdir = fullfile(prefix, 'lib64');
    end
    include = fullfile(prefix, 'include');
    radio.cflags = {['-I' include]};
    radio.libs = {['-L' libdir], '-lusrp'};
    radio.rpath = {libdir};
    data = fullfile(prefix, 'share', 'usrp');
    where = prefix;
    radio.version = version_in_pc_file(fullfile(libdir, 'pkgconfig', 'usrp.pc'));
  elseif pkg_config_has('usrp')
    radio.cflags = pkg_config('--cflags', 'usrp');
    radio.libs = pkg_config('--libs', 'usrp');
    libdir = char(pkg_config('--variable=libdir', 'usrp'));
    if ~isempty(libdir) && ~any(strcmp(libdir, {'/usr/lib', '/usr/lib64', '/usr/local/lib'}))
      radio.rpath = {libdir};
    end
    data = fullfile(char(pkg_config('--variable=prefix', 'usrp')), 'share', 'usrp');
    where = 'pkg-config module usrp';
    radio.version = char(pkg_config('--modversion', 'usrp'));
  else
    error('build_orvane:libusrp', ['build_orvane: libusrp was not found (pkg-config has no ' ...
          'module usrp). Install libusrp, the USRP1 library of GNU Radio 3.2 or 3.3 (its ' ...
          'usrp component, with pkg-config), or name its prefix: build_orvane(''libusrp'', ' ...
          '''/opt/gnuradio''); or build with the simulated radio: build_orvane(''radio'', ' ...
          '''simulated'')']);
  end
  % A failed open lists the folders libusrp looks in for its images, its data folder among them
  % (build_modules writes it into a header that the connections include).
  radio.data_dir = data;
  % GNU Radio 3.2 installed the headers without their usrp/ folder: a folder of forwarding
  % headers lets the sources include <usrp/...> either way.
  headers = include_folders(radio.cflags);
  found = false;
  for k = 1:numel(headers)
    if exist(fullfile(headers{k}, 'usrp', 'usrp_standard.h'), 'file') == 2
      found = true;
    elseif exist(fullfile(headers{k}, 'usrp_standard.h'), 'file') == 2
      forward = fullfile(work, 'usrp-forward');
      make_folder(fullfile(forward, 'usrp'));
      files = dir(fullfile(headers{k}, '*.h'));
      for f = 1:numel(files)
        write_text(fullfile(forward, 'usrp', files(f).name), ...
                   sprintf('#include "%s"\n', fullfile(headers{k}, files(f).name)));
      end
      radio.cflags{end + 1} = ['-I' forward];
      found = true;
    end
  end
  if ~found && (~isempty(options.libusrp) || ~compiler.gnu)
    error('build_orvane:libusrp', ['build_orvane: libusrp was not found in %s (no ' ...
          'include/usrp/usrp_standard.h there). Name the prefix libusrp was installed into, ' ...
          'or build with the simulated radio: build_orvane(''radio'', ''simulated'')'], where);
  end
  if compiler.gnu
    probe = sprintf('#include <usrp/usrp_standard.h>\nint main() { return 0; }\n');
    [ok, output] = compiles(compiler, work, probe, [radio.cflags boost], {});
    if ~ok
      error('build_orvane:libusrp', ['build_orvane: libusrp''s headers (from %s) do not ' ...
            'compile; they need the libusb development headers (Debian/Ubuntu: libusb-dev) ' ...
            'and Boost:\n%s'], where, output);
    end
    check_libusrp_abi(root, compiler, [radio.cflags boost], ...
                      [radio.libs, rpath_flags(radio.rpath)], where, work);
  end
  if exist(fullfile(data, 'rev4'), 'dir') == 7
    radio.images = revision_folders(data);
    radio.described = ['the libusrp installed on the build machine (' where ...
                       ', not in this folder); `firmware/` holds the images of its data folder.'];
  else
    warning('build_orvane:firmware', ['build_orvane: libusrp''s images were not found in ' ...
            '%s; firmware/ stays empty. Copy its rev4/ folder there, or set USRP_PATH'], ...
            fullfile(data, 'rev4'));
    radio.described = ['the libusrp installed on the build machine (' where ', not in this ' ...
                       'folder). Its images were not found, so `firmware/` is empty: copy ' ...
                       'libusrp''s `rev4/` folder (from `<prefix>/share/usrp`) into it.'];
  end
end

% A program that makes a receiver of an absent radio and calls db_base::name links against
% libusrp and runs only when libusrp was built for the compiler's std::string ABI; the modules
% would link all the same and then fail to load (undefined symbol _ZN7db_base4nameB5cxx11Ev).
function check_libusrp_abi(root, compiler, flags, libs, where, work)
  probe = fileread(fullfile(root, 'cmake', 'libusrp_abi_probe.cpp'));
  [ok, output] = compiles(compiler, work, probe, [compiler.abi, flags], libs);
  if ok && ~ispc()
    [status, output] = system([quoted(fullfile(work, 'probe.out')) ' 2>&1']);
    if status ~= 0
      error('build_orvane:libusrp', ['build_orvane: a program linked against libusrp (from ' ...
            '%s) does not run, so the modules would not load either:\n%s'], where, output);
    end
  end
  if ok
    return;
  end
  old = compiles(compiler, work, probe, [{'-D_GLIBCXX_USE_CXX11_ABI=0'}, flags], libs);
  if old || compiles(compiler, work, probe, [{'-D_GLIBCXX_USE_CXX11_ABI=1'}, flags], libs)
    % libusrp's ABI, then the compiler's.
    abis = {'the C++11 string ABI of libstdc++ (_GLIBCXX_USE_CXX11_ABI=1)', ...
            'the old ABI (_GLIBCXX_USE_CXX11_ABI=0)'
            ['the old C++ string ABI of libstdc++ (_GLIBCXX_USE_CXX11_ABI=0, as GCC before 5 ' ...
             'built every library)'], 'the C++11 ABI (_GLIBCXX_USE_CXX11_ABI=1, GCC''s default)'};
    error('build_orvane:libusrp', ['build_orvane: libusrp (from %s) was built with %s, while ' ...
          '%s compiles for %s: the modules would build and then fail to load (undefined ' ...
          'symbol _ZN7db_base4nameB5cxx11Ev, db_base::name). Rebuild libusrp with this ' ...
          'compiler and its default ABI (without -D_GLIBCXX_USE_CXX11_ABI in CXXFLAGS) and ' ...
          'install it again, or name a libusrp built so: build_orvane(''libusrp'', PREFIX)'], ...
          where, abis{old + 1, 1}, compiler.description, abis{old + 1, 2});
  end
  error('build_orvane:libusrp', ['build_orvane: a program does not link against libusrp ' ...
        '(from %s), so the modules would not load either:\n%s'], where, output);
end

function folders = include_folders(flags)
  folders = {'/usr/include', '/usr/local/include'};
  for k = 1:numel(flags)
    if strncmp(flags{k}, '-I', 2)
      folders{end + 1} = flags{k}(3:end); %#ok<AGROW>
    end
  end
end

% The Version line of a pkg-config file, or '' where there is none.
function version = version_in_pc_file(file)
  version = '';
  if exist(file, 'file') == 2
    found = regexp(fileread(file), '(^|\n)Version:\s*(\S+)', 'tokens', 'once');
    if ~isempty(found)
      version = found{2};
    end
  end
end
