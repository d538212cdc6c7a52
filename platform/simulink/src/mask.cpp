// Masks of the S-function blocks. orvane_rx and orvane_tx turn their dialog fields into the
// positional S-function parameters their S-functions read (numbers through str2num, handed over
// as str2num returns them; texts as char arrays), and fetch the configuration block's settings
// with orvane_setup('GetParam', name) while the block is the current block. orvane_setup takes
// no parameters; a generic S-function block evaluates its comma-separated parameter list.
#include "mask.h"

#include <cctype>

#include "registry.h"

namespace orvane::simulink::detail {

namespace {

// For Number and Text the value comes from the block's own dialog; Setup asks orvane_setup
// instead.
enum class Kind { Number, Text, Setup };

// `field` is a key of the block's dialog for Number and Text, but the name passed to
// orvane_setup('GetParam', ...) for Setup.
struct Entry {
  Kind kind;
  std::string field;
};

// The order of the entries is the positional order of the parameters, so inserting or moving one
// shifts every later position. 4 leading fields, 4 slots of 5 fields and 5 closing ones give 4 +
// 20 + 5 = 29.
std::vector<Entry> receiverEntries() {
  std::vector<Entry> e = {{Kind::Number, "usrp_number"},
                          {Kind::Number, "decimation"},
                          {Kind::Text, "sample_width"},
                          {Kind::Number, "vector_length"}};
  for (const char *slot : {"sideA_subdev1", "sideA_subdev2", "sideB_subdev1", "sideB_subdev2"}) {
    std::string s = slot;
    e.push_back({Kind::Text, s + "_datatype"});
    e.push_back({Kind::Number, s + "_frequency"});
    e.push_back({Kind::Text, s + "_frequency_port"});
    e.push_back({Kind::Number, s + "_gain"});
    e.push_back({Kind::Text, s + "_antenna"});
  }
  e.push_back({Kind::Setup, "sample_time_factor"});
  e.push_back({Kind::Number, "usb_block_size"});
  e.push_back({Kind::Number, "usb_nblocks"});
  e.push_back({Kind::Setup, "firmware"});
  e.push_back({Kind::Setup, "bitstream"});
  return e;  // 29
}

// Follows the pattern of receiverEntries, but with two slots and no antenna field: 4 + 2 * 4 + 5 =
// 17 entries.
std::vector<Entry> transmitterEntries() {
  std::vector<Entry> e = {{Kind::Number, "usrp_number"},
                          {Kind::Number, "decimation"},
                          {Kind::Text, "sample_width"},
                          {Kind::Number, "vector_length"}};
  for (const char *slot : {"sideA_subdev1", "sideB_subdev1"}) {
    std::string s = slot;
    e.push_back({Kind::Text, s + "_datatype"});
    e.push_back({Kind::Number, s + "_frequency"});
    e.push_back({Kind::Text, s + "_frequency_port"});
    e.push_back({Kind::Number, s + "_gain"});
  }
  e.push_back({Kind::Setup, "sample_time_factor"});
  e.push_back({Kind::Number, "usb_block_size"});
  e.push_back({Kind::Number, "usb_nblocks"});
  e.push_back({Kind::Setup, "firmware"});
  e.push_back({Kind::Setup, "bitstream"});
  return e;  // 17
}

host::ArrayPtr text(const std::string &value) {
  return host::ArrayPtr(mxCreateString(value.c_str()));
}

// orvane_setup('GetParam', name) with the block current, one result, passed on as returned.
host::ArrayPtr setupParameter(const std::string &blockPath, const std::string &name) {
  // This object must stay alive until the call below has returned, since orvane_setup is asked
  // about whichever block is current.
  CurrentBlockScope current(blockPath);
  host::ArrayPtr sub = text("GetParam"), param = text(name);
  host::CallResult r = host::call("orvane_setup", 1, {sub.get(), param.get()});
  if (!r.ok) throw MaskError(r.error);
  // A call that succeeds without a value is an error here, whereas evaluateNumber turns that case
  // into an empty matrix.
  if (r.outputs.empty() || !r.outputs[0])
    throw MaskError("orvane_setup('GetParam', '" + name + "') returned no value for '" + blockPath +
                    "'.");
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
  if (block.type == "orvane_setup") return params;
  const std::string path = pathOf(model, block);
  if (block.type == "sfunction") {
    for (const std::string &item : splitParameterList(field(block, "Parameters")))
      params.push_back(evaluateItem(item, path));
    return params;
  }
  // Any type other than orvane_tx that gets this far is treated as a receiver.
  const std::vector<Entry> entries =
      block.type == "orvane_tx" ? transmitterEntries() : receiverEntries();
  for (const Entry &e : entries) {
    switch (e.kind) {
      case Kind::Number:
        params.push_back(evaluateNumber(field(block, e.field), e.field, path));
        break;
      case Kind::Text:
        params.push_back(text(field(block, e.field)));
        break;
      case Kind::Setup:
        params.push_back(setupParameter(path, e.field));
        break;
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
