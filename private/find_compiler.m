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
