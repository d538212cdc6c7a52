% The variables of a MaskVariables string 'a=@1;b=&2;': names, modes ('@' evaluated, '&' literal)
% and the 1-based position of each in the other mask strings. Anything else in the string is an
% error, as it would be to Simulink.
function [names, modes, positions] = sl_mask_variables(text)
  tokens = regexp(text, '([A-Za-z]\w*)=([@&])(\d+);', 'tokens');
  names = cellfun(@(t) t{1}, tokens, 'UniformOutput', false);
  modes = cellfun(@(t) t{2}, tokens, 'UniformOutput', false);
  positions = cellfun(@(t) str2double(t{3}), tokens);
  rebuilt = '';
  for k = 1:numel(names)
    rebuilt = sprintf('%s%s=%s%d;', rebuilt, names{k}, modes{k}, positions(k));
  end
  if ~strcmp(rebuilt, text)
    error('Simulink:Masking:InvalidMaskVariables', 'Invalid MaskVariables ''%s''.', text);
  end
end
