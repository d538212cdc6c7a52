% Whether pkg-config knows MODULE.
function result = pkg_config_has(module)
  [status, unused] = system(['pkg-config --exists ' module ' 2>&1']); %#ok<NASGU>
  result = status == 0;
end
