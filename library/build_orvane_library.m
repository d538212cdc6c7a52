function file = build_orvane_library()
%BUILD_ORVANE_LIBRARY Builds the Simulink block library orvane_lib beside this file.
%   FILE = BUILD_ORVANE_LIBRARY() makes a new library with the three orvane blocks (USRP
%   Configuration, USRP Receiver, USRP Transmitter), masks them as orvane_block_dialogs defines,
%   locks it and saves it in this folder: orvane_lib.slx, or orvane_lib.mdl in releases before
%   R2012a. FILE is the saved file. An orvane_lib already loaded is closed first without saving.
%
%   Run it once per MATLAB release, after build_orvane, with the toolbox's mex folder and this
%   folder on the MATLAB path. slblocks.m in this folder then shows the library in the Library
%   Browser.

here = fileparts(mfilename('fullpath'));
d = orvane_block_dialogs();
lib = d.library;
blocks = {d.setup, d.rx, d.tx};
for k = 1:numel(blocks)
  % The masks call orvane_setup as soon as Simulink initialises them, in the library as well.
  if exist(blocks{k}.functionName) ~= 3 %#ok<EXIST>
    error('orvane:library:missingMex', ['build_orvane_library: the MEX file %s is not on the ' ...
          'MATLAB path. Build the toolbox with build_orvane and add its mex folder to the ' ...
          'path first.'], blocks{k}.functionName);
  end
end

try
  close_system(lib, 0);
catch
  % not loaded
end
load_system('simulink');
new_system(lib, 'Library');
for k = 1:numel(blocks)
  add_masked_block(lib, blocks{k});
end
% Releases from R2014b list a library in the Library Browser only with this set; older ones do
% not know the parameter.
if ~verLessThan('simulink', '8.4')
  try
    set_param(lib, 'EnableLBRepository', 'on');
  catch
    % a release that refuses it shows the library through slblocks.m alone
  end
end
set_param(lib, 'Lock', 'on');
if verLessThan('simulink', '7.9')  % .slx from R2012a on
  extension = '.mdl';
else
  extension = '.slx';
end
file = fullfile(here, [lib extension]);
save_system(lib, file);
close_system(lib);
fprintf('build_orvane_library: saved %s\n', file);
end

% An S-Function block running the block's S-function, with its mask. The whole mask goes in one
% set_param call, its variables first; the S-function and its parameter list, which names those
% variables, follow.
function add_masked_block(lib, b)
path = [lib '/' b.name];
add_block('simulink/User-Defined Functions/S-Function', path, 'Position', b.position);
f = b.fields;
n = numel(f);
variables = '';
styles = cell(1, n);
visible = cell(1, n);
values = struct();
for k = 1:n
  mode = '&';
  if f(k).evaluate
    mode = '@';
  end
  variables = sprintf('%s%s=%s%d;', variables, f(k).name, mode, k);
  styles{k} = f(k).control;
  if strcmp(f(k).control, 'popup')
    styles{k} = ['popup(' joined(f(k).options, '|') ')'];
  end
  visible{k} = on_off(f(k).visible);
  values.(f(k).name) = f(k).default;
end
mask = {'Mask', 'on', 'MaskType', b.maskType, 'MaskDescription', b.description, ...
        'MaskHelp', b.help, 'MaskVariables', variables, ...
        'MaskPromptString', joined({f.prompt}, '|'), 'MaskStyleString', joined(styles, ',')};
if any(~cellfun('isempty', {f.tab}))
  mask = [mask, {'MaskTabNameString', joined({f.tab}, ',')}];
end
mask = [mask, {'MaskValueString', joined({f.default}, '|'), ...
               'MaskTunableValueString', joined(repmat({'off'}, 1, n), ','), ...
               'MaskCallbackString', joined({f.callback}, '|'), ...
               'MaskEnables', orvane.field_enables(f, values), ...
               'MaskVisibilityString', joined(visible, ','), ...
               'MaskInitialization', b.initialization, 'MaskDisplay', b.display, ...
               'MaskIconFrame', 'on'}];
set_param(path, mask{:});
set_param(path, 'FunctionName', b.functionName, 'Parameters', joined(b.parameters, ', '));
end

% strjoin is younger than the releases this script serves.
function text = joined(parts, separator)
text = '';
for k = 1:numel(parts)
  if k > 1
    text = [text separator]; %#ok<AGROW>
  end
  text = [text parts{k}]; %#ok<AGROW>
end
end

function text = on_off(flag)
if flag
  text = 'on';
else
  text = 'off';
end
end
