% The host build_orvane runs in: MATLAB or GNU Octave, the system, the MEX file extension.
function host = find_host()
  host.octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  host.windows = ispc();
  host.mac = ismac();
  host.mexext = mexext();
  if host.octave
    host.name = ['GNU Octave ' OCTAVE_VERSION()];
  else
    host.name = ['MATLAB ' version()];
  end
end
