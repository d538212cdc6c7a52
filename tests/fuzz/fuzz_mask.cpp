// Fuzzes mask evaluation: a model with one S-function block whose dialog fields come from the
// input, evaluated as model update evaluates it (numbers through str2num, the configuration
// block's settings through orvane_setup('GetParam', name)). The input is lines of text: the first
// names the block type (orvane_rx, orvane_tx, orvane_setup or sfunction), each further line
// "FIELD=VALUE" sets a dialog field of the block and "setup.FIELD=VALUE" one of a configuration
// block beside it (added when such a line appears). Unknown fields are left out.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvane/matlab_host.h"
#include "orvane/simulink.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
using orvane::fuzz::fail;

struct Setting {
  bool setup;
  std::string field, value;
};

bool hasField(const std::string &type, const std::string &field) {
  const auto &defaults = sl::blockTypeDefaults();
  auto it = defaults.find(type);
  return it != defaults.end() && it->second.count(field) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvane::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input = orvane::fuzz::text(data, size);
  const std::vector<std::string> lines = orvane::fuzz::lines(input);
  const std::string type = lines[0];
  if (type != "orvane_rx" && type != "orvane_tx" && type != "orvane_setup" && type != "sfunction")
    return 0;
  std::vector<Setting> settings;
  bool withSetup = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    Setting s{lines[i].rfind("setup.", 0) == 0, lines[i].substr(0, eq), lines[i].substr(eq + 1)};
    if (s.setup) s.field.erase(0, 6);
    if (!hasField(s.setup ? "orvane_setup" : type, s.field)) continue;
    withSetup = withSetup || s.setup;
    settings.push_back(std::move(s));
  }
  {
    auto model = std::make_shared<sl::Model>("m");
    model->addBlock("B", type);
    if (withSetup) model->addBlock("Setup", "orvane_setup");
    for (const Setting &s : settings) model->setDialog(s.setup ? "Setup" : "B", s.field, s.value);
    sl::openModel(model);
    std::vector<host::ArrayPtr> parameters;
    const sl::Outcome outcome = sl::evaluateMask(*model, "m/B", &parameters);
    const size_t expected = type == "orvane_rx" ? 29 : type == "orvane_tx" ? 17 : 0;
    if (outcome.ok && type != "sfunction" && parameters.size() != expected)
      fail("the mask of " + type + " gave " + std::to_string(parameters.size()) + " parameters");
    if (!outcome.ok && outcome.error.empty()) fail("a failed mask without a message");
    for (const host::ArrayPtr &p : parameters)
      if (!p) fail("the mask gave a parameter that is no array");
    parameters.clear();
    sl::setCurrentBlock("");
    sl::closeModel("m");
  }
  orvane::fuzz::checkClean("mask");
  return 0;
}
