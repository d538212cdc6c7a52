% Copies the files of a folder tree whose names end in one of ENDINGS (all files for {}).
function copy_tree(from, to, endings)
  make_folder(to);
  entries = dir(from);
  for k = 1:numel(entries)
    name = entries(k).name;
    if any(strcmp(name, {'.', '..'}))
      continue;
    end
    if entries(k).isdir
      copy_tree(fullfile(from, name), fullfile(to, name), endings);
    elseif isempty(endings) || any(cellfun(@(e) ends_with(name, e), endings))
      copyfile(fullfile(from, name), fullfile(to, name));
    end
  end
end
