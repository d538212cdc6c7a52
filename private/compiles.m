% Whether a small program compiles (and links, with LIBS) with the compiler and FLAGS.
function [ok, output] = compiles(compiler, work, text, flags, libs)
  source = fullfile(work, 'probe.cpp');
  write_text(source, text);
  command = command_line(compiler.command, [{'-std=c++17'}, flags, ...
                                            {source, '-o', fullfile(work, 'probe.out')}, libs]);
  [status, output] = system([command ' 2>&1']);
  ok = status == 0;
end
