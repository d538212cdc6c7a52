% The rules of common/compile_options.txt that hold for COMPILER, as CMake reads them too
% (cmake/OrvaneCompileOptions.cmake): each with the sources it names (FILES) and its OPTIONS.
% This build is an optimised one, so the rules for optimised builds hold.
function rules = compile_rules(root, compiler)
  file = fullfile(root, 'common', 'compile_options.txt');
  lines = regexp(fileread(file), '\r?\n', 'split');
  rules = struct('files', {}, 'options', {});
  for k = 1:numel(lines)
    line = strtrim(lines{k});
    if isempty(line) || line(1) == '#'
      continue;
    end
    words = regexp(line, '\s+', 'split');
    if numel(words) < 3
      error('build_orvane:options', 'build_orvane: %s: ''%s'' is not FILES COMPILERS OPTION...', ...
            file, line);
    end
    switch words{2}
      case 'any'
        holds = true;
      case {'gnu', 'gnu-optimised'}
        holds = compiler.gnu;
      case 'gcc'
        holds = compiler.gcc;
      case 'gcc-elf'
        holds = compiler.gcc && ~ispc();
      otherwise
        error('build_orvane:options', 'build_orvane: %s: unknown compilers ''%s''', file, words{2});
    end
    if holds
      rules(end + 1) = struct('files', words{1}, 'options', {words(3:end)}); %#ok<AGROW>
    end
  end
end
