% The definitions from which orvane_setup('RadioLibrary') tells which radio library the modules
% were built against and its version (setup/installation.cpp; CMake gives the same ones).
function flags = radio_definitions(root, radio)
  cmake = fileread(fullfile(root, 'CMakeLists.txt'));
  version = regexp(cmake, 'project\(orvane\s+VERSION\s+([0-9.]+)', 'tokens', 'once');
  flags = {};
  if ~isempty(version)
    flags{end + 1} = ['-DORVANE_VERSION=' bare(version{1})];
  end
  switch radio.kind
    case 'simulated'
      flags{end + 1} = '-DORVANE_RADIO_SIMULATED';
    case 'libusrp'
      flags{end + 1} = '-DORVANE_RADIO_LIBUSRP';
      if ~isempty(radio.version)
        flags{end + 1} = ['-DORVANE_LIBUSRP_VERSION=' bare(radio.version)];
      end
    case 'uhd'
      % ORVANE_RADIO_UHD is among the layer's own flags.
      if ~isempty(radio.version)
        flags{end + 1} = ['-DORVANE_UHD_VERSION=' bare(radio.version)];
      end
  end
end

% A version as one word that the compiler takes as it is (the sources make it text).
function text = bare(text)
  text = regexprep(strtrim(text), '[^0-9A-Za-z._+-]', '_');
end
