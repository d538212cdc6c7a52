% Writes TEXT into FILE, replacing it; an error where the file cannot be written.
function write_text(file, text)
  handle = fopen(file, 'w');
  if handle < 0
    error('build_orvane:folder', 'build_orvane: cannot write %s', file);
  end
  fwrite(handle, text);
  fclose(handle);
end
