% Keeps a masked block consistent after set_param wrote to it: the mask strings must have one
% entry per mask variable; the dialog fields are the mask variables, taken from MaskValueString
% when the mask itself changed (remask) and written back to it otherwise; a popup holds one of its
% options and a checkbox 'on' or 'off'.
function b = sl_apply_mask(b, remask)
  if ~isfield(b.props, 'MaskVariables') || isempty(b.props.MaskVariables)
    return;
  end
  [names, ~, positions] = sl_mask_variables(b.props.MaskVariables);
  n = numel(names);
  if ~isequal(sort(positions), 1:n)
    error('Simulink:Masking:InvalidMaskVariables', ...
          'MaskVariables of ''%s'' must number its %d variables 1 to %d.', b.path, n, n);
  end
  strings = {'MaskPromptString', '|', false; 'MaskStyleString', ',', true; ...
             'MaskValueString', '|', false; 'MaskCallbackString', '|', false; ...
             'MaskTunableValueString', ',', false; 'MaskVisibilityString', ',', false; ...
             'MaskTabNameString', ',', false};
  for k = 1:size(strings, 1)
    text = b.props.(strings{k, 1});
    count = numel(sl_mask_split(text, strings{k, 2}, strings{k, 3}));
    if ~isempty(text) && count ~= n
      error('Simulink:Masking:CountMismatch', '%s of ''%s'' has %d entries for %d mask variables.', ...
            strings{k, 1}, b.path, count, n);
    end
  end
  if ~isempty(b.props.MaskEnables) && numel(b.props.MaskEnables) ~= n
    error('Simulink:Masking:CountMismatch', 'MaskEnables of ''%s'' has %d entries for %d mask variables.', ...
          b.path, numel(b.props.MaskEnables), n);
  end

  values = sl_mask_split(b.props.MaskValueString, '|');
  if remask
    b.dialog = struct();
    for k = 1:n
      value = '';
      if positions(k) <= numel(values)
        value = values{positions(k)};
      end
      b.dialog.(names{k}) = value;
    end
  end
  values = cell(1, n);
  styles = sl_mask_split(b.props.MaskStyleString, ',', true);
  for k = 1:n
    value = b.dialog.(names{k});
    values{positions(k)} = value;
    if positions(k) > numel(styles)
      continue;
    end
    style = styles{positions(k)};
    allowed = {};
    if strcmp(style, 'checkbox')
      allowed = {'on', 'off'};
    elseif strncmp(style, 'popup(', 6)
      allowed = sl_mask_split(style(7:end - 1), '|');
    end
    if ~isempty(allowed) && ~any(strcmp(allowed, value))
      error('Simulink:Masking:InvalidPopupSetting', ...
            'Invalid setting ''%s'' for the %s parameter ''%s'' of ''%s''.', value, ...
            strtok(style, '('), names{k}, b.path);
    end
  end
  b.props.MaskValueString = strjoin(values, '|');
end
