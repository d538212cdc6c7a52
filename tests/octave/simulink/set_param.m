% Stand-in for Simulink's set_param(object, name1, value1, ...): every pair is checked before any
% is written. Writable are dialog fields, a model's SimulationMode, and the properties an
% S-function block or a library has (sl_property); values are text, except where the property
% holds another kind (a block's Position, the cell of MaskEnables). A masked block's dialog
% fields follow its mask, and writing one of them runs its callback, as in Simulink.
function set_param(object, varargin)
  [S, hooked] = sl_count('set_param', 0, object, varargin{:});
  if hooked
    return;
  end
  if isempty(varargin) || mod(numel(varargin), 2) ~= 0
    error('Simulink:Commands:SetParamPairs', ['set_param: wrong number of input arguments; use ' ...
          'set_param(object, parameter1, value1, parameter2, value2, ...).']);
  end
  sl_write(object, varargin);
end
