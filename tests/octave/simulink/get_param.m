% Stand-in for Simulink's get_param(object, parameter) over the model description: dialog fields
% and the properties Simulink keeps itself, always as text; a cell of objects gives a cell.
function value = get_param(object, name)
  [S, hooked, value] = sl_count('get_param', 1, object, name);
  if hooked
    return;
  end
  if ~ischar(name)
    error('Simulink:Commands:InvParamName', 'get_param: a parameter name must be a character vector.');
  end
  if iscell(object)
    value = cell(size(object));
    for k = 1:numel(object)
      value{k} = one(S, object{k}, name);
    end
  else
    value = one(S, object, name);
  end
end

function value = one(S, object, name)
  [kind, index] = sl_resolve(S, object);
  [found, value] = sl_property(S, kind, index, name);
  if ~found
    sl_unknown_parameter(kind, object, name);
  end
end
