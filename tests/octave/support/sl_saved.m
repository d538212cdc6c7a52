% What save_system last wrote for a system: name, file, and the model and its blocks as saved;
% empty when it wrote nothing.
function saved = sl_saved(name)
  global ORVANE_SIMULINK
  k = find(strcmp({ORVANE_SIMULINK.files.name}, name), 1, 'last');
  saved = ORVANE_SIMULINK.files(k);
end
