% A parameter value as the mask probe describes one: class and size, then the text of a char
% array, or the complexity and the real and imaginary parts (rows) of a double array.
function d = describe_parameter(value)
  d = struct('class', class(value), 'size', size(value));
  if ischar(value)
    d.text = reshape(value, 1, []);
    if isempty(d.text)
      d.text = '';  % as the probe's "" decodes
    end
  elseif isa(value, 'double')
    d.complex = ~isreal(value);
    d.real = reshape(real(value), 1, []);
    d.imag = zeros(1, 0);
    if d.complex
      d.imag = reshape(imag(value), 1, []);
    end
  end
end
