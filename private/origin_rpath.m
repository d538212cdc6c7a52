% -rpath=$ORIGIN through a linker option file, so that no shell between here and the linker
% can expand the $.
function flag = origin_rpath(work)
  file = fullfile(work, 'origin.rsp');
  if exist(file, 'file') ~= 2
    write_text(file, sprintf('-rpath=$ORIGIN\n'));
  end
  flag = ['-Wl,@' file];
end
