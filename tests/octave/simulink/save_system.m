% Stand-in for Simulink's save_system(name, file): keeps the model and its blocks as saved under
% the file (sl_saved), for load_system and add_block to read back. The file's extension picks
% the format: .mdl, or .slx from Simulink 7.9 (R2012a) on; the file name must be the system's
% name (the stand-in does not rename systems).
function save_system(name, file)
  S = sl_count('save_system', 0, name, file);
  [kind, index] = sl_resolve(S, name);
  if ~strcmp(kind, 'model')
    error('Simulink:Commands:SaveSysNotBlockDiagram', 'save_system: ''%s'' is not a model or library.', name);
  end
  [~, stem, extension] = fileparts(file);
  if ~strcmp(stem, name)
    error('Simulink:Commands:SaveSysRename', 'save_system: the stand-in saves ''%s'' only as %s.slx or %s.mdl.', ...
          name, name, name);
  end
  if strcmp(extension, '.slx') && verLessThan('simulink', '7.9')
    error('Simulink:Commands:SaveSysFormat', 'This release of Simulink cannot save the .slx format.');
  elseif ~any(strcmp(extension, {'.slx', '.mdl'}))
    error('Simulink:Commands:SaveSysFormat', 'save_system: unknown file format ''%s''.', extension);
  end
  S.models(index).dirty = false;
  inside = strncmp({S.blocks.path}, [name '/'], numel(name) + 1);
  saved = struct('name', name, 'file', file, 'model', S.models(index), 'blocks', S.blocks(inside));
  S.files(end + 1) = saved;
  sl_store(S);
end
