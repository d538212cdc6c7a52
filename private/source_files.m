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
