#!/usr/bin/env python3
"""Makes, from the blocks' description (orvane_blocks.yaml beside this file), what each of its
readers takes:

  --dialogs FILE   orvane_block_dialogs.m, the dialogs that build_orvane_library installs and the
                   dialogs' callbacks read (MATLAB R2008a and later, GNU Octave)
  --header FILE    the C++ header of the blocks' parameter layouts, slots and clocks
  --library FILE   the library file of the emulated Simulink: every masked block type with its
                   fields, defaults, parameters and mask initialization (platform/simulink/README.md)
  --docs FILE      the tables of the blocks' fields in docs/model-format.md, each between a
                   marker "<!-- fields of TYPE -->" or "<!-- slot fields of TYPE -->" and
                   "<!-- end of fields -->"

With --check nothing is written: each FILE given is compared with what the description gives,
and the exit status is 1 when one differs (its name on standard error). Needs PyYAML.
"""
import argparse
import os
import re
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTION = os.path.join(HERE, 'orvane_blocks.yaml')


class DescriptionError(Exception):
    pass


def load(path):
    with open(path, encoding='utf-8') as f:
        return yaml.safe_load(f)


def camel(name):
    return ''.join(part[:1].upper() + part[1:] for part in name.split('_'))


def substitute(value, slot):
    if not isinstance(value, str):
        return value
    return (value.replace('{slot}', slot).replace('{label}', slot[4] + slot[-1])
            .replace('{side}', slot[4]))


def field(spec, choices, slot=None):
    """A field with every attribute filled in."""
    f = {
        'name': spec['name'],
        'prompt': spec.get('prompt', ''),
        'tab': spec.get('tab', ''),
        'control': spec.get('control', 'edit'),
        'options': spec.get('options', []),
        'default': str(spec.get('default', '')),
        'evaluate': bool(spec.get('evaluate', False)),
        'enabled': bool(spec.get('enabled', True)),
        'enabled_by': spec.get('enabled_by', ''),
        'visible': bool(spec.get('visible', True)),
        'callback': bool(spec.get('callback', False)),
        'doc': spec.get('doc', ''),
        'cpp': spec.get('cpp', camel(spec['name'])),
    }
    if isinstance(f['options'], str):
        if f['options'] not in choices:
            raise DescriptionError('field %s: no list of choices %s' % (f['name'], f['options']))
        f['options'] = choices[f['options']]
    f['options'] = [str(o) for o in f['options']]
    if slot is not None:
        for key in ('name', 'prompt', 'tab', 'enabled_by'):
            f[key] = substitute(f[key], slot)
    if f['control'] == 'popup' and f['default'] not in f['options']:
        raise DescriptionError('field %s: default %r is not one of its choices' %
                               (f['name'], f['default']))
    f['callback_code'] = ("orvane.dialog_callback('%s');" % f['name']) if f['callback'] else ''
    return f


def expand(description):
    """The blocks with their fields, slots and parameters written out."""
    choices = dict(description.get('choices', {}))
    choices['data_types'] = ['Disabled'] + [t + suffix for t in description['sample_types']
                                            for suffix in (' Complex', '')]
    call = description['settings_call']
    blocks = []
    for spec in description['blocks']:
        b = dict(spec)
        slots = [s['name'] for s in spec.get('slots', [])]
        templates = [t for t in spec.get('slot_fields', [])
                     if t.get('only_for', b['key']) == b['key']]
        fields = []
        b['slot_suffixes'] = [t['name'] for t in templates]
        b['slot_cpp'] = {t['name']: t.get('cpp', camel(t['name'])) for t in templates}
        for fspec in spec['fields']:
            fields.append(field(fspec, choices))
            if fspec.get('slots_follow'):
                for s in spec.get('slots', []):
                    overrides = s.get('set', {}) or {}
                    for t in templates:
                        merged = dict(t)
                        merged['tab'] = 'Side {side}'
                        merged.update(overrides.get(t['name'], {}))
                        merged['name'] = '{slot}_' + t['name']
                        fields.append(field(merged, choices, s['name']))
        names = [f['name'] for f in fields]
        if len(set(names)) != len(names):
            raise DescriptionError('block %s: a field name twice' % b['function'])
        parameters = []  # (kind, name): kind 'field' or 'setting'
        for p in spec.get('parameters', []):
            if isinstance(p, str):
                parameters.append(('field', p))
            elif 'setting' in p:
                parameters.append(('setting', p['setting']))
            elif 'slot' in p:
                for s in slots:
                    for suffix in p['slot']:
                        parameters.append(('field', s + '_' + suffix))
            else:
                raise DescriptionError('block %s: a parameter of no kind' % b['function'])
        for kind, name in parameters:
            if kind == 'field' and name not in names:
                raise DescriptionError('block %s: parameter %s is no field' % (b['function'], name))
            if kind == 'setting' and name not in spec.get('settings', []):
                raise DescriptionError('block %s: parameter %s is no setting' %
                                       (b['function'], name))
        b['fields'] = fields
        b['slots'] = slots
        b['parameters'] = parameters
        b['settings'] = list(spec.get('settings', []))
        b['call'] = call
        blocks.append(b)
    return blocks


# ---- MATLAB ----

def mstr(text):
    return "'" + text.replace("'", "''") + "'"


def mcell(items, indent=None):
    """A cell array of texts; with an indent, one longer than a line goes on over lines of at
    most 100 characters."""
    text = '{' + ', '.join(mstr(i) for i in items) + '}'
    if indent is None or indent + len(text) <= 100:
        return text
    lines, line = [], '{'
    for k, item in enumerate(items):
        piece = mstr(item) + (', ' if k + 1 < len(items) else '}')
        if len(line) + len(piece.rstrip()) + 4 > 100 and line.strip(' {'):
            lines.append(line + '...')
            line = ' ' * (indent + 1)
        line += piece
    lines.append(line)
    return ('\n').join(l.rstrip() if i + 1 < len(lines) else l for i, l in enumerate(lines))


def mbool(flag):
    return 'true' if flag else 'false'


def initialization(b):
    if not b['settings']:
        return ''
    names = ', '.join('setup_' + s for s in b['settings'])
    quoted = ', '.join(mstr(s) for s in b['settings'])
    return '[%s] = %s(%s);' % (names, b['call']['code'], quoted)


def parameter_variables(b):
    return [('setup_' + n) if kind == 'setting' else n for kind, n in b['parameters']]


def dialogs(description, blocks):
    out = []
    w = out.append
    w('function d = orvane_block_dialogs()')
    w('%ORVANE_BLOCK_DIALOGS The dialogs (masks) of the three orvane blocks.')
    w('%   D = ORVANE_BLOCK_DIALOGS() returns a struct: D.library is the name of the block library,')
    w('%   D.setup, D.rx and D.tx describe its blocks. build_orvane_library installs the masks from it')
    w('%   and the dialogs\' callbacks (+orvane) read it. Each block has:')
    w('%')
    w('%     name            the block\'s name in the library')
    w('%     functionName    the S-function (MEX file) the block runs')
    w('%     position        [left top right bottom] in the library window')
    w('%     maskType, description, help, display   the mask\'s type, texts and icon drawing commands')
    w('%     fields          one element per dialog field, in dialog order:')
    w('%                       name      mask variable and dialog parameter name')
    w('%                       prompt    the text shown beside the field')
    w('%                       tab       the dialog tab (\'\' for a dialog without tabs)')
    w('%                       control   \'edit\', \'checkbox\' or \'popup\'')
    w('%                       options   the texts a popup offers ({} for other controls)')
    w('%                       default   the field\'s text in a new block')
    w('%                       evaluate  true: the S-function gets the text evaluated (a number);')
    w('%                                 false: it gets the text itself')
    w('%                       enabled   false for the display fields that orvane_setup fills')
    w('%                       enabledBy the data type field of the field\'s slot: the field is greyed')
    w('%                                 while that slot is \'Disabled\' (\'\' for none)')
    w('%                       visible   false for a field the dialog never shows')
    w('%                       callback  MATLAB code run when the field changes (\'\' for none)')
    w('%     settings        configuration block settings fetched at mask initialization, each into')
    w('%                     the mask variable setup_<name>')
    w('%     parameters      the S-function parameters in position, as mask variable names')
    w('%     initialization  the mask initialization code')
    w('%')
    w('%   Made by generate_blocks.py from orvane_blocks.yaml, the one description of the blocks:')
    w('%   edit that file and run the script, not this file. Valid in MATLAB (R2008a and later) and')
    w('%   GNU Octave.')
    w('')
    w('d.library = %s;' % mstr(description['library']))
    for b in blocks:
        w('d.%s = %s_block();' % (b['key'], b['key']))
    w('end')
    for b in blocks:
        w('')
        w('function b = %s_block()' % b['key'])
        w('b.name = %s;' % mstr(b['name']))
        w('b.functionName = %s;' % mstr(b['function']))
        w('b.position = [%s];' % ' '.join(str(int(p)) for p in b['position']))
        w('b.maskType = %s;' % mstr(b['function']))
        w('b.description = %s;' % mstr(b['description']))
        w('b.help = %s;' % mstr(b['help']))
        w('b.display = %s;' % mstr(b['display']))
        w('f = no_fields();')
        for f in b['fields']:
            w('f = add(f, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s);' % (
                mstr(f['name']), mstr(f['prompt']), mstr(f['tab']), mstr(f['control']),
                mcell(f['options']), mstr(f['default']), mbool(f['evaluate']),
                mbool(f['enabled']), mstr(f['enabled_by']), mbool(f['visible']),
                mstr(f['callback_code'])))
        w('b.fields = f;')
        w('b.settings = %s;' % mcell(b['settings'], len('b.settings = ')))
        w('b.parameters = %s;' % mcell(parameter_variables(b), len('b.parameters = ')))
        w('b.initialization = %s;' % mstr(initialization(b)))
        w('end')
    w('')
    w('function f = no_fields()')
    w("f = struct('name', {}, 'prompt', {}, 'tab', {}, 'control', {}, 'options', {}, 'default', {}, ...")
    w("           'evaluate', {}, 'enabled', {}, 'enabledBy', {}, 'visible', {}, 'callback', {});")
    w('end')
    w('')
    w('function f = add(f, name, prompt, tab, control, options, default, evaluate, enabled, ...')
    w('                 enabledBy, visible, code)')
    w('k = numel(f) + 1;')
    for key, var in (('name', 'name'), ('prompt', 'prompt'), ('tab', 'tab'),
                     ('control', 'control'), ('options', 'options'), ('default', 'default'),
                     ('evaluate', 'evaluate'), ('enabled', 'enabled'),
                     ('enabledBy', 'enabledBy'), ('visible', 'visible'),
                     ('callback', 'code')):
        w('f(k).%s = %s;' % (key, var))
    w('end')
    return '\n'.join(out) + '\n'


# ---- C++ ----

def header(blocks):
    by_key = {b['key']: b for b in blocks}
    rx, tx = by_key['rx'], by_key['tx']

    def shape(b):
        """Parameters before the slots, per slot, after the slots."""
        before, per_slot, after = [], [], []
        seen_slot = False
        for kind, name in b['parameters']:
            slot = next((s for s in b['slots'] if name.startswith(s + '_')), None)
            if slot is not None:
                seen_slot = True
                if slot == b['slots'][0]:
                    per_slot.append(name[len(slot) + 1:])
            elif not seen_slot:
                before.append(name)
            else:
                after.append(name)
        return before, per_slot, after

    rb, rs, ra = shape(rx)
    tb, ts, ta = shape(tx)
    if rb != tb or ra != ta or ts != rs[:len(ts)]:
        raise DescriptionError('the receiver and transmitter parameters differ in shape')
    fields_of = {f['name']: f for b in blocks for f in b['fields']}
    out = []
    w = out.append
    w('// The blocks\' parameter layouts, slots and clocks. Made by library/generate_blocks.py from')
    w('// library/orvane_blocks.yaml, the one description of the blocks: edit that, not this.')
    w('#ifndef ORVANE_BLOCK_LAYOUT_H')
    w('#define ORVANE_BLOCK_LAYOUT_H')
    w('')
    w('namespace orvane::blocks {')
    w('')
    w('// Both radio blocks take their positional parameters in one shape: the radio\'s settings,')
    w('// then a run of parameters per slot (the first slot first), then the configuration')
    w('// block\'s and the USB settings.')
    w('enum RadioParameter { %s, kFirstSlotParameter };' %
      ', '.join('k' + fields_of[n]['cpp'] for n in rb))
    w('// Offsets within one slot\'s run; the transmitter\'s run stops before the ones it lacks.')
    w('enum SlotParameter { %s };' % ', '.join('kSlot' + rx['slot_cpp'][s] for s in rs))
    w('// Offsets after the last slot\'s run.')
    w('enum SettingParameter {')
    for n in ra:
        cpp = camel(n) if n in rx['settings'] else fields_of[n]['cpp']
        w('  k%s,' % cpp)
    w('  kSettingParameterCount')
    w('};')
    w('')
    w('// A slot of a block: its name (the prefix of its fields), side (0 for A) and subdevice.')
    w('struct Slot {')
    w('  const char *name;')
    w('  int side;')
    w('  int subdevice;')
    w('};')
    for b, prefix in ((rx, 'Receiver'), (tx, 'Transmitter')):
        w('')
        w('// %s (%s).' % (b['name'], b['function']))
        w('inline constexpr const char k%sType[] = "%s";' % (prefix, b['function']))
        w('inline constexpr double k%sClockHz = %s;' % (prefix, repr(float(b['clock']))))
        slots = ['{"%s", %d, %d}' % (s, ord(s[4]) - ord('A'), int(s[-1]) - 1) for s in b['slots']]
        line = 'inline constexpr Slot k%sSlots[] = {%s};' % (prefix, ', '.join(slots))
        if len(line) > 100:  # as clang-format breaks it
            indent = ' ' * len('inline constexpr Slot k%sSlots[] = {' % prefix)
            line = line[:line.index('{') + 1] + (',\n' + indent).join(slots) + '};'
        w(line)
        w('inline constexpr int k%sSlotCount = %d;' % (prefix, len(b['slots'])))
        w('inline constexpr int k%sParametersPerSlot = %d;' % (prefix, len(shape(b)[1])))
        w('inline constexpr int k%sParameterCount = %d;' % (prefix, len(b['parameters'])))
    w('')
    w('}  // namespace orvane::blocks')
    w('')
    w('#endif')
    return '\n'.join(out) + '\n'


# ---- the emulated Simulink's library file ----

def ystr(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def library(description, blocks):
    out = []
    w = out.append
    w('# The block library %s for the emulated Simulink, made by generate_blocks.py from' %
      description['library'])
    w('# orvane_blocks.yaml (platform/simulink/README.md describes the format).')
    w('library: %s' % ystr(description['library']))
    w('blocks:')
    for b in blocks:
        w('  - type: %s' % ystr(b['function']))
        w('    function: %s' % ystr(b['function']))
        w('    fields:')
        for f in b['fields']:
            w('      - {name: %s, default: %s, evaluate: %s}' %
              (ystr(f['name']), ystr(f['default']), 'true' if f['evaluate'] else 'false'))
        call = b['call']
        if b['settings']:
            w('    initialization:')
            w('      function: %s' % ystr(call['function']))
            w('      arguments: [%s]' % ', '.join(ystr(a) for a in call['arguments']))
            w('      variables:')
            for s in b['settings']:
                w('        - {name: %s, argument: %s}' % (ystr('setup_' + s), ystr(s)))
        w('    parameters: [%s]' % ', '.join(ystr(p) for p in parameter_variables(b)))
    return '\n'.join(out) + '\n'


# ---- docs ----

def docs_tables(b):
    """The table of a block's own fields and, for a block with slots, that of its slot fields."""
    by_name = {f['name']: f for f in b['fields']}
    own = [f for f in b['fields'] if not any(f['name'].startswith(s + '_') for s in b['slots'])]
    lines = ['| field | default |', '|---|---|']
    for f in [f for f in own if f['enabled']] + [f for f in own if not f['enabled']]:
        note = ' ' + f['doc'] if f['doc'] else ''
        lines.append('| `%s` | "%s"%s |' % (f['name'], f['default'], note))
    tables = {'fields': lines}
    if b['slots']:
        lines = ['| field | ' + ' | '.join(b['slots']) + ' |', '|---|' + '---|' * len(b['slots'])]
        for suffix in b['slot_suffixes']:
            cells = ['"%s"' % by_name[s + '_' + suffix]['default'] for s in b['slots']]
            lines.append('| `S_%s` | %s |' % (suffix, ' | '.join(cells)))
        tables['slot fields'] = lines
    return tables


def docs(text, blocks):
    end = '<!-- end of fields -->'
    for b in blocks:
        for what, lines in docs_tables(b).items():
            begin = '<!-- %s of %s -->' % (what, b['function'])
            pattern = re.compile(re.escape(begin) + r'\n.*?' + re.escape(end), re.S)
            if not pattern.search(text):
                raise DescriptionError('the docs have no marker %s' % begin)
            body = '\n'.join([begin] + lines + [end])
            text = pattern.sub(lambda m: body, text, count=1)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--description', default=DESCRIPTION)
    parser.add_argument('--dialogs')
    parser.add_argument('--header')
    parser.add_argument('--library')
    parser.add_argument('--docs')
    parser.add_argument('--check', action='store_true')
    args = parser.parse_args()
    try:
        description = load(args.description)
        blocks = expand(description)
        outputs = []
        if args.dialogs:
            outputs.append((args.dialogs, lambda old: dialogs(description, blocks)))
        if args.header:
            outputs.append((args.header, lambda old: header(blocks)))
        if args.library:
            outputs.append((args.library, lambda old: library(description, blocks)))
        if args.docs:
            outputs.append((args.docs, lambda old: docs(old, blocks)))
        status = 0
        for path, make in outputs:
            old = None
            if os.path.exists(path):
                with open(path, encoding='utf-8', newline='') as f:
                    old = f.read()
            new = make(old if old is not None else '')
            if args.check:
                if old != new:
                    print('%s is not what %s gives: run library/generate_blocks.py' %
                          (path, os.path.basename(args.description)), file=sys.stderr)
                    status = 1
            elif old != new:
                with open(path, 'w', encoding='utf-8', newline='') as f:
                    f.write(new)
        return status
    except (DescriptionError, KeyError, yaml.YAMLError) as e:
        print('generate_blocks.py: %s: %s' % (args.description, e), file=sys.stderr)
        return 2


if __name__ == '__main__':
    sys.exit(main())
