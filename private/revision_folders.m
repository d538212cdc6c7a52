% The rev<r> folders of a folder of images, as full names.
function folders = revision_folders(folder)
  entries = dir(fullfile(folder, 'rev*'));
  folders = {};
  for k = 1:numel(entries)
    if entries(k).isdir
      folders{end + 1} = fullfile(folder, entries(k).name); %#ok<AGROW>
    end
  end
end
