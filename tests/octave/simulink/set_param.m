% Stand-in for Simulink's set_param(object, name1, value1, ...): every pair is checked before any
% is written; only dialog fields (and a model's SimulationMode) are writable, values are text.
function set_param(object, varargin)
  [S, hooked] = sl_count('set_param', 0, object, varargin{:});
  if hooked
    return;
  end
  if isempty(varargin) || mod(numel(varargin), 2) ~= 0
    error('Simulink:Commands:SetParamPairs', ['set_param: wrong number of input arguments; use ' ...
          'set_param(object, parameter1, value1, parameter2, value2, ...).']);
  end
  [kind, index] = sl_resolve(S, object);
  writes = cell(0, 3);
  for k = 1:2:numel(varargin)
    name = varargin{k};
    if ~ischar(name)
      error('Simulink:Commands:InvParamName', 'set_param: a parameter name must be a character vector.');
    end
    [found, ~, canonical, dialog] = sl_property(S, kind, index, name);
    if ~found
      sl_unknown_parameter(kind, object, name);
    end
    value = varargin{k + 1};
    if ~ischar(value)
      error('Simulink:Commands:ParamValueNotChar', ...
            'Invalid setting for parameter ''%s'' of ''%s'': the value must be a character vector.', ...
            canonical, object);
    end
    if ~dialog && ~(strcmp(kind, 'model') && strcmp(canonical, 'SimulationMode'))
      error('Simulink:Commands:SetParamReadOnly', '''%s'' parameter ''%s'' is read-only', ...
            object, canonical);
    end
    writes(end + 1, :) = {canonical, value, dialog};
  end
  for k = 1:size(writes, 1)
    if writes{k, 3}
      S.blocks(index).dialog.(writes{k, 1}) = writes{k, 2};
    else
      S.models(index).SimulationMode = writes{k, 2};
    end
  end
  sl_store(S);
end
