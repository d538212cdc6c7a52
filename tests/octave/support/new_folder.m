% A new empty folder in the current one: run-suite runs the suite in a temporary folder that it
% removes at the end, so that nothing a test wrote is left behind.
function folder = new_folder()
  folder = tempname(pwd);
  mkdir(folder);
end
