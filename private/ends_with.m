% Whether TEXT ends with ENDING.
function result = ends_with(text, ending)
  result = numel(text) >= numel(ending) && strcmp(text(end - numel(ending) + 1:end), ending);
end
