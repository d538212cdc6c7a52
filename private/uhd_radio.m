% The layer over UHD: its sources and UHD's flags; built into mex/ by place_radio_library.
function radio = uhd_radio(root, compiler)
  if ispc() || ismac() || ~compiler.gnu
    error('build_orvane:uhd', ['build_orvane: the layer over UHD builds on Linux with GCC or ' ...
          'Clang only']);
  end
  if ~pkg_config_has('uhd')
    error('build_orvane:uhd', ['build_orvane: pkg-config does not know UHD. Install it ' ...
          '(Debian/Ubuntu: libuhd-dev), or set PKG_CONFIG_PATH to its lib/pkgconfig']);
  end
  folder = fullfile(root, 'platform', 'uhd');
  api = fullfile(root, 'platform', 'libusrp_api', 'include');
  % ORVANE_RADIO_UHD: the deliverables' hint after a failed open names UHD's way of finding radios.
  radio = struct('kind', 'uhd', 'cflags', {{['-I' fullfile(folder, 'include')], ['-I' api], ...
                                            '-DORVANE_RADIO_UHD'}}, ...
                 'libs', {{}}, 'rpath', {{}}, 'images', '', 'library_file', '', ...
                 'sources', {source_files(fullfile(folder, 'src'), false)}, 'name', 'orvane_uhd');
  radio.private = {['-I' fullfile(folder, 'src')]};
  radio.version = char(pkg_config('--modversion', 'uhd'));
  % uhd.pc names Boost.System, header-only since Boost 1.69 (Debian's libuhd-dev does not bring
  % its link library). Never unloaded, so that UHD's threads do not outlive its code.
  libs = pkg_config('--libs', 'uhd');
  libs = libs(~strcmp(libs, '-lboost_system'));
  radio.deps = struct('cflags', {pkg_config('--cflags', 'uhd')}, ...
                      'libs', {[libs, {'-Wl,-z,nodelete'}]}, 'rpath', {{}});
  % orvane_setup('RadioLibrary') asks UHD for its version at run time.
  radio.cflags = [radio.cflags, radio.deps.cflags];
  radio.module_libs = libs;
  radio.described = ['the layer over UHD in `mex/` (libusrp''s API over the radios UHD drives, ' ...
                     'with the UHD installed on this machine). UHD loads its own images, so ' ...
                     '`firmware/` is empty; ORVANE_UHD_DEVICES names the radios.'];
end
