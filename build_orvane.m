function varargout = build_orvane(varargin)
%BUILD_ORVANE Builds the orvane blocks with this MATLAB's own mex into a toolbox folder.
%   BUILD_ORVANE builds the four MEX modules orvane_rx, orvane_tx, orvane_setup and
%   orvane_console against the libusrp installed on this machine (found with pkg-config) into
%   the folder build/orvane of the source folder:
%
%     mex/        the four modules
%     firmware/   the USRP1 images of libusrp's data folder (<prefix>/share/usrp/rev4)
%     library/    the block library (build_orvane_library, slblocks, the dialogs' code)
%     README.md   what to do next
%
%   Before it builds, a small program is linked against libusrp and run: a libusrp built for
%   the other C++ string ABI of libstdc++ (GCC before 5, or -D_GLIBCXX_USE_CXX11_ABI=0), whose
%   modules would build and never load, is refused with what to do.
%
%   BUILD_ORVANE('radio', 'simulated') first builds the simulated USRP1, a radio library with
%   libusrp's API over radios that exist only in MATLAB's process (it needs the yaml-cpp
%   library), puts it into mex/ and builds the modules against it, so that the blocks run
%   without a radio. The environment variable ORVANE_USRP_CONFIG names the radios it simulates
%   (see the README). BUILD_ORVANE('radio', 'uhd') builds the layer over UHD instead (Linux; UHD
%   found with pkg-config), the same API over the radios UHD drives; ORVANE_UHD_DEVICES names them.
%
%   Options, as name and value:
%     'radio'     'libusrp' (the default), 'simulated' or 'uhd'
%     'libusrp'   libusrp's prefix, where pkg-config does not know it: build_orvane('libusrp',
%                 '/opt/gnuradio') looks in /opt/gnuradio/include, lib and share/usrp
%     'boost'     a folder holding boost/ (Boost's headers), where the compiler does not find it
%     'yaml-cpp'  yaml-cpp's prefix for the simulated radio, where pkg-config does not know it
%     'output'    the toolbox folder to make, instead of build/orvane in the source folder
%
%   Returns the toolbox folder. Put its mex/ and library/ folders on the path and run
%   build_orvane_library once. The modules build with the C++ compiler that mex is set up for
%   (mex -setup C++); under GNU Octave, with mkoctfile's, for Octave's MEX interface.

  options = parse_options(varargin);
  root = fileparts(mfilename('fullpath'));
  host = find_host();
  compiler = find_compiler(host);
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_folder(work));

  boost = find_boost(compiler, options, work);
  if strcmp(options.radio, 'simulated')
    radio = simulated_radio(root, compiler, boost, options, work);
  elseif strcmp(options.radio, 'uhd')
    radio = uhd_radio(root, compiler);
  else
    radio = installed_libusrp(root, compiler, boost, options, work);
  end

  toolbox = options.output;
  if isempty(toolbox)
    toolbox = fullfile(root, 'build', 'orvane');
  end
  mex_dir = fullfile(toolbox, 'mex');
  firmware_dir = fullfile(toolbox, 'firmware');
  % Modules of an earlier build may be loaded; what mex/ and firmware/ held is replaced whole,
  % so that no image or library of another radio stays behind.
  clear('orvane_rx', 'orvane_tx', 'orvane_setup', 'orvane_console');
  remove_folder(mex_dir);
  remove_folder(firmware_dir);
  make_folder(mex_dir);
  make_folder(firmware_dir);

  started = tic;
  radio = place_radio_library(radio, compiler, mex_dir, work);
  build_modules(root, host, compiler, boost, radio, mex_dir, work);
  copy_runtime_dlls(compiler, mex_dir);
  % One folder per hardware revision of the board (rev2, rev4), as the radio library has them.
  for k = 1:numel(radio.images)
    [~, revision] = fileparts(radio.images{k});
    copy_tree(radio.images{k}, fullfile(firmware_dir, revision), {});
  end
  if exist(fullfile(root, 'library'), 'dir') == 7
    copy_tree(fullfile(root, 'library'), fullfile(toolbox, 'library'), {'.m', 'README.md'});
  end
  write_readme(root, toolbox, host, radio);
  fprintf('build_orvane: the toolbox is in %s (%.0f s). Next:\n', toolbox, toc(started));
  fprintf('  addpath(''%s'', ''%s''); build_orvane_library\n', mex_dir, ...
          fullfile(toolbox, 'library'));
  if nargout > 0
    varargout{1} = toolbox;
  end
end

% --- options and host --------------------------------------------------------------------------

function options = parse_options(args)
  options = struct('radio', 'libusrp', 'libusrp', '', 'boost', '', 'yaml_cpp', '', 'output', '');
  if mod(numel(args), 2) ~= 0
    error('build_orvane:usage', 'build_orvane: options come as name and value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name) || ~ischar(value)
      error('build_orvane:usage', 'build_orvane: option names and values are texts');
    end
    switch lower(name)
      case 'radio'
        if ~any(strcmp(value, {'libusrp', 'simulated', 'uhd'}))
          error('build_orvane:usage', ['build_orvane: ''radio'' is ''libusrp'', ''simulated'' ' ...
                'or ''uhd'', not ''%s'''], value);
        end
        options.radio = value;
      case 'libusrp'
        options.libusrp = value;
      case 'boost'
        options.boost = value;
      case 'yaml-cpp'
        options.yaml_cpp = value;
      case 'output'
        options.output = absolute_path(value);
      otherwise
        error('build_orvane:usage', ['build_orvane: unknown option ''%s'' (options: radio, ' ...
              'libusrp, boost, yaml-cpp, output)'], name);
    end
  end
end

function host = find_host()
  host.octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  host.windows = ispc();
  host.mac = ismac();
  host.mexext = mexext();
  if host.octave
    host.name = ['GNU Octave ' OCTAVE_VERSION()];
  else
    host.name = ['MATLAB ' version()];
  end
end

% The C++ compiler of the host's mex: its command, and whether it takes GCC's options.
function compiler = find_compiler(host)
  compiler.command = '';
  compiler.gnu = true;
  compiler.gcc = false;
  compiler.description = '';
  if host.octave
    compiler.command = strtrim(mkoctfile('-p', 'CXX'));
    flags = [mkoctfile('-p', 'CPPFLAGS') ' ' mkoctfile('-p', 'CXXFLAGS')];
  else
    config = [];
    try
      config = mex.getCompilerConfigurations('C++', 'Selected');
    catch
    end
    if isempty(config)
      error('build_orvane:compiler', ['build_orvane: mex has no C++ compiler. Install one that ' ...
            'this MATLAB release supports (Linux: GCC, the g++ package; Windows: the "MATLAB ' ...
            'Support for MinGW-w64 C/C++ Compiler" add-on; macOS: Xcode), then run ' ...
            'mex -setup C++']);
    end
    config = config(1);
    flags = config.Details.CompilerFlags;
    compiler.description = config.Name;
    compiler.gnu = isempty(regexpi([config.ShortName ' ' config.Name], ...
                                   'msvc|microsoft|visual|intel', 'once'));
    compiler.command = config.Details.CompilerExecutable;
    if host.windows && ~isempty(config.Location)
      candidate = fullfile(config.Location, 'bin', compiler.command);
      if exist(candidate, 'file') == 2 || exist([candidate '.exe'], 'file') == 2
        compiler.command = candidate;
      end
    end
  end
  % The string ABI that mex compiles the modules for, where its flags choose one.
  compiler.abi = regexp(flags, '-D_GLIBCXX_USE_CXX11_ABI=\d', 'match');
  if compiler.gnu
    [status, text] = system([quoted(compiler.command) ' --version 2>&1']);
    if status ~= 0
      error('build_orvane:compiler', ['build_orvane: the C++ compiler ''%s'' does not run. ' ...
            'Install it (Debian/Ubuntu: apt-get install g++; under Octave also liboctave-dev)'], ...
            compiler.command);
    end
    compiler.gcc = isempty(regexpi(text, 'clang', 'once'));
    if isempty(compiler.description)
      compiler.description = strtrim(strtok(text, sprintf('\n')));
    end
  end
end

% --- dependencies ------------------------------------------------------------------------------

% Flags that let the compiler see Boost's headers ('' where it finds them by itself).
function flags = find_boost(compiler, options, work)
  candidates = {};
  if ~isempty(options.boost)
    candidates{end + 1} = options.boost;
  end
  for variable = {'BOOST_INCLUDEDIR', 'BOOST_ROOT'}
    value = getenv(variable{1});
    if ~isempty(value)
      candidates{end + 1} = value; %#ok<AGROW>
      candidates{end + 1} = fullfile(value, 'include'); %#ok<AGROW>
    end
  end
  if ~isempty(options.libusrp)
    candidates{end + 1} = fullfile(options.libusrp, 'include');
  end
  for k = 1:numel(candidates)
    if exist(fullfile(candidates{k}, 'boost', 'shared_ptr.hpp'), 'file') == 2
      flags = {['-I' candidates{k}]};
      return;
    end
  end
  flags = {};
  for prefix = {'/usr/include', '/usr/local/include', '/opt/homebrew/include', '/opt/local/include'}
    if exist(fullfile(prefix{1}, 'boost', 'shared_ptr.hpp'), 'file') == 2
      return;
    end
  end
  if compiler.gnu && compiles(compiler, work, '#include <boost/shared_ptr.hpp>', {}, {})
    return;
  end
  error('build_orvane:boost', ['build_orvane: the Boost headers (boost/shared_ptr.hpp) were not ' ...
        'found. Install Boost (Debian/Ubuntu: libboost-dev; Homebrew: boost; Windows: unpack ' ...
        'Boost) or name the folder holding boost/: build_orvane(..., ''boost'', FOLDER)']);
end

% The installed libusrp: its compile and link flags, its library folder and its images.
function radio = installed_libusrp(root, compiler, boost, options, work)
  radio = struct('kind', 'libusrp', 'cflags', {{}}, 'libs', {{}}, 'rpath', {{}}, ...
                 'images', '', 'library_file', '', 'sources', {{}}, 'described', '');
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
  elseif pkg_config_has('usrp')
    radio.cflags = pkg_config('--cflags', 'usrp');
    radio.libs = pkg_config('--libs', 'usrp');
    libdir = char(pkg_config('--variable=libdir', 'usrp'));
    if ~isempty(libdir) && ~any(strcmp(libdir, {'/usr/lib', '/usr/lib64', '/usr/local/lib'}))
      radio.rpath = {libdir};
    end
    data = fullfile(char(pkg_config('--variable=prefix', 'usrp')), 'share', 'usrp');
    where = 'pkg-config module usrp';
  else
    error('build_orvane:libusrp', ['build_orvane: libusrp was not found (pkg-config has no ' ...
          'module usrp). Install libusrp, the USRP1 library of GNU Radio 3.2 or 3.3 (its ' ...
          'usrp component, with pkg-config), or name its prefix: build_orvane(''libusrp'', ' ...
          '''/opt/gnuradio''); or build with the simulated radio: build_orvane(''radio'', ' ...
          '''simulated'')']);
  end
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

% The simulated USRP1: sources, flags and images; built into mex/ by place_radio_library.
function radio = simulated_radio(root, compiler, boost, options, work)
  if ~compiler.gnu
    error('build_orvane:compiler', ['build_orvane: the simulated radio builds with GCC or ' ...
          'Clang (on Windows MinGW-w64: the "MATLAB Support for MinGW-w64 C/C++ Compiler" ' ...
          'add-on, chosen with mex -setup C++); mex uses %s'], compiler.description);
  end
  folder = fullfile(root, 'platform', 'usrp');
  api = fullfile(root, 'platform', 'libusrp_api', 'include');
  radio = struct('kind', 'simulated', 'cflags', {{['-I' fullfile(folder, 'include')], ['-I' api]}}, ...
                 'libs', {{}}, 'rpath', {{}}, ...
                 'images', {revision_folders(fullfile(root, 'firmware'))}, ...
                 'library_file', '', 'sources', {{}}, 'described', '');
  radio.sources = source_files(fullfile(folder, 'src'), ispc());
  [yaml_flags, yaml_libs, yaml_rpath] = find_yaml_cpp(compiler, boost, options, work);
  radio.deps = struct('cflags', {yaml_flags}, 'libs', {yaml_libs}, 'rpath', {yaml_rpath});
  radio.name = 'orvane_usrp';
  radio.private = {['-I' fullfile(folder, 'src')]};
  radio.described = ['the simulated USRP1 in `mex/` (libusrp''s API over radios that exist ' ...
                     'only in the process; see `ORVANE_USRP_CONFIG` below). No radio hardware ' ...
                     'is used.'];
end

% The layer over UHD: its sources and UHD's flags; built into mex/ by place_radio_library.
function radio = uhd_radio(root, compiler)
  if ispc() || ismac() || ~compiler.gnu
    error('build_orvane:uhd', ['build_orvane: the layer over UHD builds on Linux with GCC or ' ...
          'Clang only']);
  end
  if ~pkg_config_has('uhd')
    error('build_orvane:uhd', ['build_orvane: pkg-config does not know UHD. Install it ' ...
          '(Debian/Ubuntu: libuhd-dev), or set PKG_CONFIG_PATH to its lib/pkgconfig']);
  end
  folder = fullfile(root, 'platform', 'uhd');
  api = fullfile(root, 'platform', 'libusrp_api', 'include');
  % ORVANE_RADIO_UHD: the deliverables' hint after a failed open names UHD's way of finding radios.
  radio = struct('kind', 'uhd', 'cflags', {{['-I' fullfile(folder, 'include')], ['-I' api], ...
                                            '-DORVANE_RADIO_UHD'}}, ...
                 'libs', {{}}, 'rpath', {{}}, 'images', '', 'library_file', '', ...
                 'sources', {source_files(fullfile(folder, 'src'), false)}, 'name', 'orvane_uhd');
  radio.private = {['-I' fullfile(folder, 'src')]};
  % uhd.pc names Boost.System, header-only since Boost 1.69 (Debian's libuhd-dev does not bring
  % its link library). Never unloaded, so that UHD's threads do not outlive its code.
  libs = pkg_config('--libs', 'uhd');
  libs = libs(~strcmp(libs, '-lboost_system'));
  radio.deps = struct('cflags', {pkg_config('--cflags', 'uhd')}, ...
                      'libs', {[libs, {'-Wl,-z,nodelete'}]}, 'rpath', {{}});
  radio.described = ['the layer over UHD in `mex/` (libusrp''s API over the radios UHD drives, ' ...
                     'with the UHD installed on this machine). UHD loads its own images, so ' ...
                     '`firmware/` is empty; ORVANE_UHD_DEVICES names the radios.'];
end

function [cflags, libs, rpath] = find_yaml_cpp(compiler, boost, options, work)
  rpath = {};
  if ~isempty(options.yaml_cpp)
    libdir = fullfile(options.yaml_cpp, 'lib');
    cflags = {['-I' fullfile(options.yaml_cpp, 'include')]};
    libs = {['-L' libdir], '-lyaml-cpp'};
    rpath = {libdir};
  elseif pkg_config_has('yaml-cpp')
    cflags = pkg_config('--cflags', 'yaml-cpp');
    libs = pkg_config('--libs', 'yaml-cpp');
  else
    cflags = {};
    libs = {'-lyaml-cpp'};
  end
  probe = sprintf('#include <yaml-cpp/yaml.h>\nint main() { return YAML::Load("1").as<int>() - 1; }\n');
  [ok, output] = compiles(compiler, work, probe, [cflags boost], libs);
  if ~ok
    error('build_orvane:yaml', ['build_orvane: the simulated radio needs yaml-cpp, which was ' ...
          'not found. Install it (Debian/Ubuntu: libyaml-cpp-dev; Homebrew: yaml-cpp) or name ' ...
          'its prefix: build_orvane(''radio'', ''simulated'', ''yaml-cpp'', PREFIX)\n%s'], output);
  end
end

% --- building ----------------------------------------------------------------------------------

% Compiles and links the simulated radio library into mex/ with the compiler itself (it is a
% plain shared library, not a MEX file); the modules then link it from there.
function radio = place_radio_library(radio, compiler, mex_dir, work)
  if ~any(strcmp(radio.kind, {'simulated', 'uhd'}))
    return;
  end
  name = radio.name;
  objects = fullfile(work, 'radio');
  make_folder(objects);
  flags = [{'-std=c++17', '-O2'}, position_independent(), radio.cflags, radio.private, ...
           radio.deps.cflags];
  files = {};
  for k = 1:numel(radio.sources)
    [unused, stem] = fileparts(radio.sources{k}); %#ok<ASGLU>
    object = fullfile(objects, [stem '.o']);
    fprintf('build_orvane: compiling %s.cpp (radio library)\n', stem);
    run_compiler(compiler, [flags, {'-c', radio.sources{k}, '-o', object}], ...
                 ['the radio library (' stem '.cpp)']);
    files{end + 1} = object; %#ok<AGROW>
  end
  link = {'-pthread'};
  if ispc()
    radio.library_file = ['lib' name '.dll'];
    import = fullfile(objects, ['lib' name '.dll.a']);
    % libusrp's headers carry no export macros: the DLL exports everything, as libtool's
    % Windows builds of libusrp do, except a static yaml-cpp inside it.
    link = [link, {'-shared', ['-Wl,--out-implib,' import], '-Wl,--export-all-symbols', ...
                   '-Wl,--exclude-libs,libyaml-cpp.a'}];
    radio.libs = {['-L' objects], ['-l' name]};
  elseif ismac()
    radio.library_file = ['lib' name '.dylib'];
    link = [link, {'-dynamiclib', '-install_name', ['@rpath/' radio.library_file]}];
    radio.libs = {['-L' mex_dir], ['-l' name]};
  else
    radio.library_file = ['lib' name '.so'];
    link = [link, {'-shared', ['-Wl,-soname,' radio.library_file], origin_rpath(work)}];
    radio.libs = {['-L' mex_dir], ['-l' name]};
  end
  link = [link, rpath_flags(radio.deps.rpath)];
  target = fullfile(mex_dir, radio.library_file);
  fprintf('build_orvane: linking %s\n', radio.library_file);
  run_compiler(compiler, [files, {'-o', target}, link, radio.deps.libs], 'the radio library');
end

% The four deliverables, each from every source of its folder; the S-functions (the sources that
% define S_FUNCTION_NAME) also from every source of common/'s folders and with the radio library.
function build_modules(root, host, compiler, boost, radio, mex_dir, work)
  common_folders = sub_folders(fullfile(root, 'common'));
  includes = {['-I' fullfile(root, 'common')]};
  common_sources = {};
  for k = 1:numel(common_folders)
    includes{end + 1} = ['-I' common_folders{k}]; %#ok<AGROW>
    common_sources = [common_sources, source_files(common_folders{k}, host.windows)]; %#ok<AGROW>
  end
  defines = {'-DMATLAB_MEX_FILE', '-DS_FUNCTION_LEVEL=2'};
  glue = {};
  if host.octave
    % Octave has no Simulink: the S-functions carry the emulated Simulink's SimStruct and entry
    % glue, which sit on the MEX interface alone. Its scalar types come from the emulated host's
    % tmwtypes.h, through a folder holding only that name (its mex.h must stay out of sight).
    shim = fullfile(work, 'include');
    make_folder(shim);
    write_text(fullfile(shim, 'tmwtypes.h'), sprintf('#include "%s"\n', ...
               fullfile(root, 'platform', 'matlab', 'include', 'tmwtypes.h')));
    includes = [includes, {['-I' shim], ['-I' fullfile(root, 'platform', 'simulink', 'include')]}];
    defines{end + 1} = '-DORVANE_MEX_EXPORT=';
    simulink = fullfile(root, 'platform', 'simulink', 'src');
    glue = compile_group(host, compiler, {fullfile(simulink, 'simstruct.cpp'), ...
                         fullfile(simulink, 'entry.cpp')}, ...
                         [includes, {['-I' simulink]}, boost], ...
                         [defines, {'-DORVANE_BUILDING_SIMULINK'}], fullfile(work, 'simulink'));
  end
  radio_flags = [radio.cflags, boost];
  common = compile_group(host, compiler, common_sources, [includes, radio_flags], defines, ...
                         fullfile(work, 'common'));
  link = link_flags(host, compiler, work);
  names = {'orvane_rx', 'orvane_tx', 'orvane_setup', 'orvane_console'};
  folders = {'rx', 'tx', 'setup', 'console'};
  for k = 1:numel(names)
    folder = fullfile(root, folders{k});
    sources = source_files(folder, host.windows);
    sfunction = defines_sfunction(sources);
    flags = [includes, {['-I' folder]}];
    if sfunction
      flags = [flags, radio_flags];
    end
    objects = compile_group(host, compiler, sources, flags, defines, fullfile(work, folders{k}));
    libraries = {};
    if sfunction
      objects = [objects, common, glue]; %#ok<AGROW>
      libraries = [radio.libs, rpath_flags(radio.rpath)];
    elseif ~host.windows
      libraries = {'-ldl'};  % the console keeps itself loaded for a drain (dladdr, dlopen)
    end
    link_module(host, mex_dir, names{k}, objects, libraries, link);
  end
end

% Compiles sources into objects of their own folder (one mex call each, since some take flags
% of their own), returning the object files.
function objects = compile_group(host, compiler, sources, flags, defines, folder)
  make_folder(folder);
  objects = {};
  for k = 1:numel(sources)
    [unused, stem] = fileparts(sources{k}); %#ok<ASGLU>
    fprintf('build_orvane: compiling %s.cpp\n', stem);
    extra = source_flags(compiler, stem);
    if host.octave
      object = fullfile(folder, [stem '.o']);
      with_environment('CXXFLAGS', extra, ...
                       @() run_mex(host, [{'-c'}, flags, defines, {sources{k}, '-o', object}], stem));
    else
      variable = 'CXXFLAGS';
      if ~compiler.gnu
        variable = 'COMPFLAGS';
      end
      [direct, other] = mex_options([flags, defines]);
      run_mex(host, [{'-c', '-outdir', folder}, direct, sources(k), ...
                     {[variable '=$' variable ' ' joined([other, extra])]}], stem);
      object = fullfile(folder, [stem '.o']);
      if exist(object, 'file') ~= 2
        object = fullfile(folder, [stem '.obj']);
      end
    end
    objects{end + 1} = object; %#ok<AGROW>
  end
end

% Links a MEX module NAME in FOLDER from OBJECTS and LIBRARIES; EXTRA are linker options.
function link_module(host, folder, name, objects, libraries, extra)
  fprintf('build_orvane: linking %s\n', name);
  if host.octave
    run_mex(host, [{'-o', fullfile(folder, [name '.' host.mexext])}, objects, libraries, extra], ...
            name);
  else
    [direct, other] = mex_options(libraries);
    args = [{'-output', fullfile(folder, name)}, objects, direct];
    if ~isempty(other) || ~isempty(extra)
      args{end + 1} = ['LDFLAGS=$LDFLAGS ' joined([other, extra])];
    end
    run_mex(host, args, name);
  end
end

% MATLAB's mex takes -I, -D, -L and -l itself; any other option (-pthread, -Wl,...) goes into
% its CXXFLAGS or LDFLAGS.
function [direct, other] = mex_options(words)
  keep = ~cellfun('isempty', regexp(words, '^-[IDLl]', 'once'));
  direct = words(keep);
  other = words(~keep);
end

% Runs mex (MATLAB) or mkoctfile --mex (Octave) with ARGS.
function run_mex(host, args, what)
  if host.octave
    [output, status] = mkoctfile('--mex', args{:});
  else
    try
      output = evalc('mex(args{:})');
      status = 0;
    catch err
      output = err.message;
      status = 1;
    end
  end
  if status ~= 0
    error('build_orvane:build', 'build_orvane: building %s failed:\n%s', what, output);
  end
end

% Runs BODY with the words EXTRA added to the environment variable NAME (mkoctfile takes its
% compiler options from there), restoring it afterwards.
function with_environment(name, extra, body)
  saved = getenv(name);
  base = saved;
  if isempty(base)
    base = strtrim(mkoctfile('-p', name));
  end
  setenv(name, strtrim([base ' ' joined(extra)]));
  try
    body();
  catch err
    setenv(name, saved);
    rethrow(err);
  end
  setenv(name, saved);
end

% The compile options that the CMake build gives some files: the sample converters are the
% per-step hot path (optimised harder, loop heads aligned), and their loops must stay loops.
function flags = source_flags(compiler, stem)
  if ~compiler.gnu
    flags = {'/std:c++17'};
    return;
  end
  % No -fvisibility=hidden: what a module exports is mex's to decide (its export list, or the
  % version script below under Octave), and a hidden mexFunction would not be found.
  flags = {'-std=c++17'};
  if compiler.gcc && ~ispc()
    % Unique symbols would keep a module in memory after clear, so it could not be reloaded.
    flags{end + 1} = '-fno-gnu-unique';
  end
  converters = strncmp(stem, 'sample_converters', numel('sample_converters'));
  if converters
    flags = [flags, {'-O3', '-falign-loops=64'}];
  end
  if compiler.gcc && (converters || strcmp(stem, 'connection'))
    flags{end + 1} = '-fno-tree-loop-distribute-patterns';
  end
end

% Linker options of the modules beyond what mex adds: the radio library beside them in mex/,
% and under Octave only mexFunction exported (MATLAB's mex does that itself).
function flags = link_flags(host, compiler, work)
  flags = {};
  if ~compiler.gnu || host.windows
    return;
  end
  if host.mac
    flags{end + 1} = '-Wl,-rpath,@loader_path';
  else
    flags{end + 1} = origin_rpath(work);
  end
  if host.octave && ~host.mac
    map = fullfile(work, 'mex_exports.map');
    write_text(map, sprintf('{\n  global: mexFunction;\n  local: *;\n};\n'));
    flags{end + 1} = ['-Wl,--version-script=' map];
  end
end

% -rpath=$ORIGIN through a linker option file, so that no shell between here and the linker
% can expand the $.
function flag = origin_rpath(work)
  file = fullfile(work, 'origin.rsp');
  if exist(file, 'file') ~= 2
    write_text(file, sprintf('-rpath=$ORIGIN\n'));
  end
  flag = ['-Wl,@' file];
end

function flags = rpath_flags(folders)
  flags = {};
  if ispc()
    return;
  end
  for k = 1:numel(folders)
    flags{end + 1} = ['-Wl,-rpath,' folders{k}]; %#ok<AGROW>
  end
end

function flags = position_independent()
  if ispc()
    flags = {};
  else
    flags = {'-fPIC'};
  end
end

% Runs the compiler itself (for the simulated radio, a plain shared library).
function run_compiler(compiler, args, what)
  command = command_line(compiler.command, args);
  [status, output] = system([command ' 2>&1']);
  if status ~= 0
    error('build_orvane:build', 'build_orvane: building %s failed:\n%s\n%s', what, command, output);
  end
end

% Whether a small program compiles (and links, with LIBS) with the compiler and FLAGS.
function [ok, output] = compiles(compiler, work, text, flags, libs)
  source = fullfile(work, 'probe.cpp');
  write_text(source, text);
  command = command_line(compiler.command, [{'-std=c++17'}, flags, ...
                                            {source, '-o', fullfile(work, 'probe.out')}, libs]);
  [status, output] = system([command ' 2>&1']);
  ok = status == 0;
end

% Windows with MinGW: the runtime DLLs the modules import (libstdc++, libgcc, winpthreads), as
% their import tables name them, copied from the compiler's folder into mex/.
function copy_runtime_dlls(compiler, mex_dir)
  if ~ispc() || ~compiler.gnu
    return;
  end
  bin = fileparts(compiler.command);
  objdump = fullfile(bin, 'objdump');
  if isempty(bin) || (exist(objdump, 'file') ~= 2 && exist([objdump '.exe'], 'file') ~= 2)
    warning('build_orvane:runtime', ['build_orvane: objdump was not found beside %s: copy the ' ...
            'MinGW runtime DLLs the modules need into %s yourself'], compiler.command, mex_dir);
    return;
  end
  queue = [dir(fullfile(mex_dir, '*.mexw*')); dir(fullfile(mex_dir, '*.dll'))];
  queue = cellfun(@(name) fullfile(mex_dir, name), {queue.name}, 'UniformOutput', false);
  seen = {};
  while ~isempty(queue)
    [unused, dump] = system([quoted(objdump) ' -p ' quoted(queue{1}) ' 2>&1']); %#ok<ASGLU>
    queue(1) = [];
    names = regexp(dump, 'DLL Name: (\S+)', 'tokens');
    for k = 1:numel(names)
      name = names{k}{1};
      if any(strcmpi(name, seen))
        continue;
      end
      seen{end + 1} = name; %#ok<AGROW>
      source = fullfile(bin, name);
      if exist(source, 'file') == 2 && exist(fullfile(mex_dir, name), 'file') ~= 2
        copyfile(source, fullfile(mex_dir, name));
        queue{end + 1} = fullfile(mex_dir, name); %#ok<AGROW>
      end
    end
  end
end

% --- the folder's other files --------------------------------------------------------------------

function write_readme(root, toolbox, host, radio)
  text = fileread(fullfile(root, 'docs', 'toolbox-README.md'));
  cmake = fileread(fullfile(root, 'CMakeLists.txt'));
  version = regexp(cmake, 'project\(orvane\s+VERSION\s+([0-9.]+)', 'tokens', 'once');
  if host.octave
    built = ['The modules were built with `build_orvane` by ' host.name '''s `mex` for GNU ' ...
             'Octave, which has no Simulink: there the dialog command `orvane_setup` and ' ...
             '`orvane_console` run (the project''s tests use them). For MATLAB, run ' ...
             '`build_orvane` in MATLAB.'];
  else
    built = ['The modules were built with `build_orvane` by ' host.name '''s own `mex`, for ' ...
             'MATLAB with Simulink.'];
  end
  text = strrep(text, '@ORVANE_VERSION@', char(version));
  text = strrep(text, '@ORVANE_BUILD_TEXT@', sprintf('%s\n\nRadio library: %s', built, ...
                                                      radio.described));
  write_text(fullfile(toolbox, 'README.md'), text);
end

% Copies the files of a folder tree whose names end in one of ENDINGS (all files for {}).
function copy_tree(from, to, endings)
  make_folder(to);
  entries = dir(from);
  for k = 1:numel(entries)
    name = entries(k).name;
    if any(strcmp(name, {'.', '..'}))
      continue;
    end
    if entries(k).isdir
      copy_tree(fullfile(from, name), fullfile(to, name), endings);
    elseif isempty(endings) || any(cellfun(@(e) ends_with(name, e), endings))
      copyfile(fullfile(from, name), fullfile(to, name));
    end
  end
end

% --- small helpers -------------------------------------------------------------------------------

% The folders directly inside `folder`, sorted by name.
function folders = sub_folders(folder)
  entries = dir(folder);
  names = sort({entries([entries.isdir]).name});
  folders = {};
  for k = 1:numel(names)
    if names{k}(1) ~= '.'
      folders{end + 1} = fullfile(folder, names{k}); %#ok<AGROW>
    end
  end
end

% The .cpp files of a folder with this platform's halves: *_win32.cpp on Windows, *_posix.cpp
% elsewhere.
function files = source_files(folder, windows)
  entries = dir(fullfile(folder, '*.cpp'));
  names = sort({entries.name});
  files = {};
  for k = 1:numel(names)
    if (windows && ends_with(names{k}, '_posix.cpp')) || (~windows && ends_with(names{k}, '_win32.cpp'))
      continue;
    end
    files{end + 1} = fullfile(folder, names{k}); %#ok<AGROW>
  end
end

function result = defines_sfunction(sources)
  result = false;
  for k = 1:numel(sources)
    if ~isempty(regexp(fileread(sources{k}), '#\s*define\s+S_FUNCTION_NAME', 'once'))
      result = true;
      return;
    end
  end
end

function result = ends_with(text, ending)
  result = numel(text) >= numel(ending) && strcmp(text(end - numel(ending) + 1:end), ending);
end

function result = pkg_config_has(module)
  [status, unused] = system(['pkg-config --exists ' module ' 2>&1']); %#ok<NASGU>
  result = status == 0;
end

function words = pkg_config(option, module)
  [status, text] = system(['pkg-config ' option ' ' module ' 2>&1']);
  if status ~= 0
    error('build_orvane:pkgconfig', 'build_orvane: pkg-config %s %s failed:\n%s', option, ...
          module, text);
  end
  words = regexp(strtrim(text), '\s+', 'split');
  words = words(~cellfun('isempty', words));
end

function folders = include_folders(flags)
  folders = {'/usr/include', '/usr/local/include'};
  for k = 1:numel(flags)
    if strncmp(flags{k}, '-I', 2)
      folders{end + 1} = flags{k}(3:end); %#ok<AGROW>
    end
  end
end

function text = joined(words)
  text = '';
  for k = 1:numel(words)
    text = [text ' ' words{k}]; %#ok<AGROW>
  end
  text = strtrim(text);
end

function text = quoted(word)
  text = ['"' word '"'];
end

% A command line for the shell: PROGRAM and each of WORDS, quoted.
function command = command_line(program, words)
  command = quoted(program);
  for k = 1:numel(words)
    command = [command ' ' quoted(words{k})]; %#ok<AGROW>
  end
end

function path = absolute_path(path)
  if ~(strncmp(path, '/', 1) || (numel(path) > 1 && path(2) == ':') || strncmp(path, '\\', 2))
    path = fullfile(pwd(), path);
  end
end

function make_folder(folder)
  if exist(folder, 'dir') ~= 7
    [ok, message] = mkdir(folder);
    if ~ok
      error('build_orvane:folder', 'build_orvane: cannot make %s: %s', folder, message);
    end
  end
end

function remove_folder(folder)
  if exist(folder, 'dir') == 7
    if exist('OCTAVE_VERSION', 'builtin') ~= 0
      confirm_recursive_rmdir(false, 'local');  % Octave would ask first
    end
    rmdir(folder, 's');
  end
end

function write_text(file, text)
  handle = fopen(file, 'w');
  if handle < 0
    error('build_orvane:folder', 'build_orvane: cannot write %s', file);
  end
  fwrite(handle, text);
  fclose(handle);
end

% The rev<r> folders of a folder of images, as full names.
function folders = revision_folders(folder)
  entries = dir(fullfile(folder, 'rev*'));
  folders = {};
  for k = 1:numel(entries)
    if entries(k).isdir
      folders{end + 1} = fullfile(folder, entries(k).name); %#ok<AGROW>
    end
  end
end
