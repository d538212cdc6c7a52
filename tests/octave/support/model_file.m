% Writes a model of the Simulink stand-ins as a model file of orvane-sim (which the mask probe
% reads too): the radios of radios.yaml, the model's name, and its blocks with every dialog field
% as it stands now. Returns the file's path, a new temporary file.
function path = model_file(model, radios)
  global ORVANE_SIMULINK
  here = fileparts(fileparts(mfilename('fullpath')));
  if nargin < 2
    radios = fileread(fullfile(here, 'radios.yaml'));
  end
  blocks = {};
  for b = ORVANE_SIMULINK.blocks
    if ~strncmp(b.path, [model '/'], numel(model) + 1)
      continue;
    end
    type = b.FunctionName;
    if isfield(b.props, 'FunctionName')
      type = b.props.FunctionName;
    end
    blocks{end + 1} = struct('name', b.path(numel(model) + 2:end), 'type', type, 'dialog', b.dialog);
  end
  path = [tempname() '.yaml'];
  file = fopen(path, 'w');
  fprintf(file, '%s\nmodel: %s\nblocks: %s\n', radios, jsonencode(model), jsonencode(blocks));
  fclose(file);
end
