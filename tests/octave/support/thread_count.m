% Threads of this Octave process now.
function n = thread_count()
  entries = dir(sprintf('/proc/%d/task', getpid()));
  n = sum(~strncmp({entries.name}, '.', 1));
end
