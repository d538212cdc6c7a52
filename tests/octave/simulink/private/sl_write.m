% What set_param does once its call is counted (add_block sets its extra pairs the same way).
function sl_write(object, pairs)
  S = sl_state();
  [kind, index] = sl_resolve(S, object);
  writes = cell(0, 3);
  for k = 1:2:numel(pairs)
    name = pairs{k};
    if ~ischar(name)
      error('Simulink:Commands:InvParamName', 'set_param: a parameter name must be a character vector.');
    end
    [found, current, canonical, where] = sl_property(S, kind, index, name);
    if ~found
      sl_unknown_parameter(kind, object, name);
    end
    value = pairs{k + 1};
    if strcmp(where, 'prop') && iscell(current)
      valid = iscellstr(value);
      needed = 'a cell array of character vectors';
    elseif strcmp(where, 'prop') && isnumeric(current)
      valid = isnumeric(value) && isreal(value) && isequal(size(value), size(current));
      needed = sprintf('a real vector of %d numbers', numel(current));
    else
      valid = ischar(value);
      needed = 'a character vector';
    end
    if ~valid
      error('Simulink:Commands:ParamValueNotChar', ...
            'Invalid setting for parameter ''%s'' of ''%s'': the value must be %s.', ...
            canonical, object, needed);
    end
    writable = any(strcmp(where, {'dialog', 'prop'})) || ...
               (strcmp(kind, 'model') && strcmp(canonical, 'SimulationMode'));
    if ~writable
      error('Simulink:Commands:SetParamReadOnly', '''%s'' parameter ''%s'' is read-only', ...
            object, canonical);
    end
    writes(end + 1, :) = {canonical, value, where};
  end

  if strcmp(kind, 'model')
    model = index;
  else
    model = find(strcmp({S.models.name}, S.blocks(index).path(1:find(S.blocks(index).path == '/', 1) - 1)), 1);
  end
  if sl_locked(S, model) && ~(strcmp(kind, 'model') && all(strcmp(writes(:, 1), 'Lock')))
    error('Simulink:Libraries:LockedLibrary', ...
          'Attempt to modify ''%s'' which is a locked (read-only) library', S.models(model).name);
  end

  fields = {};
  if strcmp(kind, 'model')
    for k = 1:size(writes, 1)
      if strcmp(writes{k, 3}, 'prop')
        S.models(index).props.(writes{k, 1}) = writes{k, 2};
      else
        S.models(index).SimulationMode = writes{k, 2};
      end
    end
  else
    b = S.blocks(index);
    remask = false;
    for k = 1:size(writes, 1)
      if strcmp(writes{k, 3}, 'dialog')
        b.dialog.(writes{k, 1}) = writes{k, 2};
        fields{end + 1} = writes{k, 1};
      else
        b.props.(writes{k, 1}) = writes{k, 2};
        remask = remask || any(strcmp(writes{k, 1}, {'MaskVariables', 'MaskValueString'}));
      end
    end
    b = sl_apply_mask(b, remask);
    S.blocks(index) = b;
  end
  S.models(model).dirty = true;
  sl_store(S);

  % Simulink runs the callback of a mask parameter that set_param changes.
  if isempty(fields) || ~isfield(b.props, 'MaskVariables') || isempty(b.props.MaskVariables)
    return;
  end
  [names, ~, positions] = sl_mask_variables(b.props.MaskVariables);
  callbacks = sl_mask_split(b.props.MaskCallbackString, '|');
  for k = 1:numel(fields)
    at = positions(strcmp(names, fields{k}));
    if ~isempty(at) && at <= numel(callbacks) && ~isempty(callbacks{at})
      sl_run_callback(b.path, callbacks{at});
    end
  end
end
