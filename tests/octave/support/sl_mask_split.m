% The entries of a mask string such as MaskPromptString ('a|b||c', empty entries kept) or, with
% nested true, MaskStyleString ('edit,popup(x|y)', separators inside parentheses ignored). An
% empty string has no entries; an empty entry is '' (0x0), as get_param gives an empty text.
function parts = sl_mask_split(text, separator, nested)
  parts = {};
  if isempty(text)
    return;
  end
  cuts = text == separator;
  if nargin > 2 && nested
    depth = cumsum((text == '(') - (text == ')'));
    cuts = cuts & depth == 0;
  end
  bounds = [0, find(cuts), numel(text) + 1];
  parts = cell(1, numel(bounds) - 1);
  for k = 1:numel(parts)
    parts{k} = text(bounds(k) + 1:bounds(k + 1) - 1);
    if isempty(parts{k})
      parts{k} = '';
    end
  end
end
