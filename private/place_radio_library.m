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
  if isfield(radio, 'module_libs')
    radio.libs = [radio.libs, radio.module_libs];
  end
  target = fullfile(mex_dir, radio.library_file);
  fprintf('build_orvane: linking %s\n', radio.library_file);
  run_compiler(compiler, [files, {'-o', target}, link, radio.deps.libs], 'the radio library');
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
