function enables = field_enables(fields, values)
%FIELD_ENABLES Which dialog fields a user can edit, as MaskEnables takes them.
%   E = orvane.field_enables(FIELDS, VALUES) gives 'on' or 'off' for each element of FIELDS
%   (the fields of a block of orvane_block_dialogs): 'off' for the display fields, and for the
%   fields of a slot whose data type is disabled; VALUES holds the current text of every data
%   type field named by a field's enabledBy (a struct, field name -> text).

enables = cell(1, numel(fields));
for k = 1:numel(fields)
  f = fields(k);
  on = f.enabled;
  if on && ~isempty(f.enabledBy)
    on = slot_enabled(values.(f.enabledBy));
  end
  if on
    enables{k} = 'on';
  else
    enables{k} = 'off';
  end
end
end

% The blocks' own rule: a slot is used unless its data type, cut at " Complex", is "Disabled".
function used = slot_enabled(type)
at = strfind(type, ' Complex');
if ~isempty(at)
  type = type(1:at(1) - 1);
end
used = ~strcmp(type, 'Disabled');
end
