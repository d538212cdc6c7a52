% Stand-in for Simulink's add_block(source, destination, name1, value1, ...): a new S-Function
% block from 'simulink/User-Defined Functions/S-Function' (Simulink's library, loaded with
% load_system first) or 'built-in/S-Function', or a copy of a block of a library that
% save_system wrote (loaded on first use, as dragging from the Library Browser does). The
% destination's model must be loaded and unlocked; extra pairs are set as set_param sets them.
function add_block(source, destination, varargin)
  S = sl_count('add_block', 0, source, destination, varargin{:});
  if ~ischar(source) || ~ischar(destination)
    error('Simulink:Commands:InvSimulinkObjectSpecifier', ...
          'Invalid Simulink object specifier: a block or model name must be a character vector.');
  end
  slash = find(destination == '/', 1);
  if isempty(slash) || any(destination(slash + 1:end) == '/')
    error('Simulink:Commands:AddBlockInvalidDestination', ...
          'add_block: ''%s'' is not a block path MODEL/NAME.', destination);
  end
  [kind, model] = sl_resolve(S, destination(1:slash - 1));
  if ~strcmp(kind, 'model')
    error('Simulink:Commands:AddBlockInvalidDestination', 'add_block: ''%s'' is not in a model.', destination);
  end
  if any(strcmp({S.blocks.path}, destination))
    error('Simulink:Commands:AddBlockCantAdd', 'A block named ''%s'' already exists.', destination);
  end
  if sl_locked(S, model)
    error('Simulink:Libraries:LockedLibrary', ...
          'Attempt to modify ''%s'' which is a locked (read-only) library', S.models(model).name);
  end
  switch source
    case {'simulink/User-Defined Functions/S-Function', 'built-in/S-Function'}
      if source(1) == 's' && ~any(strcmp(S.libraries, 'simulink'))
        error('Simulink:Commands:AddBlockSourceNotLoaded', ...
              'add_block: the library ''simulink'' is not loaded (load_system(''simulink'')).');
      end
      block = struct('path', destination, 'BlockType', 'S-Function', 'FunctionName', '', ...
                     'dialog', struct(), 'props', sl_sfunction_properties());
    otherwise
      library = strtok(source, '/');
      if ~any(strcmp({S.models.name}, library))
        load_system(library);
        S = sl_state();
      end
      k = find(strcmp({S.blocks.path}, source), 1);
      if isempty(k)
        error('Simulink:Commands:AddBlockCantFindSource', 'There is no block named ''%s''.', source);
      end
      block = S.blocks(k);
      block.path = destination;
  end
  S.blocks(end + 1) = block;
  S.models(model).dirty = true;
  sl_store(S);
  if ~isempty(varargin)
    sl_write(destination, varargin);
  end
end
