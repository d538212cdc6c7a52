// Masks of the S-function blocks. A masked block (its type from a block library) turns its dialog
// fields into the positional S-function parameters its library lists (evaluated fields through
// str2num, handed over as str2num returns them; literal ones as char arrays), and fetches its
// mask initialization variables by calling the library's function while the block is the
// current block. A generic S-function block evaluates its comma-separated parameter list.
#include "mask.h"

#include <cctype>

#include "block_library.h"
#include "registry.h"

namespace orvane::simulink::detail {

namespace {

host::ArrayPtr text(const std::string &value) {
  return host::ArrayPtr(mxCreateString(value.c_str()));
}

// A mask initialization variable: FUNCTION(ARGUMENTS..., ARGUMENT) with the block current, one
// result, passed on as returned.
host::ArrayPtr initializationVariable(const MaskedType &type, const MaskedType::Variable &variable,
                                      const std::string &blockPath) {
  CurrentBlockScope current(blockPath);
  std::vector<host::ArrayPtr> owned;
  std::vector<const mxArray *> args;
  std::string call = type.initFunction + "(";
  for (const std::string &a : type.initArguments) {
    owned.push_back(text(a));
    call += "'" + a + "', ";
  }
  owned.push_back(text(variable.argument));
  call += "'" + variable.argument + "')";
  for (const host::ArrayPtr &a : owned) args.push_back(a.get());
  host::CallResult r = host::call(type.initFunction, 1, args);
  if (!r.ok) throw MaskError(r.error);
  if (r.outputs.empty() || !r.outputs[0])
    throw MaskError(call + " returned no value for '" + blockPath + "'.");
  return std::move(r.outputs[0]);
}

// A field missing from the dialog reads as an empty text, so callers can't tell it from one left
// blank.
std::string field(const Block &block, const std::string &name) {
  auto it = block.dialog.find(name);
  return it != block.dialog.end() ? it->second : std::string();
}

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A quoted item 'it''s' or "text" becomes the text; anything else is a number expression.
host::ArrayPtr evaluateItem(const std::string &item, const std::string &blockPath) {
  // front() needs a non-empty item; splitParameterList throws on empty entries, so none arrives
  // here. The size check below keeps a lone quote from counting as both the opening and the
  // closing one.
  char q = item.front();
  if ((q == '\'' || q == '"') && item.size() >= 2 && item.back() == q) {
    std::string value;
    for (size_t i = 1; i + 1 < item.size(); ++i) {
      value += item[i];
      // A doubled quote yields one: in 'it''s' the quote at index 3 is copied and the one at index
      // 4 skipped, giving it's. The bound i + 2 keeps the closing quote from being taken as the
      // second half of a pair.
      if (item[i] == q && i + 2 < item.size() && item[i + 1] == q) ++i;
    }
    return text(value);
  }
  return evaluateNumber(item, "Parameters", blockPath);
}

}  // namespace

host::ArrayPtr evaluateNumber(const std::string &value, const std::string &field,
                              const std::string &blockPath) {
  host::ArrayPtr arg = text(value);
  host::CallResult r = host::call("str2num", 1, {arg.get()});
  if (!r.ok && r.errorIdentifier == "MATLAB:nomem")
    throw MaskError("Out of memory while evaluating the parameter '" + field + "' of '" +
                    blockPath + "'.");
  if (!r.ok) throw MaskError(r.error);
  // No result becomes a 0x0 double, so the parameter still takes up its position in the list.
  if (r.outputs.empty() || !r.outputs[0]) return host::ArrayPtr(mxCreateDoubleMatrix(0, 0, mxREAL));
  return std::move(r.outputs[0]);
}

// Works character by character with two states, the open quote and the bracket depth; a comma
// separates only when neither is active. "1, [2, 3], x'" gives the items 1, [2, 3] and x'.
std::vector<std::string> splitParameterList(const std::string &list) {
  std::vector<std::string> items;
  // A blank list means no parameters; without this return it would reach the check for empty
  // entries and throw.
  if (trim(list).empty()) return items;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (quote != 0) {
      current += c;
      if (c == quote) {
        if (i + 1 < list.size() && list[i + 1] == quote) {
          // Both characters of a doubled quote are kept, because evaluateItem reduces the pair to
          // one later.
          current += list[++i];
        } else {
          quote = 0;
        }
      }
      continue;
    }
    // A quote opens a text where a value can start (not a transpose after a value).
    std::string sofar = trim(current);
    if ((c == '\'' || c == '"') && (sofar.empty() || c == '"')) {
      quote = c;
      current += c;
      continue;
    }
    if (c == '[' || c == '(' || c == '{') ++depth;
    // The depth stops at 0, so a stray closing bracket can't make it negative and hide the commas
    // that follow.
    if ((c == ']' || c == ')' || c == '}') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      items.push_back(trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (quote != 0) throw MaskError("Unterminated text in the parameter list '" + list + "'.");
  items.push_back(trim(current));
  // Catches "1,,2" as well as a trailing comma, which leaves an empty last item.
  for (const std::string &item : items)
    if (item.empty()) throw MaskError("Empty entry in the parameter list '" + list + "'.");
  return items;
}

std::vector<host::ArrayPtr> maskParameters(const Model &model, const Block &block) {
  std::vector<host::ArrayPtr> params;
  const std::string path = pathOf(model, block);
  if (block.type == "sfunction") {
    for (const std::string &item : splitParameterList(field(block, "Parameters")))
      params.push_back(evaluateItem(item, path));
    return params;
  }
  const MaskedType *type = maskedType(block.type);
  if (type == nullptr) return params;
  // In position; an initialization variable is fetched where the list names it.
  for (const std::string &name : type->parameters) {
    if (const MaskedType::Field *f = type->field(name)) {
      if (f->evaluate)
        params.push_back(evaluateNumber(field(block, name), name, path));
      else
        params.push_back(text(field(block, name)));
    } else {
      params.push_back(initializationVariable(*type, *type->variable(name), path));
    }
  }
  return params;
}

}  // namespace orvane::simulink::detail

namespace orvane::simulink {

// Problems with the request itself, an unknown block or one without an S-function, throw
// ModelError. A mask that fails is reported through the returned Outcome instead, and `parameters`
// then stays empty because it is assigned only from a complete list.
Outcome evaluateMask(const Model &model, const std::string &block,
                     std::vector<host::ArrayPtr> *parameters) {
  parameters->clear();
  Outcome out;
  const Block *b = nullptr;
  // The block may be given by its name or its full path; the loop doesn't stop at a match, so the
  // last one counts.
  for (const Block &candidate : model.blocks())
    if (candidate.name == block || detail::pathOf(model, candidate) == block) b = &candidate;
  if (b == nullptr) throw ModelError("Model '" + model.name() + "' has no block '" + block + "'");
  out.block = detail::pathOf(model, *b);
  const detail::TypeInfo *info = detail::typeInfo(b->type);
  if (info == nullptr || !info->sfunction)
    throw ModelError("Block '" + out.block + "' is not an S-function block");
  try {
    *parameters = detail::maskParameters(model, *b);
  } catch (const detail::MaskError &e) {
    out.ok = false;
    out.error = e.what();
    out.callback = "mask";
  }
  return out;
}

}  // namespace orvane::simulink
