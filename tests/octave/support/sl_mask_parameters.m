% What a masked S-Function block hands its S-function, evaluated as Simulink does at model
% update: each mask variable in the block's mask workspace (a '@' field's text evaluated, a '&'
% field's text as it is), then the mask initialization in that workspace with the block as the
% current block (gcb), then the block's Parameters list evaluated there. A cell, one parameter
% per element, in position.
function params = sl_mask_parameters(block)
  [names, modes] = sl_mask_variables(get_param(block, 'MaskVariables'));
  workspace = struct();
  for k = 1:numel(names)
    text = get_param(block, names{k});
    if modes{k} == '@'
      workspace.(names{k}) = evaluated(text);
    else
      workspace.(names{k}) = text;
    end
  end
  initialization = get_param(block, 'MaskInitialization');
  list = get_param(block, 'Parameters');
  params = sl_with_current(block, @() in_mask_workspace(workspace, initialization, list), 1);
end

% An evaluated field outside the mask's own variables; an empty text gives [].
function value = evaluated(text__)
  value = [];
  if ~isempty(strtrim(text__))
    value = eval(text__);
  end
end

function params__ = in_mask_workspace(workspace__, initialization__, list__)
  names__ = fieldnames(workspace__);
  for k__ = 1:numel(names__)
    eval([names__{k__} ' = workspace__.(names__{k__});']);
  end
  eval(initialization__);
  params__ = eval(['{' list__ '}']);
end
