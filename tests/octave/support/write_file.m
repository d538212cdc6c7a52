% Writes DATA (a text, or uint8 bytes) to the file PATH, replacing what it held.
function write_file(path, data)
  file = fopen(path, 'w');
  if file < 0
    error('orvane:check', 'cannot write %s', path);
  end
  fwrite(file, data, 'uint8');
  fclose(file);
end
