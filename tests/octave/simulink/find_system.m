% Stand-in for Simulink's find_system([system,] property, value, ...): a column cell of the paths
% of the matching objects, the system itself first and then its blocks in the order they were
% added. Search options (SearchDepth, LookUnderMasks, ...) are accepted and, but for
% CaseSensitive, have nothing to act on in a flat model.
function paths = find_system(varargin)
  [S, hooked, paths] = sl_count('find_system', 1, varargin{:});
  if hooked
    return;
  end
  first = 1;
  roots = {S.models.name};
  if mod(numel(varargin), 2) == 1
    [kind, index] = sl_resolve(S, varargin{1});
    if strcmp(kind, 'block')
      roots = {};
      blocks = index;
    else
      roots = {S.models(index).name};
    end
    first = 2;
  end
  options = {'SearchDepth', 'LookUnderMasks', 'FollowLinks', 'IncludeCommented', 'Variants', ...
             'CaseSensitive', 'RegExp', 'LoadFullyIfNeeded'};
  caseSensitive = true;
  filters = cell(0, 2);
  for k = first:2:numel(varargin)
    name = varargin{k};
    if ~ischar(name)
      error('Simulink:Commands:InvParamName', 'find_system: a parameter name must be a character vector.');
    end
    if isempty(filters) && any(strcmpi(options, name))
      if strcmpi(name, 'CaseSensitive')
        caseSensitive = ~strcmpi(varargin{k + 1}, 'off');
      end
      continue;
    end
    if ~ischar(varargin{k + 1})
      error('Simulink:Commands:FindSystemInvalidValue', ...
            'find_system: the value of property ''%s'' must be a character vector.', name);
    end
    filters(end + 1, :) = {name, varargin{k + 1}};
  end
  paths = cell(0, 1);
  candidates = cell(0, 2);
  if isempty(roots)
    candidates(end + 1, :) = {'block', blocks};
  end
  for r = 1:numel(roots)
    candidates(end + 1, :) = {'model', find(strcmp({S.models.name}, roots{r}), 1)};
    for b = 1:numel(S.blocks)
      if strncmp(S.blocks(b).path, [roots{r} '/'], numel(roots{r}) + 1)
        candidates(end + 1, :) = {'block', b};
      end
    end
  end
  for c = 1:size(candidates, 1)
    kind = candidates{c, 1};
    index = candidates{c, 2};
    match = true;
    for f = 1:size(filters, 1)
      [found, value] = sl_property(S, kind, index, filters{f, 1});
      if caseSensitive
        match = match && found && strcmp(value, filters{f, 2});
      else
        match = match && found && strcmpi(value, filters{f, 2});
      end
    end
    if match
      if strcmp(kind, 'model')
        paths{end + 1, 1} = S.models(index).name;
      else
        paths{end + 1, 1} = S.blocks(index).path;
      end
    end
  end
end
