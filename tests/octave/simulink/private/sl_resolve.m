% Finds a model or block by its full path: kind 'model' or 'block', and its index. Raises
% Simulink's error for a name that is not text or names nothing.
function [kind, index] = sl_resolve(S, object)
  if ~ischar(object)
    error('Simulink:Commands:InvSimulinkObjectSpecifier', ...
          'Invalid Simulink object specifier: a block or model name must be a character vector.');
  end
  index = find(strcmp({S.blocks.path}, object), 1);
  if ~isempty(index)
    kind = 'block';
    return;
  end
  index = find(strcmp({S.models.name}, object), 1);
  if ~isempty(index)
    kind = 'model';
    return;
  end
  error('Simulink:Commands:InvSimulinkObjectName', 'Invalid Simulink object name: %s', object);
end
