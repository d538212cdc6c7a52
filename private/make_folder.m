% Makes FOLDER (and the folders above it) unless it exists; an error names what stopped it.
function make_folder(folder)
  if exist(folder, 'dir') ~= 7
    [ok, message] = mkdir(folder);
    if ~ok
      error('build_orvane:folder', 'build_orvane: cannot make %s: %s', folder, message);
    end
  end
end
