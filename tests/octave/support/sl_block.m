% Adds a block MODEL/NAME of a type, with the dialog fields its mask has and their defaults (as
% the emulated Simulink gives them): 'orvane_setup', 'orvane_rx', 'orvane_tx', or 'sfunction' (a
% generic S-function block whose FunctionName is a dialog field).
function sl_block(model, name, type)
  global ORVANE_SIMULINK
  d = struct();
  functionName = type;
  switch type
    case 'orvane_setup'
      d = fields(d, {'usrp_number', '0', 'firmware', '', 'bitstream', '', ...
                     'sample_time_factor', '1', 'serial_number', '', ...
                     'daughterboards_rx', '', 'daughterboards_tx', ''});
    case {'orvane_rx', 'orvane_tx'}
      receiver = strcmp(type, 'orvane_rx');
      decimation = '128';
      if receiver
        decimation = '64';
      end
      d = fields(d, {'usrp_number', '0', 'decimation', decimation, 'sample_width', '16 Bit', ...
                     'vector_length', '1024', 'usb_block_size', '0', 'usb_nblocks', '0', ...
                     'serial_number', '', 'sampling_rate_and_bandwidth', ''});
      if receiver
        slots = {'sideA_subdev1', 'sideA_subdev2', 'sideB_subdev1', 'sideB_subdev2'};
      else
        slots = {'sideA_subdev1', 'sideB_subdev1'};
      end
      for k = 1:numel(slots)
        type_text = 'Disabled';
        if k == 1
          type_text = 'DOUBLE Complex';
        end
        s = slots{k};
        d = fields(d, {[s '_datatype'], type_text, [s '_frequency'], '0', ...
                       [s '_frequency_port'], 'off', [s '_gain'], '0'});
        if receiver
          d.([s '_antenna']) = 'Not applicable';
        end
        d = fields(d, {[s '_subdevice'], '', [s '_frequency_range'], '', [s '_gain_range'], ''});
      end
    case 'sfunction'
      d = fields(d, {'FunctionName', '', 'Parameters', ''});
      functionName = '';
    otherwise
      error('sl_block: unknown block type %s', type);
  end
  ORVANE_SIMULINK.blocks(end + 1) = struct('path', [model '/' name], 'BlockType', 'S-Function', ...
                                           'FunctionName', functionName, 'dialog', d, ...
                                           'props', struct());
end

function d = fields(d, pairs)
  for k = 1:2:numel(pairs)
    d.(pairs{k}) = pairs{k + 1};
  end
end
