% Stand-in for Simulink's gcb: the path of the block whose callback or mask runs, taken from the
% model description that a test sets up (ORVANE_SIMULINK.current).
function block = gcb(system)
  [S, hooked, block] = sl_count('gcb', 1);
  if hooked
    return;
  end
  block = S.current;
  if nargin == 1
    [kind, index] = sl_resolve(S, system);
    if strcmp(kind, 'block')
      root = S.blocks(index).path;
    else
      root = S.models(index).name;
    end
    if ~strncmp(block, [root '/'], numel(root) + 1)
      block = '';
    end
  elseif isempty(block)
    error('Simulink:Commands:NoCurrentBlock', ...
          'There is no current block: gcb and bdroot name the block whose callback or mask runs.');
  end
end
