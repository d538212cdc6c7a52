% Stand-in for Simulink's load_system(name): loads a system that save_system wrote (the last file
% saved under that name), or Simulink's own library 'simulink'; a system already loaded stays.
function load_system(name)
  S = sl_count('load_system', 0, name);
  if ~ischar(name)
    error('Simulink:Commands:InvSimulinkObjectSpecifier', ...
          'Invalid Simulink object specifier: a block or model name must be a character vector.');
  end
  if any(strcmp({S.models.name}, name)) || any(strcmp(S.libraries, name))
    return;
  end
  if strcmp(name, 'simulink')
    S.libraries{end + 1} = name;
    sl_store(S);
    return;
  end
  k = find(strcmp({S.files.name}, name), 1, 'last');
  if isempty(k)
    error('Simulink:Commands:OpenSystemUnknownSystem', 'There is no system named ''%s'' to open.', name);
  end
  S.models(end + 1) = S.files(k).model;
  S.blocks = [S.blocks, S.files(k).blocks];
  sl_store(S);
end
