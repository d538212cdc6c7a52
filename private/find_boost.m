% Flags that let the compiler see Boost's headers ('' where it finds them by itself).
function flags = find_boost(compiler, options, work)
  candidates = {};
  if ~isempty(options.boost)
    candidates{end + 1} = options.boost;
  end
  for variable = {'BOOST_INCLUDEDIR', 'BOOST_ROOT'}
    value = getenv(variable{1});
    if ~isempty(value)
      candidates{end + 1} = value; %#ok<AGROW>
      candidates{end + 1} = fullfile(value, 'include'); %#ok<AGROW>
    end
  end
  if ~isempty(options.libusrp)
    candidates{end + 1} = fullfile(options.libusrp, 'include');
  end
  for k = 1:numel(candidates)
    if exist(fullfile(candidates{k}, 'boost', 'shared_ptr.hpp'), 'file') == 2
      flags = {['-I' candidates{k}]};
      return;
    end
  end
  flags = {};
  for prefix = {'/usr/include', '/usr/local/include', '/opt/homebrew/include', '/opt/local/include'}
    if exist(fullfile(prefix{1}, 'boost', 'shared_ptr.hpp'), 'file') == 2
      return;
    end
  end
  if compiler.gnu && compiles(compiler, work, '#include <boost/shared_ptr.hpp>', {}, {})
    return;
  end
  error('build_orvane:boost', ['build_orvane: the Boost headers (boost/shared_ptr.hpp) were not ' ...
        'found. Install Boost (Debian/Ubuntu: libboost-dev; Homebrew: boost; Windows: unpack ' ...
        'Boost) or name the folder holding boost/: build_orvane(..., ''boost'', FOLDER)']);
end
