% The number before TEXT (a regular expression) in orvane-sim's output, as in "received 5120
% samples per channel"; with SINK, in that sink's summary line ("sink 'm/G': ... holds 5120
% samples per port"). Fails the running test when it is not there.
function n = sim_summary_count(output, text, sink)
  pattern = ['(\d+) ' text];
  if nargin > 2
    pattern = ['sink ''' regexptranslate('escape', sink) ''': [^\n]*?' pattern];
  end
  token = regexp(output, pattern, 'tokens', 'once');
  if isempty(token)
    error('orvane:check', 'orvane-sim printed no "%s": %s', pattern, output);
  end
  n = str2double(token{1});
end
