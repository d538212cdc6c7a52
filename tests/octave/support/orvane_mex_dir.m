% The folder the suite loads the Octave MEX files from.
function folder = orvane_mex_dir()
  global ORVANE_OCTAVE_MEX_DIR
  folder = ORVANE_OCTAVE_MEX_DIR;
end
