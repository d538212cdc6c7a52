% Stand-in for MATLAB's verLessThan('simulink', version): whether the Simulink release that the
% Simulink stand-ins answer for (ORVANE_SIMULINK.version, 8.6 after sl_reset) is older than
% version.
function older = verLessThan(toolbox, version)
  global ORVANE_SIMULINK
  if ~strcmpi(toolbox, 'simulink')
    error('verLessThan:notSimulink', 'The stand-in of verLessThan knows only Simulink, not %s.', toolbox);
  end
  have = sscanf(ORVANE_SIMULINK.version, '%d.')';
  want = sscanf(version, '%d.')';
  n = max(numel(have), numel(want));
  have(end + 1:n) = 0;
  want(end + 1:n) = 0;
  k = find(have ~= want, 1);
  older = ~isempty(k) && have(k) < want(k);
end
