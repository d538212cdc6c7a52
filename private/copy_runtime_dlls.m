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
