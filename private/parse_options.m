% build_orvane's options, given as name and value pairs (see help build_orvane).
function options = parse_options(args)
  options = struct('radio', 'libusrp', 'libusrp', '', 'boost', '', 'yaml_cpp', '', 'output', '');
  if mod(numel(args), 2) ~= 0
    error('build_orvane:usage', 'build_orvane: options come as name and value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name) || ~ischar(value)
      error('build_orvane:usage', 'build_orvane: option names and values are texts');
    end
    switch lower(name)
      case 'radio'
        if ~any(strcmp(value, {'libusrp', 'simulated', 'uhd'}))
          error('build_orvane:usage', ['build_orvane: ''radio'' is ''libusrp'', ''simulated'' ' ...
                'or ''uhd'', not ''%s'''], value);
        end
        options.radio = value;
      case 'libusrp'
        options.libusrp = value;
      case 'boost'
        options.boost = value;
      case 'yaml-cpp'
        options.yaml_cpp = value;
      case 'output'
        options.output = absolute_path(value);
      otherwise
        error('build_orvane:usage', ['build_orvane: unknown option ''%s'' (options: radio, ' ...
              'libusrp, boost, yaml-cpp, output)'], name);
    end
  end
end

function path = absolute_path(path)
  if ~(strncmp(path, '/', 1) || (numel(path) > 1 && path(2) == ':') || strncmp(path, '\\', 2))
    path = fullfile(pwd(), path);
  end
end
