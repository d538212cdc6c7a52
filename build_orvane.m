function varargout = build_orvane(varargin)
%BUILD_ORVANE Builds the orvane blocks with this MATLAB's own mex into a toolbox folder.
%   BUILD_ORVANE builds the four MEX modules orvane_rx, orvane_tx, orvane_setup and
%   orvane_console against the libusrp installed on this machine (found with pkg-config) into
%   the folder build/orvane of the source folder:
%
%     mex/        the four modules
%     firmware/   the USRP1 images of libusrp's data folder (<prefix>/share/usrp/rev4)
%     library/    the block library (build_orvane_library, slblocks, the dialogs' code)
%     orvane_check.m  says what is installed and what is wrong (help orvane_check)
%     orvane_read_recording.m  reads recordings back into MATLAB (help orvane_read_recording)
%     README.md   what to do next
%
%   Before it builds, a small program is linked against libusrp and run: a libusrp built for
%   the other C++ string ABI of libstdc++ (GCC before 5, or -D_GLIBCXX_USE_CXX11_ABI=0), whose
%   modules would build and never load, is refused with what to do.
%
%   BUILD_ORVANE('radio', 'simulated') first builds the simulated USRP1, a radio library with
%   libusrp's API over radios that exist only in MATLAB's process (it needs the yaml-cpp
%   library), puts it into mex/ and builds the modules against it, so that the blocks run
%   without a radio. The environment variable ORVANE_USRP_CONFIG names the radios it simulates
%   (see the README). BUILD_ORVANE('radio', 'uhd') builds the layer over UHD instead (Linux; UHD
%   found with pkg-config), the same API over the radios UHD drives; ORVANE_UHD_DEVICES names them.
%
%   Options, as name and value:
%     'radio'     'libusrp' (the default), 'simulated' or 'uhd'
%     'libusrp'   libusrp's prefix, where pkg-config does not know it: build_orvane('libusrp',
%                 '/opt/gnuradio') looks in /opt/gnuradio/include, lib and share/usrp
%     'boost'     a folder holding boost/ (Boost's headers), where the compiler does not find it
%     'yaml-cpp'  yaml-cpp's prefix for the simulated radio, where pkg-config does not know it
%     'output'    the toolbox folder to make, instead of build/orvane in the source folder
%
%   Returns the toolbox folder. Put it and its mex/ and library/ folders on the path, run
%   orvane_check (what is installed, and what is wrong) and build_orvane_library once. The
%   modules build with the C++ compiler that mex is set up for (mex -setup C++); under GNU
%   Octave, with mkoctfile's, for Octave's MEX interface.

  % Each step is a function of private/, which only this one calls.
  options = parse_options(varargin);
  root = fileparts(mfilename('fullpath'));
  host = find_host();
  compiler = find_compiler(host);
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_folder(work));

  boost = find_boost(compiler, options, work);
  if strcmp(options.radio, 'simulated')
    radio = simulated_radio(root, compiler, boost, options, work);
  elseif strcmp(options.radio, 'uhd')
    radio = uhd_radio(root, compiler);
  else
    radio = installed_libusrp(root, compiler, boost, options, work);
  end
  % What orvane_setup('RadioLibrary') answers: the radio library and its version.
  radio.cflags = [radio.cflags, radio_definitions(root, radio)];

  toolbox = options.output;
  if isempty(toolbox)
    toolbox = fullfile(root, 'build', 'orvane');
  end
  mex_dir = fullfile(toolbox, 'mex');
  firmware_dir = fullfile(toolbox, 'firmware');
  % Modules of an earlier build may be loaded; what mex/ and firmware/ held is replaced whole,
  % so that no image or library of another radio stays behind.
  clear('orvane_rx', 'orvane_tx', 'orvane_setup', 'orvane_console');
  remove_folder(mex_dir);
  remove_folder(firmware_dir);
  make_folder(mex_dir);
  make_folder(firmware_dir);

  started = tic;
  radio = place_radio_library(radio, compiler, mex_dir, work);
  build_modules(root, host, compiler, boost, radio, mex_dir, work);
  copy_runtime_dlls(compiler, mex_dir);
  % One folder per hardware revision of the board (rev2, rev4), as the radio library has them.
  for k = 1:numel(radio.images)
    [~, revision] = fileparts(radio.images{k});
    copy_tree(radio.images{k}, fullfile(firmware_dir, revision), {});
  end
  if exist(fullfile(root, 'library'), 'dir') == 7
    copy_tree(fullfile(root, 'library'), fullfile(toolbox, 'library'), {'.m', 'README.md'});
  end
  % The toolbox's own functions (orvane_check, orvane_read_recording), beside mex/.
  functions = dir(fullfile(root, 'toolbox', '*.m'));
  for k = 1:numel(functions)
    copyfile(fullfile(root, 'toolbox', functions(k).name), fullfile(toolbox, functions(k).name));
  end
  write_readme(root, toolbox, host, radio);
  fprintf('build_orvane: the toolbox is in %s (%.0f s). Next:\n', toolbox, toc(started));
  fprintf('  addpath(''%s'', ''%s'', ''%s''); orvane_check; build_orvane_library\n', ...
          toolbox, mex_dir, fullfile(toolbox, 'library'));
  if nargout > 0
    varargout{1} = toolbox;
  end
end
