% The toolbox's README.md: docs/toolbox-README.md with the version and how it was built.
function write_readme(root, toolbox, host, radio)
  text = fileread(fullfile(root, 'docs', 'toolbox-README.md'));
  cmake = fileread(fullfile(root, 'CMakeLists.txt'));
  version = regexp(cmake, 'project\(orvane\s+VERSION\s+([0-9.]+)', 'tokens', 'once');
  if host.octave
    built = ['The modules were built with `build_orvane` by ' host.name '''s `mex` for GNU ' ...
             'Octave, which has no Simulink: there the dialog command `orvane_setup` and ' ...
             '`orvane_console` run (the project''s tests use them). For MATLAB, run ' ...
             '`build_orvane` in MATLAB.'];
  else
    built = ['The modules were built with `build_orvane` by ' host.name '''s own `mex`, for ' ...
             'MATLAB with Simulink.'];
  end
  text = strrep(text, '@ORVANE_VERSION@', char(version));
  text = strrep(text, '@ORVANE_BUILD_TEXT@', sprintf('%s\n\nRadio library: %s', built, ...
                                                      radio.described));
  write_text(fullfile(toolbox, 'README.md'), text);
end
