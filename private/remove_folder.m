% Removes FOLDER with everything in it, where it exists.
function remove_folder(folder)
  if exist(folder, 'dir') == 7
    if exist('OCTAVE_VERSION', 'builtin') ~= 0
      confirm_recursive_rmdir(false, 'local');  % Octave would ask first
    end
    rmdir(folder, 's');
  end
end
