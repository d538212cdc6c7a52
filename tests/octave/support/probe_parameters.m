% The S-function parameters that the emulated Simulink's mask hands the block (m/NAME) of the
% current model m, run through the mask probe: a cell of parameter descriptions as
% describe_parameter gives them. When the mask fails, failure is its error text (and params is
% empty); without a second result asked for, a failure fails the test.
function [params, failure] = probe_parameters(block)
  file = model_file('m');
  [status, output] = run_tool('mask probe', 'parameters', file, block);
  delete(file);
  params = {};
  failure = '';
  if status ~= 0
    if nargout < 2
      error('orvane:check', 'the emulated mask of %s failed: %s', block, output);
    end
    failure = output;
    return;
  end
  decoded = jsondecode(output);
  params = cell(1, numel(decoded));
  for k = 1:numel(decoded)
    if iscell(decoded)
      p = decoded{k};
    else
      p = decoded(k);
    end
    params{k} = normalised(p);
  end
end

% The probe's description in describe_parameter's form (jsondecode makes [] of an empty list and
% a column of a longer one).
function d = normalised(p)
  d = struct('class', p.class, 'size', [p.rows, p.cols]);
  if isfield(p, 'text')
    d.text = p.text;
  elseif isfield(p, 'real')
    d.complex = p.complex;
    d.real = reshape(p.real, 1, []);
    d.imag = reshape(p.imag, 1, []);
  end
end
