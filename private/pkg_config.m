% What pkg-config says for OPTION of MODULE, as words; an error where it fails.
function words = pkg_config(option, module)
  [status, text] = system(['pkg-config ' option ' ' module ' 2>&1']);
  if status ~= 0
    error('build_orvane:pkgconfig', 'build_orvane: pkg-config %s %s failed:\n%s', option, ...
          module, text);
  end
  words = regexp(strtrim(text), '\s+', 'split');
  words = words(~cellfun('isempty', words));
end
