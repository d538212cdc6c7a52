% What descriptor fd (1 standard output, 2 standard error) of this Octave process refers to
% ('pipe:[inode]', '/dev/pts/0', ...), or '' when it is closed.
function target = stream_target(fd)
  [target, status] = readlink(sprintf('/proc/%d/fd/%d', getpid(), fd));
  if status ~= 0
    target = '';
  end
end
