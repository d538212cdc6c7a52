% A command line for the shell: PROGRAM and each of WORDS, quoted.
function command = command_line(program, words)
  command = quoted(program);
  for k = 1:numel(words)
    command = [command ' ' quoted(words{k})]; %#ok<AGROW>
  end
end
