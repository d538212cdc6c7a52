function rec = orvane_read_recording(file, varargin)
%ORVANE_READ_RECORDING Reads a recording of the orvane sinks into one struct.
%   REC = ORVANE_READ_RECORDING(FILE) reads the recording FILE, whole:
%
%     a SigMF recording      FILE is the .sigmf-data or the .sigmf-meta of the pair; the
%                            metadata gives the datatype, rate, captures and annotations. Every
%                            SigMF datatype: [c|r] then f32, f64, i32, i16, u32, u16 with _le
%                            or _be, or i8, u8 (ci16_le, cf32_le, cf64_le, ci8, ri16_le, ...).
%                            core:num_channels channels are interleaved sample by sample.
%     a .cfile               interleaved float32 I/Q (GNU Radio's format); 'type' reads other
%                            raw interleaved samples, of a file of any other name as well
%     a .mat                 what the sinks write: one variable named after the sink block (a
%                            column per port, or a 1-by-P cell of columns), with NAME_written
%                            (the rows that hold data; of a cell, one count or one per cell)
%                            and NAME_overruns; or the transmit record's radioR_channelC
%                            variables. Every numeric or logical
%                            column of every variable, and every cell of a cell variable, is a
%                            channel, in the order of the file; NAME_written and NAME_overruns
%                            beside a variable NAME are its metadata, never channels.
%
%   REC is a struct of the same fields for every kind of file:
%
%     samples      N-by-C complex double, a column per channel (real data has a zero
%                  imaginary part); a channel shorter than the longest reads NaN beyond its end
%     rate         samples per second ([] when unknown)
%     frequency    centre frequency in Hz of the first capture ([] when unknown)
%     captures     struct array, fields sample_start (0-based) and frequency ([] when unknown):
%                  the SigMF captures, one per retune; one capture at 0 for other files
%     overruns     K-by-1 double: the 0-based index of the first sample after each overrun
%                  (SigMF annotations labelled "overrun", or NAME_overruns of a .mat)
%     lost         K-by-1 double: the samples lost in each overrun, NaN where not known
%     datatype     the samples' type as a SigMF datatype ('ci16_le'); for a .mat whose
%                  channels differ in type, a 1-by-C cell of them
%     file         the file read (the .sigmf-data of a SigMF pair)
%     start        the 0-based index of the first row of samples
%     total        samples per channel in the whole recording
%     annotations  struct array of every SigMF annotation: sample_start, sample_count, label,
%                  comment ('' or [] when absent) and samples_lost (NaN when absent); empty
%                  for other files
%
%   Sample indices (captures, overruns, annotations) always count from the start of the
%   recording, also when only a part of it is read: row R of samples is sample START + R - 1.
%
%   REC = ORVANE_READ_RECORDING(FILE, NAME, VALUE, ...) with options:
%
%     'start'      0-based index of the first sample to read (default 0); it may equal the
%                  length of the recording (no samples), not exceed it
%     'count'      samples per channel to read (default Inf: to the end); fewer at the end
%     'type'       the SigMF datatype of a raw file (default 'cf32_le' for a .cfile)
%     'channels'   channels interleaved in a raw file (default 1)
%     'rate'       the sample rate, for a file that does not hold it (.cfile, .mat)
%     'frequency'  the centre frequency, for a file that does not hold it
%     'variable'   of a .mat, the one variable to read
%
%   A large recording is read in parts: only the rows asked for are read from the file, with
%   seeks (a MAT 5 file is parsed for where its data lies), so memory holds one part at a time:
%
%     info = orvane_read_recording('rx.sigmf-data', 'count', 0);
%     for s = 0:1e6:info.total - 1
%       part = orvane_read_recording('rx.sigmf-data', 'start', s, 'count', 1e6);
%       ...
%     end
%
%   MAT 7.3 files (the sinks write them beyond 2 GiB per variable), and MAT 5 files holding
%   compressed variables (MATLAB's save), are read whole with LOAD and then cut to the part
%   asked for; GNU Octave loads MAT 7.3 files only in part.
%
%   A file that cannot be read as what it claims to be is refused with an error that names the
%   file and what is wrong, with an identifier orvane:read_recording:WHAT (arguments, notFound,
%   kind, json, metadata, datatype, truncated, start, mat, read).
%
%   Runs in MATLAB R2008a and later and in GNU Octave.
%
%   See also LOAD, FREAD.

  if nargin < 1
    fail('arguments', '', 'give the file to read');
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    fail('arguments', '', 'the file name must be a text');
  end
  opts = parse_options(varargin);
  kind = kind_of(file, opts);
  switch kind
    case 'sigmf'
      rec = read_sigmf(file, opts);
    case 'raw'
      rec = read_raw_file(file, opts);
    otherwise
      rec = read_mat(file, opts);
  end
end

% --- arguments --------------------------------------------------------------------------------

function opts = parse_options(args)
  opts = struct('start', 0, 'count', Inf, 'type', '', 'channels', [], 'rate', [], ...
                'frequency', [], 'variable', '');
  if mod(numel(args), 2) ~= 0
    fail('arguments', '', 'options come as name and value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      fail('arguments', '', 'option %d is not a name', (k + 1) / 2);
    end
    switch lower(name)
      case 'start'
        opts.start = whole_number(value, 'start', false);
      case 'count'
        opts.count = whole_number(value, 'count', true);
      case 'type'
        if ~ischar(value) || size(value, 1) > 1
          fail('arguments', '', '''type'' must be a SigMF datatype such as ''cf32_le''');
        end
        datatype_of(value, '');  % refused here when unknown
        opts.type = value;
      case 'channels'
        opts.channels = whole_number(value, 'channels', false);
        if opts.channels < 1
          fail('arguments', '', '''channels'' must be 1 or more');
        end
      case 'rate'
        opts.rate = positive_number(value, 'rate');
      case 'frequency'
        if ~isnumeric(value) || ~isreal(value) || numel(value) ~= 1 || ~isfinite(value)
          fail('arguments', '', '''frequency'' must be a finite real number');
        end
        opts.frequency = double(value);
      case 'variable'
        if ~ischar(value) || isempty(value) || size(value, 1) > 1
          fail('arguments', '', '''variable'' must be the name of a variable');
        end
        opts.variable = value;
      otherwise
        fail('arguments', '', ['unknown option ''%s'' (start, count, type, channels, rate, ' ...
                               'frequency, variable)'], name);
    end
  end
end

function n = whole_number(value, name, infinite)
  ok = isnumeric(value) && isreal(value) && numel(value) == 1 && value >= 0;
  if ok
    value = double(value);
    ok = (infinite && value == Inf) || (isfinite(value) && value == floor(value) && ...
                                         value < 2^53);
  end
  if ~ok
    if infinite
      fail('arguments', '', '''%s'' must be a whole number from 0, or Inf', name);
    end
    fail('arguments', '', '''%s'' must be a whole number from 0', name);
  end
  n = value;
end

function x = positive_number(value, name)
  if ~isnumeric(value) || ~isreal(value) || numel(value) ~= 1 || ~isfinite(value) || value <= 0
    fail('arguments', '', '''%s'' must be a positive number', name);
  end
  x = double(value);
end

function kind = kind_of(file, opts)
  if ends_with(file, '.sigmf-data') || ends_with(file, '.sigmf-meta')
    kind = 'sigmf';
    if ~isempty(opts.type) || ~isempty(opts.channels)
      fail('arguments', file, ['the datatype and channels of a SigMF recording come from its ' ...
                               'metadata; ''type'' and ''channels'' are for raw files']);
    end
  elseif ends_with(file, '.sigmf')
    fail('kind', file, ['a SigMF archive: unpack it (untar) and read its .sigmf-data or ' ...
                        '.sigmf-meta']);
  elseif ends_with(lower(file), '.mat')
    kind = 'mat';
  elseif ends_with(file, '.cfile') || ~isempty(opts.type)
    kind = 'raw';
  else
    fail('kind', file, ['not a recording this reads: give a .sigmf-data or .sigmf-meta, a ' ...
                        '.mat, a .cfile, or the ''type'' of a raw file']);
  end
  if ~strcmp(kind, 'mat') && ~isempty(opts.variable)
    fail('arguments', file, '''variable'' is for .mat files');
  end
  if strcmp(kind, 'mat') && (~isempty(opts.type) || ~isempty(opts.channels))
    fail('arguments', file, '''type'' and ''channels'' are for raw files, not .mat files');
  end
end

% --- raw interleaved samples (SigMF data, .cfile) ---------------------------------------------

function rec = read_raw_file(file, opts)
  type = opts.type;
  if isempty(type)
    type = 'cf32_le';
  end
  channels = opts.channels;
  if isempty(channels)
    channels = 1;
  end
  t = datatype_of(type, file);
  [re, im, total] = read_interleaved(file, t, channels, opts.start, opts.count);
  captures = struct('sample_start', {0}, 'frequency', {opts.frequency});
  rec = result(re, im, opts.rate, captures, zeros(0, 1), zeros(0, 1), type, file, ...
               opts.start, total, no_annotations());
end

% The datatype's parts: complex, precision (fread's name), bytes per value, machine format.
function t = datatype_of(name, file)
  t = struct('name', name, 'complex', false, 'precision', '', 'bytes', 0, 'order', 'ieee-le');
  ok = ischar(name) && numel(name) >= 3 && any(name(1) == 'cr');
  base = '';
  suffix = '';
  if ok
    rest = name(2:end);
    if numel(rest) > 3 && (ends_with(rest, '_le') || ends_with(rest, '_be'))
      suffix = rest(end - 2:end);
      base = rest(1:end - 3);
    else
      base = rest;
    end
  end
  bases = {'f32', 'f64', 'i32', 'i16', 'u32', 'u16', 'i8', 'u8'};
  precisions = {'single', 'double', 'int32', 'int16', 'uint32', 'uint16', 'int8', 'uint8'};
  sizes = [4 8 4 2 4 2 1 1];
  which = find(strcmp(base, bases));
  if ~ok || isempty(which)
    fail('datatype', file, ['unknown datatype ''%s'' (SigMF: c or r, then f32, f64, i32, ' ...
                            'i16, u32 or u16 with _le or _be, or i8 or u8)'], as_text(name));
  end
  if sizes(which) == 1 && ~isempty(suffix)
    fail('datatype', file, 'datatype ''%s'': 8-bit types take no byte order (''%s'')', name, ...
         name(1:end - 3));
  end
  if sizes(which) > 1 && isempty(suffix)
    fail('datatype', file, 'datatype ''%s'' lacks its byte order (''%s_le'' or ''%s_be'')', ...
         name, name, name);
  end
  t.complex = name(1) == 'c';
  t.precision = precisions{which};
  t.bytes = sizes(which);
  if strcmp(suffix, '_be')
    t.order = 'ieee-be';
  end
end

% Rows start .. start+count-1 of a file of interleaved samples of `channels` channels.
function [re, im, total] = read_interleaved(file, t, channels, start, count)
  values = channels * (1 + t.complex);  % per sample time
  frame = values * t.bytes;
  fid = open_file(file, t.order);
  closer = onCleanup(@() fclose(fid));
  bytes = file_bytes(fid);
  if mod(bytes, frame) ~= 0
    fail('truncated', file, ['%.0f bytes are not a whole number of samples (%d bytes each: ' ...
                             '%s%s): the file is cut short or not of this type'], bytes, ...
         frame, t.name, channels_text(channels));
  end
  total = bytes / frame;
  check_start(file, start, total);
  n = min(count, total - start);
  if n == 0
    re = zeros(0, channels);
    im = zeros(0, channels);
    return;
  end
  if fseek(fid, start * frame, 'bof') ~= 0
    fail('read', file, 'cannot seek to sample %.0f: %s', start, ferror(fid));
  end
  data = fread(fid, [values, n], [t.precision '=>double']);
  if ~isequal(size(data), [values, n])
    fail('read', file, 'read %d of %.0f values: %s', numel(data), values * n, ferror(fid));
  end
  if t.complex
    re = data(1:2:end, :).';
    im = data(2:2:end, :).';
  else
    re = data.';
    im = zeros(size(re));
  end
end

function text = channels_text(channels)
  text = '';
  if channels > 1
    text = sprintf(' of %d channels', channels);
  end
end

function check_start(file, start, total)
  if start > total
    fail('start', file, 'start %.0f lies beyond the end of the recording (%s per channel)', ...
         start, samples_text(total));
  end
end

function text = samples_text(n)
  text = sprintf('%.0f samples', n);
  if n == 1
    text = '1 sample';
  end
end

% --- SigMF ------------------------------------------------------------------------------------

function rec = read_sigmf(file, opts)
  stem = file(1:end - numel('.sigmf-data'));
  meta_file = [stem '.sigmf-meta'];
  data_file = [stem '.sigmf-data'];
  if exist(meta_file, 'file') ~= 2
    fail('notFound', meta_file, 'no such file: a SigMF recording needs its metadata');
  end
  if exist(data_file, 'file') ~= 2
    fail('notFound', data_file, 'no such file: a SigMF recording needs its data');
  end
  meta = json_parse(read_text(meta_file), meta_file);
  if ~is_object(meta)
    fail('metadata', meta_file, 'the metadata is not a JSON object');
  end
  global_ = member(meta, 'global', 'object', meta_file, '', true);
  datatype = member(global_, 'core:datatype', 'string', meta_file, 'global', true);
  if isempty(datatype)
    fail('metadata', meta_file, 'global.core:datatype is missing: the samples have no type');
  end
  t = datatype_of(datatype, meta_file);
  rate = member(global_, 'core:sample_rate', 'number', meta_file, 'global', false);
  if ~isempty(rate) && ~(rate > 0 && isfinite(rate))
    fail('metadata', meta_file, 'global.core:sample_rate is %g, not a positive rate', rate);
  end
  if isempty(rate)
    rate = opts.rate;
  end
  channels = member(global_, 'core:num_channels', 'count', meta_file, 'global', false);
  if isempty(channels)
    channels = 1;
  elseif channels < 1
    fail('metadata', meta_file, 'global.core:num_channels is 0: a recording has a channel');
  end

  [re, im, total] = read_interleaved(data_file, t, channels, opts.start, opts.count);

  list = member(meta, 'captures', 'array', meta_file, '', true);
  captures = struct('sample_start', {}, 'frequency', {});
  for k = 1:numel(list)
    [c, where, s] = segment_of(list, k, 'captures', meta_file, total, data_file);
    if k > 1 && s < captures(k - 1).sample_start
      fail('metadata', meta_file, ['%s starts at sample %.0f, before the capture ahead of ' ...
                                   'it (%.0f): captures are sorted by core:sample_start'], ...
           where, s, captures(k - 1).sample_start);
    end
    header = member(c, 'core:header_bytes', 'count', meta_file, where, false);
    if ~isempty(header) && header ~= 0
      fail('metadata', meta_file, ['%s has core:header_bytes %.0f: data files with headers ' ...
                                   'between captures are not read'], where, header);
    end
    captures(k).sample_start = s;
    captures(k).frequency = member(c, 'core:frequency', 'number', meta_file, where, false);
  end
  if isempty(captures)
    captures = struct('sample_start', {0}, 'frequency', {opts.frequency});
  elseif isempty(captures(1).frequency)
    captures(1).frequency = opts.frequency;
  end

  list = member(meta, 'annotations', 'array', meta_file, '', false);
  annotations = repmat(struct('sample_start', {[]}, 'sample_count', {[]}, 'label', {''}, ...
                              'comment', {''}, 'samples_lost', {NaN}), 1, numel(list));
  overruns = zeros(numel(list), 1);
  lost = zeros(numel(list), 1);
  found = 0;
  for k = 1:numel(list)
    [a, where, s] = segment_of(list, k, 'annotations', meta_file, total, data_file);
    label = member(a, 'core:label', 'string', meta_file, where, false);
    samples_lost = member(a, 'orvane:samples_lost', 'count', meta_file, where, false);
    if isempty(samples_lost)
      samples_lost = NaN;
    end
    annotations(k).sample_start = s;
    annotations(k).sample_count = member(a, 'core:sample_count', 'count', meta_file, where, ...
                                         false);
    annotations(k).label = label;
    annotations(k).comment = member(a, 'core:comment', 'string', meta_file, where, false);
    annotations(k).samples_lost = samples_lost;
    if strcmp(label, 'overrun')
      found = found + 1;
      overruns(found) = s;
      lost(found) = samples_lost;
    end
  end
  if isempty(list)
    annotations = no_annotations();
  end
  [overruns, order] = sort(overruns(1:found));
  lost = lost(order);
  rec = result(re, im, rate, captures, overruns, lost, datatype, data_file, opts.start, ...
               total, annotations);
end

% Segment K of LIST (NAME: captures or annotations): an object with its core:sample_start,
% which lies within the TOTAL samples of the data file.
function [segment, where, s] = segment_of(list, k, name, meta_file, total, data_file)
  where = sprintf('%s[%d]', name, k - 1);
  segment = list{k};
  if ~is_object(segment)
    fail('metadata', meta_file, '%s is not an object', where);
  end
  s = member(segment, 'core:sample_start', 'count', meta_file, where, true);
  if isempty(s)
    fail('metadata', meta_file, '%s has no core:sample_start', where);
  end
  if s > total
    fail('metadata', meta_file, '%s starts at sample %.0f, beyond the %s of %s', where, s, ...
         samples_text(total), data_file);
  end
end

function a = no_annotations()
  a = struct('sample_start', {}, 'sample_count', {}, 'label', {}, 'comment', {}, ...
             'samples_lost', {});
end

% The value of object member KEY, checked to be of KIND ('object', 'array', 'string',
% 'number', 'count': a whole number from 0); [] (or '' for a string) when absent. WHERE names
% the object in messages.
function value = member(object, key, kind, file, where, required)
  name = key;
  if ~isempty(where)
    name = [where '.' key];
  end
  k = find(strcmp(object.keys, key), 1);
  if isempty(k)
    if required && any(strcmp(kind, {'object', 'array'}))
      fail('metadata', file, '%s is missing', name);
    end
    value = [];
    if strcmp(kind, 'string')
      value = '';
    end
    return;
  end
  value = object.values{k};
  switch kind
    case 'object'
      ok = is_object(value);
      wanted = 'an object';
    case 'array'
      ok = iscell(value);
      wanted = 'an array';
    case 'string'
      ok = ischar(value);
      wanted = 'a string';
    case 'number'
      ok = isnumeric(value) && ~isempty(value);
      wanted = 'a number';
    otherwise
      ok = isnumeric(value) && ~isempty(value) && value >= 0 && value == floor(value) && ...
           value < 2^53;
      wanted = 'a whole number from 0';
  end
  if ~ok
    fail('metadata', file, '%s is %s, not %s', name, json_kind(value), wanted);
  end
end

function text = json_kind(value)
  if is_object(value)
    text = 'an object';
  elseif iscell(value)
    text = 'an array';
  elseif ischar(value)
    text = sprintf('the string "%s"', value);
  elseif islogical(value)
    text = 'a boolean';
  elseif isempty(value)
    text = 'null';
  else
    text = sprintf('the number %.17g', value);
  end
end

function text = read_text(file)
  fid = open_file(file, 'ieee-le');
  bytes = fread(fid, Inf, 'uint8=>double')';
  fclose(fid);
  if numel(bytes) >= 3 && isequal(bytes(1:3), [239 187 191])
    bytes = bytes(4:end);  % a UTF-8 byte order mark, which JSON readers may ignore
  end
  if is_octave() || all(bytes < 128)
    text = char(bytes);  % Octave's text is UTF-8 bytes
  else
    text = native2unicode(uint8(bytes), 'UTF-8');
  end
end

% --- JSON -------------------------------------------------------------------------------------
%
% A strict parser of RFC 8259 JSON: objects become structs with fields keys and values (two
% cell rows), arrays cell rows, numbers doubles, strings char rows, true and false logicals,
% null []. The text is cut into tokens with one regular expression and their values are taken
% at once; anything between tokens, a control character or an invalid escape in a string, a
% number out of range or with a leading zero is an error (the first in the text is reported),
% then any token out of place, a duplicate member name or nesting beyond 64 levels.

function value = json_parse(text, file)
  pattern = ['"(?:[^"\\]|\\[\s\S])*"|-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?' ...
             '|true|false|null|[{}\[\]:,]|[ \t\n\r]+'];
  [starts, ends, tokens] = regexp(text, pattern, 'start', 'end', 'match');
  errors = [numel(text) + 2, 0];  % [where, which] of the first error found so far
  reasons = {};
  % The tokens must cover the text.
  expected = [1, ends + 1];
  gap = find(expected ~= [starts, numel(text) + 1], 1);
  if ~isempty(gap)
    [errors, reasons] = lexical(errors, reasons, expected(gap), gap_reason(text, expected(gap)));
  end
  first = text(starts);
  % Control characters belong between tokens (tab, newline, return) and nowhere else.
  owner = zeros(1, numel(text));
  owner(starts) = 1;
  owner = cumsum(owner);
  control = find(double(text) < 32 & owner > 0);
  control = control(first(owner(control)) == '"');
  if ~isempty(control)
    [errors, reasons] = lexical(errors, reasons, control(1), sprintf(['the control character ' ...
                                'U+%04X in a string (write it as an escape)'], ...
                                double(text(control(1)))));
  end
  keep = ~(first == ' ' | first == sprintf('\t') | first == sprintf('\n') | ...
           first == sprintf('\r'));
  T.text = text;
  T.file = file;
  T.starts = starts(keep);
  T.ends = ends(keep);
  T.kind = first(keep);
  T.kind(T.kind == 'n') = 'z';  % null
  T.kind(T.kind == '-' | (T.kind >= '0' & T.kind <= '9')) = 'n';
  T.kind(T.kind == '"') = 's';
  tokens = tokens(keep);
  T.values = cell(1, numel(T.kind));
  T.values(T.kind == 't') = {true};
  T.values(T.kind == 'f') = {false};
  T.values(T.kind == 'z') = {[]};
  numbers = find(T.kind == 'n');
  T.values(numbers) = num2cell(str2double(tokens(numbers)));
  large = numbers(find(~isfinite([T.values{numbers}]), 1));
  if ~isempty(large)
    [errors, reasons] = lexical(errors, reasons, T.starts(large), ...
                                'a number too large for a double');
  end
  joined = find(T.kind(1:end - 1) == 'n' & T.kind(2:end) == 'n' & ...
                T.starts(2:end) == T.ends(1:end - 1) + 1, 1);
  if ~isempty(joined)
    [errors, reasons] = lexical(errors, reasons, T.starts(joined), sprintf(['an invalid ' ...
                                'number (''%s'')'], text(T.starts(joined):T.ends(joined + 1))));
  end
  strings = find(T.kind == 's');
  T.values(strings) = regexprep(tokens(strings), '^"(.*)"$', '$1');
  % Strings with escapes, in the order of the text: the first invalid one is an error.
  escaped = find(T.kind == 's' & ~cellfun('isempty', strfind(tokens, '\')));
  for k = escaped
    [T.values{k}, bad, reason] = unescaped(T.values{k});
    if bad > 0
      [errors, reasons] = lexical(errors, reasons, T.starts(k) + bad, reason);
      break;
    end
  end
  if errors(2) > 0
    json_fail(text, file, errors(1), reasons{errors(2)});
  end
  if isempty(T.kind)
    json_fail(text, file, numel(text) + 1, 'no JSON value: the text is empty');
  end
  [value, k] = json_value(T, 1, 0);
  if k <= numel(T.kind)
    json_fail(text, file, T.starts(k), sprintf('%s after the JSON value', token_text(T, k)));
  end
end

% Keeps the lexical error at AT when it comes before the one kept so far.
function [errors, reasons] = lexical(errors, reasons, at, reason)
  reasons{end + 1} = reason;
  if at < errors(1)
    errors = [at, numel(reasons)];
  end
end

function reason = gap_reason(text, at)
  c = text(at);
  if c == '"'
    reason = 'a string that does not end';  % the pattern takes every string that ends
  elseif any(c == '-0123456789.+eE')
    reason = sprintf('an invalid number (''%s'')', text(at:min(end, at + 9)));
  elseif double(c) < 32 || double(c) == 127
    reason = sprintf('the control character U+%04X', double(c));
  else
    reason = sprintf('an unexpected character ''%s''', c);
  end
end

function [value, k] = json_value(T, k, depth)
  kind = T.kind;
  n = numel(kind);
  if k > n
    json_fail(T.text, T.file, numel(T.text) + 1, 'the text ends where a value belongs');
  end
  if depth >= 64
    json_fail(T.text, T.file, T.starts(k), 'values nested deeper than 64 levels');
  end
  switch kind(k)
    case '{'
      keys = {};
      values = {};
      k = k + 1;
      if k <= n && kind(k) == '}'
        value = struct('keys', {keys}, 'values', {values});
        k = k + 1;
        return;
      end
      while true
        if k > n || kind(k) ~= 's'
          json_expected(T, k, 'a member name (a string)');
        end
        key = T.values{k};
        if any(strcmp(keys, key))
          json_fail(T.text, T.file, T.starts(k), sprintf('the member "%s" a second time', key));
        end
        k = k + 1;
        if k > n || kind(k) ~= ':'
          json_expected(T, k, sprintf(''':'' after the member name "%s"', key));
        end
        k = k + 1;
        if k <= n && any(kind(k) == 'sntfz')
          v = T.values{k};  % a scalar, without a call
          k = k + 1;
        else
          [v, k] = json_value(T, k, depth + 1);
        end
        keys{end + 1} = key;  %#ok<AGROW>
        values{end + 1} = v;  %#ok<AGROW>
        if k <= n && kind(k) == ','
          k = k + 1;
        elseif k <= n && kind(k) == '}'
          k = k + 1;
          break;
        else
          json_expected(T, k, ''','' or ''}'' after a member of an object');
        end
      end
      value = struct('keys', {keys}, 'values', {values});
    case '['
      value = {};
      k = k + 1;
      if k <= n && kind(k) == ']'
        k = k + 1;
        return;
      end
      while true
        if k <= n && any(kind(k) == 'sntfz')
          v = T.values{k};
          k = k + 1;
        else
          [v, k] = json_value(T, k, depth + 1);
        end
        value{end + 1} = v;  %#ok<AGROW>
        if k <= n && kind(k) == ','
          k = k + 1;
        elseif k <= n && kind(k) == ']'
          k = k + 1;
          break;
        else
          json_expected(T, k, ''','' or '']'' after an element of an array');
        end
      end
    case {'s', 'n', 't', 'f', 'z'}
      value = T.values{k};
      k = k + 1;
    otherwise
      json_expected(T, k, 'a value');
  end
end

function json_expected(T, k, what)
  if k > numel(T.kind)
    json_fail(T.text, T.file, numel(T.text) + 1, sprintf('the text ends; expected %s', what));
  end
  json_fail(T.text, T.file, T.starts(k), sprintf('%s; expected %s', token_text(T, k), what));
end

function text = token_text(T, k)
  token = T.text(T.starts(k):T.ends(k));
  if numel(token) > 20
    token = [token(1:17) '...'];
  end
  text = sprintf('found %s', token);
  if any(T.kind(k) == '{}[]:,')
    text = sprintf('found ''%s''', token);
  end
end

% The text of a string's content S with its escapes resolved; BAD is the position of an invalid
% escape in S (0 for none) and REASON says what is wrong with it.
function [out, bad, reason] = unescaped(s)
  out = blanks(0);
  bad = 0;
  reason = '';
  i = 1;
  while i <= numel(s)
    c = s(i);
    if c ~= '\'
      out(end + 1) = c;  %#ok<AGROW>
      i = i + 1;
      continue;
    end
    e = s(i + 1);
    simple = find(e == '"\/bfnrt', 1);
    if ~isempty(simple)
      replacements = ['"\/' char([8 12 10 13 9])];
      out(end + 1) = replacements(simple);  %#ok<AGROW>
      i = i + 2;
      continue;
    end
    if e ~= 'u' || i + 5 > numel(s) || ~all(is_hex(s(i + 2:i + 5)))
      bad = i;
      reason = sprintf('the invalid escape ''\\%s'' in a string', ...
                       s(i + 1:min(end, i + 1 + 4 * (e == 'u'))));
      return;
    end
    code = hex2dec(s(i + 2:i + 5));
    i = i + 6;
    if code >= 55296 && code <= 56319  % a high surrogate: its low one follows
      if i + 5 <= numel(s) && s(i) == '\' && s(i + 1) == 'u' && all(is_hex(s(i + 2:i + 5)))
        low = hex2dec(s(i + 2:i + 5));
        if low >= 56320 && low <= 57343
          code = 65536 + (code - 55296) * 1024 + (low - 56320);
          i = i + 6;
        end
      end
    end
    out = [out code_point(code)];  %#ok<AGROW>
  end
end

function yes = is_hex(c)
  yes = (c >= '0' & c <= '9') | (c >= 'a' & c <= 'f') | (c >= 'A' & c <= 'F');
end

% A code point as text: UTF-8 bytes in Octave, UTF-16 units in MATLAB (a lone surrogate as it
% is).
function c = code_point(code)
  if ~is_octave()
    if code < 65536
      c = char(code);
    else
      code = code - 65536;
      c = char([55296 + floor(code / 1024), 56320 + mod(code, 1024)]);
    end
    return;
  end
  if code < 128
    c = char(code);
  elseif code < 2048
    c = char([192 + floor(code / 64), 128 + mod(code, 64)]);
  elseif code < 65536
    c = char([224 + floor(code / 4096), 128 + mod(floor(code / 64), 64), 128 + mod(code, 64)]);
  else
    c = char([240 + floor(code / 262144), 128 + mod(floor(code / 4096), 64), ...
              128 + mod(floor(code / 64), 64), 128 + mod(code, 64)]);
  end
end

function json_fail(text, file, at, what)
  before = text(1:min(at, numel(text) + 1) - 1);
  line = sum(before == sprintf('\n')) + 1;
  column = at - max([0, find(before == sprintf('\n'), 1, 'last')]);
  fail('json', file, 'not valid JSON: %s at line %d, column %d', what, line, column);
end

function yes = is_object(value)
  yes = isstruct(value) && isfield(value, 'keys') && isfield(value, 'values');
end

% --- MAT-files --------------------------------------------------------------------------------
%
% MAT 5 as the sinks write it: a 128-byte header, then one miMATRIX element per variable
% (array flags, dimensions, name, real part, imaginary part; a cell holds an miMATRIX element
% per cell). The elements are parsed for where each column's data lies, and only the rows
% asked for are read.

function rec = read_mat(file, opts)
  fid = open_file(file, 'ieee-le');
  closer = onCleanup(@() fclose(fid));
  bytes = file_bytes(fid);
  header = fread(fid, 128, 'uint8=>double')';
  if numel(header) < 128
    fail('mat', file, 'not a MAT-file: %d bytes, shorter than the 128-byte header', bytes);
  end
  text = char(header(1:116));
  if strncmp(text, 'MATLAB 7.3 MAT-file', 19)
    clear closer;
    rec = read_loaded_mat(file, opts);
    return;
  end
  if ~strncmp(text, 'MATLAB 5.0 MAT-file', 19)
    fail('mat', file, ['not a MAT 5 or MAT 7.3 file: its header does not start with ' ...
                       '''MATLAB 5.0 MAT-file'' or ''MATLAB 7.3 MAT-file''']);
  end
  endian = char(header(127:128));
  if strcmp(endian, 'MI')
    clear closer;
    fid = open_file(file, 'ieee-be');
    closer = onCleanup(@() fclose(fid));
  elseif ~strcmp(endian, 'IM')
    fail('mat', file, 'the header''s byte order mark is neither IM nor MI');
  end

  vars = {};
  at = 128;
  while at < bytes
    if bytes - at < 8
      fail('truncated', file, 'the file ends inside the tag of a data element at byte %.0f', at);
    end
    [type, n, data_at] = element_tag(fid, at, bytes, file);
    if type == 15  % miCOMPRESSED: MATLAB's save compresses; only load reads these
      clear closer;
      rec = read_loaded_mat(file, opts);
      return;
    end
    next = data_at + n;
    if type == 14
      v = matrix_element(fid, data_at, next, bytes, file, '');
      vars{end + 1} = v;  %#ok<AGROW>
    end
    if next > bytes
      fail('truncated', file, ['the data element at byte %.0f ends beyond the file''s %.0f ' ...
                               'bytes'], at, bytes);
    end
    at = next;
  end

  names = cell(1, numel(vars));
  for k = 1:numel(vars)
    names{k} = vars{k}.name;
  end
  [samples_of, written, overrun_var] = mat_roles(names, opts, file);

  % Channels: [variable, column or cell] with their rows, in the order of the file.
  columns = struct('var', {}, 'column', {}, 'rows', {}, 'type', {});
  for k = find(samples_of)
    v = vars{k};
    if strcmp(v.kind, 'cell')
      parts = v.cells;
    else
      parts = {v};
    end
    limits = Inf(1, numel(parts));
    if written(k) > 0
      limits = row_limits(vector_values(fid, vars{written(k)}, file), v.name, numel(parts), ...
                          strcmp(v.kind, 'cell'), file);
    end
    for p = 1:numel(parts)
      part = parts{p};
      limit = limits(p);
      if ~strcmp(part.kind, 'numeric')
        continue;
      end
      rows = part.dims(1);
      cols = prod(part.dims(2:end));
      if strcmp(v.kind, 'cell')
        rows = rows * cols;  % a cell's content, as one column
        cols = 1;
      end
      if limit > rows
        if ~isinf(limit)
          fail('mat', file, '%s_written says %.0f rows, but %s holds %.0f', v.name, limit, ...
               v.name, rows);
        end
      else
        rows = limit;
      end
      for c = 1:cols
        columns(end + 1) = struct('var', k, 'column', ...
                                  struct('part', part, 'index', c - 1), ...
                                  'rows', rows, 'type', mat_datatype(part));  %#ok<AGROW>
      end
    end
  end
  total = 0;
  for c = 1:numel(columns)
    total = max(total, columns(c).rows);
  end
  check_start(file, opts.start, total);
  n = min(opts.count, total - opts.start);
  re = NaN(n, numel(columns));
  im = NaN(n, numel(columns));
  for c = 1:numel(columns)
    part = columns(c).column.part;
    take = max(0, min(n, columns(c).rows - opts.start));
    if take == 0
      continue;
    end
    % Row r of column j lies at value j * rows + r of the part, as MATLAB stores matrices.
    first = columns(c).column.index * part.dims(1) + opts.start;
    re(1:take, c) = read_values(fid, part.re, first, take, file, part.name_for_messages);
    if part.complex
      im(1:take, c) = read_values(fid, part.im, first, take, file, part.name_for_messages);
    else
      im(1:take, c) = 0;
    end
  end

  overruns = zeros(0, 1);
  if overrun_var > 0
    overruns = overrun_indices(vector_values(fid, vars{overrun_var}, file), ...
                               vars{overrun_var}.name, file);
  end
  types = cell(1, numel(columns));
  for c = 1:numel(columns)
    types{c} = columns(c).type;
  end
  rec = result(re, im, opts.rate, struct('sample_start', {0}, 'frequency', {opts.frequency}), ...
               overruns, NaN(size(overruns)), common_type(types), file, opts.start, total, ...
               no_annotations());
end

% Which variables hold samples, which NAME_written belongs to each (its index, 0 for none), and
% which NAME_overruns the result takes (that of the first samples variable that has one).
function [samples_of, written, overrun_var] = mat_roles(names, opts, file)
  count = numel(names);
  meta = false(1, count);
  written = zeros(1, count);
  overruns = zeros(1, count);
  for k = 1:count
    for suffix = {'_written', '_overruns'}
      s = suffix{1};
      if ends_with(names{k}, s)
        base = find(strcmp(names, names{k}(1:end - numel(s))), 1);
        if ~isempty(base)
          meta(k) = true;
          if strcmp(s, '_written')
            written(base) = k;
          else
            overruns(base) = k;
          end
        end
      end
    end
  end
  samples_of = ~meta;
  if ~isempty(opts.variable)
    chosen = find(strcmp(names, opts.variable), 1);
    if isempty(chosen)
      fail('notFound', file, 'no variable ''%s'' in the file', opts.variable);
    end
    samples_of = false(1, count);
    samples_of(chosen) = true;
  end
  overrun_var = 0;
  for k = find(samples_of)
    if overruns(k) > 0
      overrun_var = overruns(k);
      break;
    end
  end
end

% The rows of each of a variable's PARTS (its cells, or the matrix) that NAME_written lets a
% reader take: one count for a matrix, one count or one per cell for a cell.
function limits = row_limits(counts, name, parts, is_cell, file)
  counts = double(counts(:)');
  bad = find(~(counts >= 0 & counts == floor(counts)), 1);
  if ~isempty(bad)
    fail('mat', file, '%s_written holds %g, not a row count', name, counts(bad));
  end
  if numel(counts) == 1
    limits = repmat(counts, 1, parts);
  elseif is_cell && numel(counts) == parts
    limits = counts;
  elseif is_cell
    fail('mat', file, '%s_written holds %d values, not one or one per cell (%d)', name, ...
         numel(counts), parts);
  else
    fail('mat', file, '%s_written holds %d values, not one', name, numel(counts));
  end
end

function x = overrun_indices(x, name, file)
  x = x(:);
  if any(~(x >= 0 & x == floor(x)))
    fail('mat', file, '%s holds a value that is not a 0-based sample index', name);
  end
  x = sort(x);
end

function type = common_type(types)
  if isempty(types)
    type = '';
  elseif all(strcmp(types, types{1}))
    type = types{1};
  else
    type = types;
  end
end

% The tag at byte `at`: data type, bytes of data and where the data begins (the small element
% form keeps up to 4 bytes inside the tag).
function [type, n, data_at] = element_tag(fid, at, limit, file)
  fseek(fid, at, 'bof');
  words = fread(fid, 2, 'uint32=>double');
  if numel(words) < 2 || at + 8 > limit
    fail('truncated', file, 'a data element''s tag at byte %.0f runs past its end', at);
  end
  small = floor(words(1) / 65536);
  if small ~= 0
    type = mod(words(1), 65536);
    n = small;
    data_at = at + 4;
    if n > 4
      fail('mat', file, 'a small data element at byte %.0f claims %d bytes', at, n);
    end
  else
    type = words(1);
    n = words(2);
    data_at = at + 8;
  end
end

% A subelement of a matrix at `at`: its type, bytes, data offset, and where the next begins.
function [type, n, data_at, next] = subelement(fid, at, limit, file, what, name)
  if at + 8 > limit
    fail('mat', file, '%sthe %s is missing: the element ends at byte %.0f', where_text(name), ...
         what, limit);
  end
  [type, n, data_at] = element_tag(fid, at, limit, file);
  if data_at == at + 4
    next = at + 8;
  else
    next = data_at + ceil(n / 8) * 8;
  end
  if data_at + n > limit
    fail('truncated', file, '%sthe %s (%.0f bytes at byte %.0f) runs past the end of %s', ...
         where_text(name), what, n, data_at, element_end_text(limit));
  end
end

function text = where_text(name)
  text = '';
  if ~isempty(name)
    text = sprintf('variable %s: ', name);
  end
end

function text = element_end_text(limit)
  text = sprintf('its element (byte %.0f)', limit);
end

% An miMATRIX element's data between `from` and `to`: kind ('numeric', 'cell' or 'other'),
% name, dims, complex, class and, for numeric ones, where the real and imaginary parts lie.
function v = matrix_element(fid, from, to, bytes, file, outer)
  v = struct('kind', 'other', 'name', '', 'dims', [0 0], 'complex', false, 'logical', false, ...
             'class', 0, 're', [], 'im', [], 'cells', {{}}, 'name_for_messages', outer);
  if to > bytes
    % Parse what is there for the name, then refuse.
    to_parse = bytes;
  else
    to_parse = to;
  end
  if from == to
    v.kind = 'numeric';  % an empty matrix in a cell is written as a bare tag
    v.re = struct('at', from, 'type', 9, 'bytes', 0);
    v.class = 6;
    return;
  end
  [type, n, at, next] = subelement(fid, from, to_parse, file, 'array flags', outer);
  if type ~= 6 || n ~= 8
    fail('mat', file, '%sthe array flags are not two uint32 values', where_text(outer));
  end
  fseek(fid, at, 'bof');
  flags = fread(fid, 1, 'uint32=>double');
  v.class = mod(flags, 256);
  v.complex = mod(floor(flags / 2048), 2) == 1;
  v.logical = mod(floor(flags / 512), 2) == 1;
  [type, n, at, next] = subelement(fid, next, to_parse, file, 'dimensions', outer);
  if type ~= 5 || n < 8 || mod(n, 4) ~= 0
    fail('mat', file, '%sthe dimensions are not int32 values', where_text(outer));
  end
  fseek(fid, at, 'bof');
  v.dims = fread(fid, n / 4, 'int32=>double')';
  if any(v.dims < 0)
    fail('mat', file, '%sa dimension is negative', where_text(outer));
  end
  [type, n, at, next] = subelement(fid, next, to_parse, file, 'name', outer);
  if type ~= 1 && type ~= 2
    fail('mat', file, '%sthe name is not a text', where_text(outer));
  end
  fseek(fid, at, 'bof');
  v.name = char(fread(fid, n, 'uint8=>double')');
  if isempty(outer)
    v.name_for_messages = v.name;
  end
  if to > bytes
    fail('truncated', file, ['variable %s ends at byte %.0f, beyond the file''s %.0f bytes: ' ...
                             'the file is cut short'], v.name, to, bytes);
  end
  values = prod(v.dims);
  if v.class == 1  % a cell: an miMATRIX element per cell
    v.kind = 'cell';
    v.cells = cell(1, values);
    for c = 1:values
      [type, n, at, next] = subelement(fid, next, to, file, sprintf('cell %d', c), outer);
      if type ~= 14
        fail('mat', file, '%scell %d is not a matrix', where_text(outer), c);
      end
      v.cells{c} = matrix_element(fid, at, at + n, bytes, file, ...
                                  sprintf('%s{%d}', v.name_for_messages, c));
    end
    return;
  end
  if v.class < 6 || v.class > 15
    return;  % char, struct, object, sparse, function: not samples
  end
  v.kind = 'numeric';
  [type, n, at, next] = subelement(fid, next, to, file, 'real part', v.name_for_messages);
  v.re = data_part(type, n, at, values, file, v.name_for_messages, 'real');
  if v.complex
    [type, n, at] = subelement(fid, next, to, file, 'imaginary part', v.name_for_messages);
    v.im = data_part(type, n, at, values, file, v.name_for_messages, 'imaginary');
  end
end

function part = data_part(type, n, at, values, file, name, which)
  each = mat_value_bytes(type);
  if each == 0
    fail('mat', file, 'variable %s: the %s part has the unknown data type %d', name, which, type);
  end
  if n ~= values * each
    fail('mat', file, ['variable %s: the %s part holds %.0f bytes, not the %.0f of %.0f ' ...
                       'values'], name, which, n, values * each, values);
  end
  part = struct('at', at, 'type', type, 'bytes', n);
end

% Bytes of one value of a MAT 5 data type (0 for one that holds no numbers).
function n = mat_value_bytes(type)
  sizes = [1 1 2 2 4 4 4 0 8 0 0 8 8];  % miINT8 .. miUINT64
  n = 0;
  if type >= 1 && type <= numel(sizes)
    n = sizes(type);
  end
end

function name = mat_precision(type)
  names = {'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'single', '', 'double', ...
           '', '', 'int64', 'uint64'};
  name = names{type};
end

function x = read_values(fid, part, first, count, file, name)
  fseek(fid, part.at + first * mat_value_bytes(part.type), 'bof');
  x = fread(fid, count, [mat_precision(part.type) '=>double']);
  if numel(x) ~= count
    fail('read', file, 'variable %s: read %d of %.0f values', name, numel(x), count);
  end
end

function x = vector_values(fid, v, file)
  if ~strcmp(v.kind, 'numeric') || v.complex || sum(v.dims > 1) > 1
    fail('mat', file, '%s is not a real vector', v.name);
  end
  x = read_values(fid, v.re, 0, prod(v.dims), file, v.name);
end

function type = mat_datatype(part)
  % The element type of the class, as SigMF names it.
  classes = {'f64', 'f32', 'i8', 'u8', 'i16', 'u16', 'i32', 'u32', 'i64', 'u64'};  % 6 .. 15
  base = classes{part.class - 5};
  if part.logical
    base = 'u8';
  end
  type = sigmf_type(base, part.complex);
end

function type = sigmf_type(base, complex)
  prefix = 'r';
  if complex
    prefix = 'c';
  end
  type = [prefix base];
  if ~any(strcmp(base, {'i8', 'u8'}))
    type = [type '_le'];
  end
end

% MAT 7.3 and compressed MAT 5: LOAD reads the file whole, and the part asked for is cut out.
function rec = read_loaded_mat(file, opts)
  try
    % Without '-mat': Octave then tells a MAT 7.3 (HDF5) file by its signature.
    if isempty(opts.variable)
      s = load(file);
    else
      s = load(file, opts.variable);
    end
  catch err
    fail('mat', file, 'load cannot read it: %s', err.message);
  end
  names = fieldnames(s)';
  if ~isempty(opts.variable) && ~isfield(s, opts.variable)
    fail('notFound', file, 'no variable ''%s'' in the file', opts.variable);
  end
  [samples_of, written, overrun_var] = mat_roles(names, opts, file);
  data = {};
  types = {};
  for k = find(samples_of)
    x = s.(names{k});
    if iscell(x)
      parts = x(:)';
      as_column = true;
    else
      parts = {x};
      as_column = false;
    end
    limits = Inf(1, numel(parts));
    if written(k) > 0
      counts = s.(names{written(k)});
      if ~isnumeric(counts) || ~isreal(counts)
        fail('mat', file, '%s is not a real vector', names{written(k)});
      end
      limits = row_limits(counts, names{k}, numel(parts), as_column, file);
    end
    for p = 1:numel(parts)
      y = parts{p};
      limit = limits(p);
      if ~(isnumeric(y) || islogical(y))
        continue;
      end
      if as_column
        y = y(:);
      else
        y = reshape(y, size(y, 1), []);
      end
      if limit < size(y, 1)
        y = y(1:limit, :);
      end
      for c = 1:size(y, 2)
        data{end + 1} = y(:, c);  %#ok<AGROW>
        types{end + 1} = class_datatype(y);  %#ok<AGROW>
      end
    end
  end
  total = 0;
  for c = 1:numel(data)
    total = max(total, numel(data{c}));
  end
  check_start(file, opts.start, total);
  n = min(opts.count, total - opts.start);
  re = NaN(n, numel(data));
  im = NaN(n, numel(data));
  for c = 1:numel(data)
    take = max(0, min(n, numel(data{c}) - opts.start));
    values = double(data{c}(opts.start + (1:take)));
    re(1:take, c) = real(values);
    im(1:take, c) = imag(values);
  end
  overruns = zeros(0, 1);
  if overrun_var > 0
    overruns = overrun_indices(double(s.(names{overrun_var})), names{overrun_var}, file);
  end
  rec = result(re, im, opts.rate, struct('sample_start', {0}, 'frequency', {opts.frequency}), ...
               overruns, NaN(size(overruns)), common_type(types), file, opts.start, total, ...
               no_annotations());
end

function type = class_datatype(x)
  names = {'double', 'single', 'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', ...
           'int64', 'uint64', 'logical'};
  bases = {'f64', 'f32', 'i8', 'u8', 'i16', 'u16', 'i32', 'u32', 'i64', 'u64', 'u8'};
  type = sigmf_type(bases{strcmp(class(x), names)}, ~isreal(x));
end

% --- shared -----------------------------------------------------------------------------------

function rec = result(re, im, rate, captures, overruns, lost, datatype, file, start, total, ...
                      annotations)
  rec = struct();
  rec.samples = complex(re, im);
  rec.rate = rate;
  rec.frequency = captures(1).frequency;
  rec.captures = captures;
  rec.overruns = overruns;
  rec.lost = lost;
  rec.datatype = datatype;
  rec.file = file;
  rec.start = start;
  rec.total = total;
  rec.annotations = annotations;
end

function fid = open_file(file, order)
  if exist(file, 'dir') == 7
    fail('notFound', file, 'it is a folder, not a file');
  end
  [fid, why] = fopen(file, 'r', order);
  if fid < 0
    fail('notFound', file, 'cannot open it: %s', why);
  end
end

function n = file_bytes(fid)
  fseek(fid, 0, 'eof');
  n = ftell(fid);
  fseek(fid, 0, 'bof');
end

function yes = ends_with(text, suffix)
  yes = numel(text) >= numel(suffix) && strcmp(text(end - numel(suffix) + 1:end), suffix);
end

function text = as_text(value)
  if ischar(value)
    text = value;
  else
    text = '<not a text>';
  end
end

function yes = is_octave()
  yes = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end

% Raises the error orvane:read_recording:ID naming the file.
function fail(id, file, varargin)
  what = sprintf(varargin{:});
  if isempty(file)
    message = sprintf('orvane_read_recording: %s.', what);
  else
    message = sprintf('orvane_read_recording: ''%s'': %s.', file, what);
  end
  error(['orvane:read_recording:' id], '%s', message);
end
