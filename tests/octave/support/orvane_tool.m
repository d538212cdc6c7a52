% The path of a program the library cases run: 'orvane-sim' (ORVANE_SIM_BINARY) or the mask probe
% (ORVANE_MASK_PROBE), as CTest passes them to the suite.
function path = orvane_tool(name)
  switch name
    case 'orvane-sim'
      variable = 'ORVANE_SIM_BINARY';
    case 'mask probe'
      variable = 'ORVANE_MASK_PROBE';
    otherwise
      error('orvane_tool: unknown program %s', name);
  end
  path = getenv(variable);
  if isempty(path)
    error('orvane:tool', '%s is not set: the suite needs the path of %s (ctest sets it).', ...
          variable, name);
  end
end
