% Looks a property of a model or block up, names matched without regard to case as Simulink does:
% dialog fields first, then what Simulink keeps itself, then the properties set_param may change
% (an S-function block's FunctionName, Parameters, Position and mask; a library's Lock and
% EnableLBRepository). found is false when there is none; canonical is the stored spelling and
% where says which of the three it is: 'dialog', 'own' or 'prop'.
function [found, value, canonical, where] = sl_property(S, kind, index, name)
  found = false; value = ''; canonical = ''; where = '';
  if strcmp(kind, 'model')
    m = S.models(index);
    own = {'Name', m.name; 'Parent', ''; 'Type', 'block_diagram'; ...
           'SimulationMode', m.SimulationMode; 'SimulationStatus', m.SimulationStatus};
    props = m.props;
  else
    b = S.blocks(index);
    fields = fieldnames(b.dialog);
    k = find(strcmpi(fields, name), 1);
    if ~isempty(k)
      found = true; canonical = fields{k}; value = b.dialog.(canonical); where = 'dialog';
      return;
    end
    slash = find(b.path == '/', 1, 'last');
    own = {'BlockType', b.BlockType; 'Name', b.path(slash + 1:end); ...
           'Parent', b.path(1:slash - 1); 'Type', 'block'};
    if ~isempty(b.FunctionName)
      own(end + 1, :) = {'FunctionName', b.FunctionName};
    end
    props = b.props;
  end
  k = find(strcmpi(own(:, 1), name), 1);
  if ~isempty(k)
    found = true; canonical = own{k, 1}; value = own{k, 2}; where = 'own';
    return;
  end
  names = fieldnames(props);
  k = find(strcmpi(names, name), 1);
  if ~isempty(k)
    found = true; canonical = names{k}; value = props.(canonical); where = 'prop';
  end
end
