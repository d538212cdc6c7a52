% Stand-in for Simulink's bdroot: the model (root system) of the current block or of an object.
function model = bdroot(object)
  [S, hooked, model] = sl_count('bdroot', 1);
  if hooked
    return;
  end
  if nargin == 0
    object = S.current;
    if isempty(object)
      error('Simulink:Commands:NoCurrentBlock', ...
            'There is no current block: gcb and bdroot name the block whose callback or mask runs.');
    end
  end
  sl_resolve(S, object);
  slash = find(object == '/', 1);
  if isempty(slash)
    model = object;
  else
    model = object(1:slash - 1);
  end
end
