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
  % libusrp's data folder, for what a failed open says (common/connection/image_environment.cpp);
  % a header rather than a definition, which no shell or mkoctfile has to quote.
  if isfield(radio, 'data_dir') && ~isempty(radio.data_dir)
    generated = fullfile(work, 'generated');
    make_folder(generated);
    text = strrep(strrep(radio.data_dir, '\', '\\'), '"', '\"');
    write_text(fullfile(generated, 'orvane_libusrp_data_dir.h'), ...
               sprintf('#define ORVANE_LIBUSRP_DATA_DIR "%s"\n', text));
    includes{end + 1} = ['-I' generated];
  end
  % The definitions and options of common/compile_options.txt, as CMake gives them; beyond
  % those, the definitions of this host.
  rules = compile_rules(root, compiler);
  defines = {};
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
    glue = compile_group(host, compiler, rules, {fullfile(simulink, 'simstruct.cpp'), ...
                         fullfile(simulink, 'entry.cpp')}, ...
                         [includes, {['-I' simulink]}, boost], ...
                         [defines, {'-DORVANE_BUILDING_SIMULINK'}], fullfile(work, 'simulink'));
  end
  radio_flags = [radio.cflags, boost];
  common = compile_group(host, compiler, rules, common_sources, [includes, radio_flags], ...
                         defines, fullfile(work, 'common'));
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
    objects = compile_group(host, compiler, rules, sources, flags, defines, ...
                            fullfile(work, folders{k}));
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
function objects = compile_group(host, compiler, rules, sources, flags, defines, folder)
  make_folder(folder);
  objects = {};
  for k = 1:numel(sources)
    [unused, stem] = fileparts(sources{k}); %#ok<ASGLU>
    fprintf('build_orvane: compiling %s.cpp\n', stem);
    extra = source_flags(compiler, rules, sources{k});
    definitions = [rule_options(rules, sources{k}, true), defines];
    if host.octave
      object = fullfile(folder, [stem '.o']);
      with_environment('CXXFLAGS', extra, ...
                       @() run_mex(host, [{'-c'}, flags, definitions, ...
                                          {sources{k}, '-o', object}], stem));
    else
      variable = 'CXXFLAGS';
      if ~compiler.gnu
        variable = 'COMPFLAGS';
      end
      [direct, other] = mex_options([flags, definitions]);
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

% The options of a source beyond its definitions: C++17, and what common/compile_options.txt
% gives it (the CMake build reads the same rules).
function flags = source_flags(compiler, rules, source)
  if ~compiler.gnu
    flags = [{'/std:c++17'}, rule_options(rules, source, false)];
    return;
  end
  % No -fvisibility=hidden: what a module exports is mex's to decide (its export list, or the
  % version script below under Octave), and a hidden mexFunction would not be found.
  flags = [{'-std=c++17'}, rule_options(rules, source, false)];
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

function result = defines_sfunction(sources)
  result = false;
  for k = 1:numel(sources)
    if ~isempty(regexp(fileread(sources{k}), '#\s*define\s+S_FUNCTION_NAME', 'once'))
      result = true;
      return;
    end
  end
end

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
