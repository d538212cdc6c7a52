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
                 'library_file', '', 'sources', {{}}, 'described', '', 'version', '');
  % The library's files, then its daughterboard families' (src/boards/).
  radio.sources = [source_files(fullfile(folder, 'src'), ispc()), ...
                   source_files(fullfile(folder, 'src', 'boards'), ispc())];
  [yaml_flags, yaml_libs, yaml_rpath] = find_yaml_cpp(compiler, boost, options, work);
  radio.deps = struct('cflags', {yaml_flags}, 'libs', {yaml_libs}, 'rpath', {yaml_rpath});
  radio.name = 'orvane_usrp';
  radio.private = {['-I' fullfile(folder, 'src')]};
  radio.described = ['the simulated USRP1 in `mex/` (libusrp''s API over radios that exist ' ...
                     'only in the process; see `ORVANE_USRP_CONFIG` below). No radio hardware ' ...
                     'is used.'];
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
