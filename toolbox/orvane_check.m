function [lines, healthy] = orvane_check(module_file)
%ORVANE_CHECK Says what of orvane is installed here, and what is wrong with it.
%   ORVANE_CHECK prints a short report, one line per finding, each either "OK" or "PROBLEM"
%   with what to do:
%     - where this toolbox is, and every copy of orvane_rx, orvane_tx, orvane_setup and
%       orvane_console on the path: which copy is in use, which copies it shadows;
%     - for each module, whether it loads, and if not why: a shared library or DLL it needs
%       that is not there (by its file name), a name it needs that the library it found lacks
%       (such as a libusrp built for another C++ ABI), or a module built for another host;
%     - the radio library the modules were built against, and its version, as orvane_setup
%       itself tells it;
%     - the image folder the modules point USRP_PATH at, and for each revision folder in it
%       whether each firmware and FPGA image that a block may ask for is there;
%     - the radios attached: number, serial number and daughterboards (what the configuration
%       dialog's BoardInfo shows), or that none was found and what to try.
%   Run it after installing, or when a block fails. It changes nothing (the modules it loads
%   point USRP_PATH at their images and carry the radio library's output into the command
%   window, as any call of theirs does), and it never fails: every problem is a line.
%
%   ORVANE_CHECK(FILE) looks at one module file only, without loading it: the host it was
%   built for and, for a Windows module (.mexw64, .mexw32), each DLL it imports that is
%   neither beside it nor in Windows' folders nor on PATH.
%
%   LINES = ORVANE_CHECK(...) also returns the report's lines as a cell column;
%   [LINES, HEALTHY] = ORVANE_CHECK(...) also whether no line is a problem.
%
%   See also BUILD_ORVANE, BUILD_ORVANE_LIBRARY.

  r = report();
  try
    if nargin >= 1
      r = check_file(r, module_file);
    else
      r = check_installation(r);
    end
  catch err
    r = problem(r, ['orvane_check stopped early (' one_line(err.message) '); the lines ' ...
                    'above hold what it found']);
  end
  for k = 1:numel(r.lines)
    fprintf('%s\n', r.lines{k});
  end
  if nargout > 0
    lines = r.lines(:);
    healthy = r.healthy;
  end
end

% ---------------------------------------------------------------------------------------------
% The whole installation.

function r = check_installation(r)
  names = {'orvane_rx', 'orvane_tx', 'orvane_setup', 'orvane_console'};
  here = fileparts(mfilename('fullpath'));
  mex_dir = fullfile(here, 'mex');
  host = host_binary();
  r = step(r, 'toolbox', @() where_is_the_toolbox(here, mex_dir, host));

  copies = cell(size(names));
  for k = 1:numel(names)
    copies{k} = {};
    try
      copies{k} = copies_on_path(names{k});
    catch err
      r = problem(r, sprintf('%s: the path could not be searched (%s)', names{k}, ...
                             one_line(err.message)));
    end
    r = step(r, names{k}, @() path_lines(names{k}, copies{k}, mex_dir));
  end

  % orvane_setup first: what it answers comes into the lines below. Each call is one that the
  % module answers without a model and without opening a radio.
  order = [3, 4, 1, 2];
  loaded = false(size(names));
  for k = order
    if isempty(copies{k})
      continue;
    end
    [r, loaded(k)] = load_lines(r, names{k}, copies{k}{1}, host);
  end

  setup_file = '';
  if ~isempty(copies{3})
    setup_file = copies{3}{1};
  end
  if ~loaded(3)
    r = problem(r, ['radio library, images and radios: not checked, orvane_setup does not ' ...
                    'load (see above)']);
    return;
  end
  r = step(r, 'radio library', @() radio_library_lines());
  r = step(r, 'images', @() image_lines(setup_file));
  r = step(r, 'radios', @() radio_lines());
end

function r = where_is_the_toolbox(here, mex_dir, host)
  r = report();
  r = ok(r, sprintf('toolbox: %s (%s, modules %s)', here, host.described, ['.' mexext]));
  if exist(mex_dir, 'dir') ~= 7
    r = problem(r, sprintf(['toolbox: no mex folder in %s: reinstall the toolbox, or build ' ...
                            'it with build_orvane'], here));
  end
end

% Every copy of a module on the path in the order the host searches it, the one in use first.
function copies = copies_on_path(name)
  if is_octave()
    copies = octave_copies(name);
  else
    copies = which(name, '-all');
    if ischar(copies)
      copies = cellstr(copies);
    end
    keep = ~cellfun('isempty', copies);
    copies = copies(keep);
    copies = copies(:)';
  end
end

% Octave's which loads a module to describe it, and names one copy only: the current folder,
% then the path, and in a folder .oct before .mex before .m, as Octave looks them up.
function copies = octave_copies(name)
  folders = [{pwd()}, split_text(path(), pathsep())];
  copies = {};
  seen = {};
  for f = 1:numel(folders)
    folder = folders{f};
    if isempty(folder) || any(strcmp(seen, folder))
      continue;
    end
    seen{end + 1} = folder; %#ok<AGROW>
    extensions = {'.oct', ['.' mexext], '.m'};
    for e = 1:numel(extensions)
      candidate = fullfile(folder, [name extensions{e}]);
      if is_file(candidate)
        copies{end + 1} = candidate; %#ok<AGROW>
      end
    end
  end
end

function r = path_lines(name, copies, mex_dir)
  r = report();
  own = fullfile(mex_dir, [name '.' mexext]);
  if isempty(copies)
    if is_file(own)
      r = problem(r, sprintf('%s: not on the path; addpath(''%s'')', name, mex_dir));
    else
      r = problem(r, sprintf(['%s: not on the path, and not in %s: build the modules with ' ...
                              'build_orvane, or reinstall the toolbox'], name, mex_dir));
    end
    return;
  end
  in_use = copies{1};
  if same_file(in_use, own)
    r = ok(r, sprintf('%s: %s', name, in_use));
  else
    r = problem(r, sprintf(['%s: the copy in use is %s, not this toolbox''s (%s): remove ' ...
                            'its folder from the path (rmpath(''%s'')), or use that toolbox''s ' ...
                            'orvane_check'], name, in_use, own, fileparts(in_use)));
  end
  for k = 2:numel(copies)
    r = problem(r, sprintf(['%s: another copy, %s, is shadowed by %s: remove its folder from ' ...
                            'the path (rmpath(''%s'')) so that a change of the path or folder ' ...
                            'cannot switch to it'], name, copies{k}, in_use, fileparts(copies{k})));
  end
end

% Loads the module by a call that it answers without a model; a load failure is explained.
function [r, loaded] = load_lines(r, name, file, host)
  loaded = false;
  message = '';
  identifier = '';
  try
    switch name
      case 'orvane_setup'
        orvane_setup('RadioLibrary');
      case 'orvane_console'
        orvane_console();
      otherwise
        % The S-function's entry refuses a call without the four arguments of a Simulink call.
        feval(name);
    end
  catch err
    message = err.message;
    identifier = err.identifier;
  end
  if ~is_load_failure(message, identifier)
    loaded = true;
    r = ok(r, sprintf('%s: loads', name));
    return;
  end
  try
    r = explain_load_failure(r, name, file, message, host);
  catch err
    r = problem(r, sprintf('%s: does not load: %s', name, one_line(message)));
    r = problem(r, sprintf('%s: the reason could not be read (%s)', name, one_line(err.message)));
  end
end

% MATLAB: "Invalid MEX-file '<file>': <dlerror>"; Octave: "<file>: failed to load".
function yes = is_load_failure(message, identifier)
  yes = ~isempty(strfind(message, 'Invalid MEX-file')) || ...
        ~isempty(strfind(message, 'failed to load')) || ...
        ~isempty(strfind(lower(identifier), 'invalidmex'));
end

function r = explain_load_failure(r, name, file, message, host)
  reason = loader_text(message, file);
  header = binary_header(file);
  prefix = sprintf('%s: does not load', name);
  if ~header.known
    r = problem(r, sprintf(['%s: %s is no module (%s): reinstall the toolbox, or build it ' ...
                            'with build_orvane'], prefix, file, header.described));
    return;
  end
  if ~strcmp(header.format, host.format) || ~strcmp(header.machine, host.machine)
    r = problem(r, sprintf(['%s: %s was built for another host (%s), this is %s: build the ' ...
                            'modules here with build_orvane, or install the package for this ' ...
                            'host'], prefix, file, header.described, host.described));
    return;
  end
  if strcmp(header.format, 'pe')
    missing = missing_dlls(file);
    if ~isempty(missing)
      r = missing_dll_lines(r, prefix, missing, file);
      return;
    end
  end
  library = regexp(reason, '([^\s:]+): cannot open shared object file', 'tokens', 'once');
  if isempty(library)
    library = regexp(reason, 'Library not loaded: (\S+)', 'tokens', 'once');
  end
  symbol = regexp(reason, 'undefined symbol: (\S+)', 'tokens', 'once');
  if isempty(symbol)
    symbol = regexp(reason, 'Symbol not found: (\S+)', 'tokens', 'once');
  end
  if ~isempty(library)
    r = problem(r, sprintf('%s: it needs %s, %s', prefix, library{1}, ...
                           library_advice(library{1}, fileparts(file))));
  elseif ~isempty(symbol)
    advice = ['a library it loads is not the one it was built against: rebuild the modules ' ...
              'with build_orvane against the library installed here'];
    if ~isempty(strfind(symbol{1}, 'cxx11'))
      advice = ['the library that should define it was built for the other C++ std::string ' ...
                'ABI (a libusrp built with GCC before 5, or with -D_GLIBCXX_USE_CXX11_ABI=0): ' ...
                'rebuild libusrp with this compiler, then the modules with build_orvane ' ...
                '(which checks the ABI)'];
    end
    r = problem(r, sprintf('%s: the name %s is not defined by what it loads; %s', prefix, ...
                           symbol{1}, advice));
  else
    r = problem(r, sprintf('%s: %s (%s)', prefix, reason, file));
  end
end

% The loader's own text, without the host's words before it.
function reason = loader_text(message, file)
  reason = one_line(message);
  lines = split_text(message, sprintf('\n'));
  lines = lines(~cellfun('isempty', strtrim_all(lines)));
  if ~isempty(lines)
    reason = strtrim(lines{end});
  end
  quoted = regexp(reason, 'Invalid MEX-file ''[^'']*'':\s*(.*)$', 'tokens', 'once');
  if ~isempty(quoted)
    reason = strtrim(quoted{1});
  end
  if strncmp(reason, [file ':'], numel(file) + 1)
    reason = strtrim(reason(numel(file) + 2:end));
  end
end

function text = library_advice(library, folder)
  lower_name = lower(library);
  if ~isempty(regexp(lower_name, '^liborvane_(usrp|uhd)\.', 'once'))
    text = sprintf(['the radio library of this toolbox, which belongs beside the modules in ' ...
                    '%s and is not there (or not loadable): reinstall the toolbox, or build ' ...
                    'it again with build_orvane'], folder);
  elseif strncmp(lower_name, 'libusrp', 7)
    text = ['libusrp, which is not installed where the module was built against it: install ' ...
            'libusrp (GNU Radio 3.2 or 3.3) there, or rebuild the modules with build_orvane ' ...
            'against the libusrp installed now'];
  elseif strncmp(lower_name, 'libuhd', 6)
    text = ['UHD''s library, which is not installed (Debian/Ubuntu: libuhd4.x), or not the ' ...
            'version the modules were built against: install it, or rebuild the modules with ' ...
            'build_orvane'];
  elseif ~isempty(regexp(lower_name, '^lib(stdc\+\+|gcc_s|winpthread)', 'once'))
    text = sprintf(['a runtime library of the compiler that built the module, which is not ' ...
                    'in %s: reinstall the toolbox (it carries them), or copy it there from ' ...
                    'the compiler''s folder'], folder);
  else
    text = sprintf(['which is not found beside the module (%s) nor where the system looks: ' ...
                    'install it, or put its folder on the library search path (PATH on ' ...
                    'Windows, LD_LIBRARY_PATH on Linux) before starting MATLAB'], folder);
  end
end

function r = radio_library_lines()
  r = report();
  text = ask_setup('RadioLibrary');
  r = ok(r, sprintf('radio library (as orvane_setup tells): %s', text));
end

function r = image_lines(setup_file)
  r = report();
  images = ask_setup('ImageNames');
  folder = getenv('USRP_PATH');
  expected = fullfile(fileparts(fileparts(setup_file)), 'firmware');
  if isempty(images)
    r = ok(r, ['images: the radio library loads its own (UHD: UHD_IMAGES_DIR, ' ...
               'uhd_images_downloader); no folder of the toolbox is used']);
    return;
  end
  if isempty(folder)
    r = problem(r, sprintf(['images: USRP_PATH is not set, so the radio library looks in its ' ...
                            'own data folder only; the modules set it to %s when that folder ' ...
                            'exists: reinstall the toolbox, or create it with rev4/ in it'], ...
                           expected));
    return;
  end
  if ~same_file(folder, expected)
    r = problem(r, sprintf(['images: USRP_PATH is %s, not the folder beside the modules, %s ' ...
                            '(changed after they set it, or set by another copy of them): ' ...
                            'setenv(''USRP_PATH'', ''%s''), or clear the modules and remove ' ...
                            'the other copies from the path'], folder, expected, expected));
  else
    r = ok(r, sprintf('images: USRP_PATH is %s', folder));
  end
  if exist(folder, 'dir') ~= 7
    r = problem(r, sprintf(['images: %s does not exist: reinstall the toolbox, or copy ' ...
                            'libusrp''s images (<prefix>/share/usrp/rev4) into it'], folder));
    return;
  end
  entries = dir(fullfile(folder, 'rev*'));
  revisions = {};
  for k = 1:numel(entries)
    if entries(k).isdir
      revisions{end + 1} = entries(k).name; %#ok<AGROW>
    end
  end
  if isempty(revisions)
    r = problem(r, sprintf(['images: %s holds no revision folder (rev2, rev4): copy libusrp''s ' ...
                            'rev4 folder (from <prefix>/share/usrp) into it'], folder));
    return;
  end
  for k = 1:numel(revisions)
    present = {};
    for i = 1:numel(images)
      file = fullfile(folder, revisions{k}, images{i});
      if is_file(file)
        present{end + 1} = images{i}; %#ok<AGROW>
      else
        r = problem(r, sprintf(['images: %s is missing: a block that asks for %s cannot open a ' ...
                                'radio of board revision %s; copy it there from libusrp''s ' ...
                                '<prefix>/share/usrp/%s (or reinstall the toolbox)'], ...
                               file, images{i}, revisions{k}(4:end), revisions{k}));
      end
    end
    if numel(present) == numel(images)
      r = ok(r, sprintf('images: %s: %s', revisions{k}, joined(present, ', ')));
    end
  end
end

% One of the queries orvane_setup answers for this function; a module older than it says so.
function answer = ask_setup(query)
  try
    answer = orvane_setup(query);
  catch err
    if ~isempty(strfind(err.message, 'No valid sub-function specified'))
      error('orvane_check:old', ['the orvane_setup in use does not answer ''%s'': it is older ' ...
            'than this orvane_check; use the modules of this toolbox, or build them again'], query);
    end
    rethrow(err);
  end
end

function r = radio_lines()
  r = report();
  radios = ask_setup('AttachedRadios');
  library = ask_setup('RadioLibrary');
  if isempty(radios)
    if strncmp(library, 'UHD', 3)
      hint = ['check the cable and the radio''s power, that uhd_find_devices lists it, and that ' ...
              'ORVANE_UHD_DEVICES names it (UHD device arguments)'];
    elseif strncmp(library, 'the simulated', 13)
      hint = ['the simulated radios come from the file that ORVANE_USRP_CONFIG names, read once ' ...
              'per session: check that file''s radios list'];
    else
      hint = ['check the USB cable; libusrp looks for radios once, when the first block or ' ...
              'dialog opens one, so plug the radio in before that, or type clear orvane_rx ' ...
              'orvane_tx orvane_setup and run orvane_check again'];
    end
    r = problem(r, ['radios: none found (the radio library''s line about usrp[0] above): ' hint]);
    return;
  end
  r = ok(r, sprintf(['radios: %d attached (the radio library''s line about usrp[%d] above ' ...
                     'ends the search)'], numel(radios), numel(radios)));
  for k = 1:numel(radios)
    r = ok(r, sprintf('radios: USRP %d: S/N %s; %s; %s', radios(k).number, ...
                      radios(k).serial_number, regexprep(radios(k).daughterboards_rx, ',\s*$', ''), ...
                      radios(k).daughterboards_tx));
  end
end

% ---------------------------------------------------------------------------------------------
% One module file, not loaded.

function r = check_file(r, file)
  if ~ischar(file) || isempty(file)
    r = problem(r, 'orvane_check(FILE): FILE must be the path of a module file, as text');
    return;
  end
  if ~is_file(file)
    r = problem(r, sprintf('%s: no such file', file));
    return;
  end
  r = step(r, file, @() file_host_lines(file));
  r = step(r, [file ' (its imports)'], @() file_import_lines(file));
end

function r = file_host_lines(file)
  r = report();
  host = host_binary();
  header = binary_header(file);
  if ~header.known
    r = problem(r, sprintf('%s: no module (%s)', file, header.described));
  elseif strcmp(header.format, host.format) && strcmp(header.machine, host.machine)
    r = ok(r, sprintf('%s: built for this host (%s)', file, header.described));
  else
    r = problem(r, sprintf(['%s: built for another host (%s), this is %s: build the modules ' ...
                            'here with build_orvane'], file, header.described, host.described));
  end
end

function r = file_import_lines(file)
  r = report();
  header = binary_header(file);
  if ~strcmp(header.format, 'pe')
    return;
  end
  [missing, imports] = missing_dlls(file);
  if isempty(missing)
    r = ok(r, sprintf('%s: every DLL it imports is found (%s)', file, joined(imports, ', ')));
  end
  r = missing_dll_lines(r, file, missing, file);
end

% A problem line, PREFIX first, for each DLL of MISSING that the module FILE needs.
function r = missing_dll_lines(r, prefix, missing, file)
  for k = 1:numel(missing)
    r = problem(r, sprintf('%s: it needs %s, %s', prefix, missing{k}, ...
                           library_advice(missing{k}, fileparts(file))));
  end
end

% ---------------------------------------------------------------------------------------------
% Binary headers: ELF, PE (Windows) and Mach-O.

% The host's kind of module: format (elf, pe, macho) and machine (x86-64, x86, arm64).
function host = host_binary()
  if is_octave()
    text = lower(computer());
    arch = strtok(text, '-');
    if ~isempty(regexp(text, 'mingw|cygwin|windows|msvc', 'once'))
      format = 'pe';
    elseif ~isempty(regexp(text, 'darwin|apple', 'once'))
      format = 'macho';
    else
      format = 'elf';
    end
  else
    text = computer();
    switch text
      case 'PCWIN64'
        format = 'pe'; arch = 'x86_64';
      case 'PCWIN'
        format = 'pe'; arch = 'i686';
      case 'MACI64'
        format = 'macho'; arch = 'x86_64';
      case 'MACA64'
        format = 'macho'; arch = 'arm64';
      case 'GLNX86'
        format = 'elf'; arch = 'i686';
      otherwise
        format = 'elf'; arch = 'x86_64';
    end
  end
  switch arch
    case {'x86_64', 'amd64'}
      machine = 'x86-64';
    case {'i386', 'i486', 'i586', 'i686', 'x86'}
      machine = 'x86';
    case {'aarch64', 'arm64'}
      machine = 'arm64';
    otherwise
      machine = arch;
  end
  host = struct('format', format, 'machine', machine, ...
                'described', [format_name(format) ' ' machine]);
end

function name = format_name(format)
  switch format
    case 'pe'
      name = 'Windows';
    case 'macho'
      name = 'macOS';
    otherwise
      name = 'Linux';
  end
end

function header = binary_header(file)
  header = struct('known', false, 'format', '', 'machine', '', 'described', '');
  bytes = read_bytes(file, 4096);
  if numel(bytes) < 64
    header.described = sprintf('%d bytes, too short for a module', numel(bytes));
    return;
  end
  if isequal(bytes(1:4), uint8([127 69 76 70]))  % \x7fELF
    header.format = 'elf';
    little = bytes(6) == 1;
    machine = u16(bytes, 19, little);
    names = {3, 'x86'; 62, 'x86-64'; 183, 'arm64'; 40, 'arm'};
    bits = 32 * double(bytes(5));
  elseif isequal(bytes(1:2), uint8([77 90]))  % MZ
    offset = u32(bytes, 61, true);
    if offset + 6 > numel(bytes)
      bytes = read_bytes(file, offset + 64);
    end
    if offset + 6 > numel(bytes) || ~isequal(bytes(offset + 1:offset + 4), uint8([80 69 0 0]))
      header.described = 'a DOS program, not a DLL';
      return;
    end
    header.format = 'pe';
    machine = u16(bytes, offset + 5, true);
    names = {332, 'x86'; 34404, 'x86-64'; 43620, 'arm64'};
    bits = 0;
  elseif any(u32(bytes, 1, true) == [4277009102, 4277009103]) || ...
         u32(bytes, 1, false) == 3405691582
    header.format = 'macho';
    if u32(bytes, 1, false) == 3405691582
      header.known = true;
      header.machine = 'universal';
      header.described = 'macOS, universal';
      return;
    end
    machine = u32(bytes, 5, true);
    names = {7, 'x86'; 16777223, 'x86-64'; 16777228, 'arm64'};
    bits = 0;
  else
    header.described = 'neither an ELF, a PE nor a Mach-O file';
    return;
  end
  header.known = true;
  header.machine = sprintf('machine %d', machine);
  for k = 1:size(names, 1)
    if names{k, 1} == machine
      header.machine = names{k, 2};
    end
  end
  header.described = [format_name(header.format) ' ' header.machine];
  if bits == 32 && strcmp(header.machine, 'x86-64') || bits == 64 && strcmp(header.machine, 'x86')
    header.described = [header.described sprintf(' (%d-bit)', bits)];
  end
end

% The DLLs a PE file imports that are not found where Windows looks for them: beside the module,
% MATLAB's own folder, Windows' system folders, then PATH. Windows' virtual API sets are skipped.
function [missing, imports] = missing_dlls(file)
  imports = pe_imports(file);
  folders = {fileparts(file)};
  if ~is_octave() && ispc()
    folders{end + 1} = fullfile(matlabroot(), 'bin', computer('arch'));
  end
  system_root = getenv('SystemRoot');
  if ~isempty(system_root)
    folders = [folders, {child_folder(system_root, 'System32'), system_root}];
  end
  folders = [folders, split_text(getenv('PATH'), pathsep())];
  listed = cell(size(folders));
  missing = {};
  for k = 1:numel(imports)
    name = imports{k};
    if ~isempty(regexp(lower(name), '^(api|ext)-ms-', 'once'))
      continue;
    end
    found = false;
    for f = 1:numel(folders)
      if isempty(folders{f})
        continue;
      end
      if isempty(listed{f})
        listed{f} = folder_names(folders{f});
      end
      if any(strcmp(listed{f}, lower(name)))
        found = true;
        break;
      end
    end
    if ~found
      missing{end + 1} = name; %#ok<AGROW>
    end
  end
end

% The sub-folder NAME of PARENT, its name compared as Windows compares names (without case).
function folder = child_folder(parent, name)
  folder = fullfile(parent, name);
  entries = dir(parent);
  for k = 1:numel(entries)
    if entries(k).isdir && strcmpi(entries(k).name, name)
      folder = fullfile(parent, entries(k).name);
      return;
    end
  end
end

% File names of a folder in lower case (Windows compares names so); {''} when it has none.
function names = folder_names(folder)
  entries = dir(folder);
  names = {''};
  if ~isempty(entries)
    names = lower({entries(~[entries.isdir]).name});
    if isempty(names)
      names = {''};
    end
  end
end

% The DLL names of a PE file's import directory, in its order.
function names = pe_imports(file)
  names = {};
  bytes = read_bytes(file, Inf);
  pe = u32(bytes, 61, true);
  sections = u16(bytes, pe + 7, true);
  optional_size = u16(bytes, pe + 21, true);
  optional = pe + 25;
  magic = u16(bytes, optional, true);
  if magic == 523  % PE32+
    directories = optional + 112;
  else
    directories = optional + 96;
  end
  count = u32(bytes, directories - 4, true);
  if count < 2
    return;
  end
  import_rva = u32(bytes, directories + 8, true);
  if import_rva == 0
    return;
  end
  table = optional + optional_size;
  section = struct('rva', {}, 'size', {}, 'raw', {});
  for k = 1:sections
    entry = table + (k - 1) * 40;
    section(k).size = max(u32(bytes, entry + 8, true), u32(bytes, entry + 16, true));
    section(k).rva = u32(bytes, entry + 12, true);
    section(k).raw = u32(bytes, entry + 20, true);
  end
  at = file_offset(section, import_rva);
  % Import descriptors of 20 bytes, the DLL name's address at 12, up to one of zeros.
  while at + 19 <= numel(bytes)
    name_rva = u32(bytes, at + 12, true);
    if name_rva == 0
      break;
    end
    offset = file_offset(section, name_rva);
    stop = offset;
    while stop <= numel(bytes) && bytes(stop) ~= 0
      stop = stop + 1;
    end
    names{end + 1} = char(bytes(offset:stop - 1)); %#ok<AGROW>
    at = at + 20;
  end
end

% The 1-based file position of a relative virtual address.
function offset = file_offset(section, rva)
  for k = 1:numel(section)
    if rva >= section(k).rva && rva < section(k).rva + section(k).size
      offset = rva - section(k).rva + section(k).raw + 1;
      return;
    end
  end
  error('orvane_check:pe', 'an import entry points outside every section');
end

function bytes = read_bytes(file, count)
  bytes = uint8([]);
  fid = fopen(file, 'r');
  if fid < 0
    return;
  end
  cleanup = onCleanup(@() fclose(fid));
  bytes = fread(fid, count, '*uint8');
  bytes = bytes(:)';
end

function value = u16(bytes, at, little)
  value = 0;
  if at + 1 > numel(bytes)
    return;
  end
  b = double(bytes(at:at + 1));
  if ~little
    b = b(end:-1:1);
  end
  value = b(1) + 256 * b(2);
end

function value = u32(bytes, at, little)
  value = 0;
  if at + 3 > numel(bytes)
    return;
  end
  b = double(bytes(at:at + 3));
  if ~little
    b = b(end:-1:1);
  end
  value = b(1) + 256 * (b(2) + 256 * (b(3) + 256 * b(4)));
end

% ---------------------------------------------------------------------------------------------
% The report and small helpers (MATLAB releases back to R2008 and Octave alike).

function r = report()
  r = struct('lines', {{}}, 'healthy', true);
end

function r = ok(r, text)
  r.lines{end + 1} = ['OK       ' text];
end

function r = problem(r, text)
  r.lines{end + 1} = ['PROBLEM  ' text];
  r.healthy = false;
end

% Runs one step, whose own failure becomes a problem line instead of an error.
function r = step(r, what, body)
  try
    part = body();
    r.lines = [r.lines, part.lines];
    r.healthy = r.healthy && part.healthy;
  catch err
    r = problem(r, sprintf('%s: could not be checked (%s)', what, one_line(err.message)));
  end
end

function yes = same_file(a, b)
  a = normalized(a);
  b = normalized(b);
  if ispc()
    yes = strcmpi(a, b);
  else
    yes = strcmp(a, b);
  end
end

% A path without "." and ".." parts, doubled separators or a separator at the end.
function p = normalized(p)
  if ispc()
    p = strrep(p, '/', '\');
  end
  s = filesep();
  absolute = ~isempty(p) && p(1) == s;
  parts = split_text(p, s);
  kept = {};
  for k = 1:numel(parts)
    if isempty(parts{k}) || strcmp(parts{k}, '.')
      continue;
    elseif strcmp(parts{k}, '..') && ~isempty(kept) && ~strcmp(kept{end}, '..')
      kept(end) = [];
    else
      kept{end + 1} = parts{k}; %#ok<AGROW>
    end
  end
  p = joined(kept, s);
  if absolute
    p = [s p];
  end
end

function parts = split_text(text, separator)
  parts = {};
  if isempty(text)
    return;
  end
  starts = [1, strfind(text, separator) + numel(separator)];
  ends = [strfind(text, separator) - 1, numel(text)];
  for k = 1:numel(starts)
    parts{end + 1} = text(starts(k):ends(k)); %#ok<AGROW>
  end
end

function text = joined(parts, separator)
  text = '';
  for k = 1:numel(parts)
    if k > 1
      text = [text separator]; %#ok<AGROW>
    end
    text = [text parts{k}]; %#ok<AGROW>
  end
end

function parts = strtrim_all(parts)
  for k = 1:numel(parts)
    parts{k} = strtrim(parts{k});
  end
end

function text = one_line(text)
  text = strtrim(regexprep(text, '\s*\n\s*', '; '));
end

% A file (exist says 3 for a MEX file, 2 for any other).
function yes = is_file(name)
  yes = any(exist(name, 'file') == [2, 3]) && exist(name, 'dir') ~= 7;
end

function yes = is_octave()
  yes = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end
