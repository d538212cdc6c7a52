% Linker options that put FOLDERS on a library's run-time search path (none on Windows).
function flags = rpath_flags(folders)
  flags = {};
  if ispc()
    return;
  end
  for k = 1:numel(folders)
    flags{end + 1} = ['-Wl,-rpath,' folders{k}]; %#ok<AGROW>
  end
end
