% WORD in double quotes, for a shell command line.
function text = quoted(word)
  text = ['"' word '"'];
end
