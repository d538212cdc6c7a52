% The options of RULES (compile_rules) for the source SOURCE, a path: those for every source
% ("*"), and for a source of a folder of common/ those for its folder ("FOLDER/*") and for names
% that start as its does ("FOLDER/NAME*"). DEFINITIONS selects the -D options, else the others.
function options = rule_options(rules, source, definitions)
  [parent, name, extension] = fileparts(source);
  [above, folder] = fileparts(parent);
  [unused, top] = fileparts(above); %#ok<ASGLU>
  in_common = strcmp(top, 'common');
  file = [name extension];
  options = {};
  for k = 1:numel(rules)
    files = rules(k).files;
    applies = strcmp(files, '*');
    if ~applies && in_common && strncmp(files, [folder '/'], numel(folder) + 1)
      pattern = files(numel(folder) + 2:end);
      applies = strcmp(pattern, '*') || (numel(pattern) > 1 && pattern(end) == '*' && ...
                strncmp(file, pattern(1:end - 1), numel(pattern) - 1));
    end
    if applies
      for o = 1:numel(rules(k).options)
        option = rules(k).options{o};
        if strncmp(option, '-D', 2) == definitions
          options{end + 1} = option; %#ok<AGROW>
        end
      end
    end
  end
end
