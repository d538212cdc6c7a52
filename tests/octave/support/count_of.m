% How often needle occurs in text.
function n = count_of(text, needle)
  n = numel(strfind(text, needle));
end
