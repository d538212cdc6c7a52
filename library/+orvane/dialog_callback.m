function dialog_callback(field)
%DIALOG_CALLBACK What the dialogs of the orvane blocks do when a field changes.
%   orvane.dialog_callback(FIELD) runs as the callback of FIELD of the current block (gcb):
%
%     orvane_setup block   usrp_number: orvane_setup('BoardInfo') (serial number and
%                          daughterboards of that radio)
%     orvane_rx, orvane_tx usrp_number: orvane_setup('BoardAndSubdeviceInfo') (serial number and
%                          subdevices), then the rate below;
%                          decimation, sample_width: orvane_setup('SamplingRateAndBandwidth');
%                          a data type field: greys or enables the fields of that slot, then the
%                          rate
%
%   orvane_setup writes a field only when its text changed, and the fields it writes have no
%   callbacks. A callback that Simulink starts while another one runs (set_param runs the
%   callback of the parameter it sets) returns at once. In a locked library nothing is written.

persistent running
if ~isempty(running) && running
  return;
end
block = gcb;
if in_locked_library(block)
  return;
end
running = true;
try
  refresh(block, field);
catch err
  running = false;
  rethrow(err);
end
running = false;
end

function refresh(block, field)
kind = get_param(block, 'FunctionName');
if strcmp(kind, 'orvane_setup')
  if strcmp(field, 'usrp_number')
    orvane_setup('BoardInfo');
  end
  return;
end
if ~isempty(strfind(field, '_datatype'))
  update_enables(block, kind);
end
if strcmp(field, 'usrp_number')
  orvane_setup('BoardAndSubdeviceInfo');
end
orvane_setup('SamplingRateAndBandwidth');
end

function update_enables(block, kind)
d = orvane_block_dialogs();
if strcmp(kind, 'orvane_tx')
  fields = d.tx.fields;
else
  fields = d.rx.fields;
end
values = struct();
for k = 1:numel(fields)
  name = fields(k).enabledBy;
  if ~isempty(name) && ~isfield(values, name)
    values.(name) = get_param(block, name);
  end
end
enables = orvane.field_enables(fields, values);
current = get_param(block, 'MaskEnables');
if ~isequal(current(:), enables(:))
  set_param(block, 'MaskEnables', enables);
end
end

% Whether the block sits in a library that is locked; a model has no Lock parameter in every
% release, so a failing query counts as unlocked.
function locked = in_locked_library(block)
locked = false;
try
  locked = strcmp(get_param(bdroot(block), 'Lock'), 'on');
catch
  locked = false;
end
end
