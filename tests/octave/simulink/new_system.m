% Stand-in for Simulink's new_system(name) and new_system(name, 'Library'): an empty model or
% library, loaded and not yet saved. A library has Lock ('off'), and from Simulink 8.4 (R2014b)
% on EnableLBRepository ('off').
function new_system(varargin)
  S = sl_count('new_system', 0, varargin{:});
  if numel(varargin) < 1 || numel(varargin) > 2
    error('Simulink:Commands:NewSysArguments', 'new_system: use new_system(name) or new_system(name, type).');
  end
  name = varargin{1};
  type = 'Model';
  if numel(varargin) == 2
    type = varargin{2};
  end
  if ~ischar(name) || isempty(name) || any(name == '/')
    error('Simulink:Commands:NewSysInvalidName', 'new_system: a system name must be a character vector without ''/''.');
  end
  if any(strcmp({S.models.name}, name))
    error('Simulink:Commands:NewSysAlreadyExists', 'A system named ''%s'' is already loaded.', name);
  end
  props = struct();
  switch type
    case 'Library'
      props.Lock = 'off';
      if ~verLessThan('simulink', '8.4')
        props.EnableLBRepository = 'off';
      end
    case 'Model'
    otherwise
      error('Simulink:Commands:NewSysInvalidType', 'new_system: unknown system type ''%s''.', type);
  end
  S.models(end + 1) = struct('name', name, 'SimulationStatus', 'stopped', ...
                             'SimulationMode', 'normal', 'props', props, 'dirty', true);
  sl_store(S);
end
