% Stand-in for Simulink's close_system(name) and close_system(name, 0): unloads a model or
% library and its blocks. With unsaved changes, close_system(name) fails; a second argument 0
% throws them away.
function close_system(name, save)
  if nargin < 2
    S = sl_count('close_system', 0, name);
  else
    S = sl_count('close_system', 0, name, save);
  end
  [kind, index] = sl_resolve(S, name);
  if ~strcmp(kind, 'model')
    error('Simulink:Commands:CloseSysNotBlockDiagram', 'close_system: ''%s'' is not a model or library.', name);
  end
  if nargin == 2 && ~isequal(save, 0)
    error('Simulink:Commands:CloseSysSave', 'The stand-in of close_system closes without saving only (0).');
  end
  if nargin < 2 && S.models(index).dirty
    error('Simulink:Commands:CloseSysDirty', ['''%s'' has unsaved changes: save it first, or ' ...
          'close it with close_system(''%s'', 0).'], name, name);
  end
  S.blocks(strncmp({S.blocks.path}, [name '/'], numel(name) + 1)) = [];
  S.models(index) = [];
  if strncmp(S.current, [name '/'], numel(name) + 1)
    S.current = '';
  end
  sl_store(S);
end
