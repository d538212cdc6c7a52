% Simulink's error for a parameter that an object does not have.
function sl_unknown_parameter(kind, path, name)
  if strcmp(kind, 'model')
    kind = 'block_diagram';
  end
  error('Simulink:Commands:ParamUnknown', '''%s'' %s does not have a parameter named ''%s''', ...
        path, kind, name);
end
