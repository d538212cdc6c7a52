// The emulated Simulink's side of the block library tests: what its orvane blocks hold by
// default, and what its masks hand the S-functions for a model, printed as JSON for the Octave
// suite to hold the library's dialogs against.
//
//   orvane_mask_probe defaults
//     {"orvane_rx": {"field": "default", ...}, "orvane_tx": {...}, "orvane_setup": {...}}
//   orvane_mask_probe parameters MODEL BLOCK
//     the S-function parameters of BLOCK, in position, as the mask evaluates them at model
//     update: [{"class": "double", "rows": 1, "cols": 1, "complex": false, "real": [64]},
//     {"class": "char", "rows": 1, "cols": 6, "text": "16 Bit"}, ...]. MODEL is a model file
//     (the keys model and blocks of orvane-sim's format; the others are ignored) whose dialog
//     values are all texts.
//
// The MEX modules come from ORVANE_MEX_DIR, else from the build's MEX folder. Exit status 1 when
// the mask fails, its error on standard error exactly as raised (a newline added only where it
// has none); 2 for a bad command line or model file.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "format.h"
#include "orvane/matlab_host.h"
#include "orvane/simulink.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
using orvane::sim::exactNumber;
using orvane::sim::jsonString;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A number as JSON carries it, exactly.
std::string jsonNumber(double v) {
  if (!std::isfinite(v)) throw std::runtime_error("a parameter holds a value JSON cannot carry");
  return exactNumber(v);
}

std::string describe(const mxArray *a) {
  std::ostringstream out;
  out << "{\"class\": " << jsonString(mxGetClassName(a)) << ", \"rows\": " << mxGetM(a)
      << ", \"cols\": " << mxGetN(a);
  if (mxIsChar(a)) {
    char *chars = mxArrayToString(a);
    out << ", \"text\": " << jsonString(chars != nullptr ? chars : "");
    mxFree(chars);
  } else if (mxIsDouble(a)) {
    const size_t n = mxGetNumberOfElements(a);
    const bool complex = mxIsComplex(a);
    out << ", \"complex\": " << (complex ? "true" : "false") << ", \"real\": [";
    for (size_t i = 0; i < n; ++i) out << (i > 0 ? ", " : "") << jsonNumber(mxGetPr(a)[i]);
    out << "], \"imag\": [";
    for (size_t i = 0; complex && i < n; ++i)
      out << (i > 0 ? ", " : "") << jsonNumber(mxGetPi(a)[i]);
    out << "]";
  }
  return out.str() + "}";
}

int printDefaults() {
  const auto &defaults = sl::blockTypeDefaults();
  std::string out = "{";
  const char *types[] = {"orvane_rx", "orvane_tx", "orvane_setup"};
  for (const char *type : types) {
    out += std::string(out.size() > 1 ? ",\n " : "") + jsonString(type) + ": {";
    bool first = true;
    for (const auto &[field, value] : defaults.at(type)) {
      out += (first ? "" : ", ") + jsonString(field) + ": " + jsonString(value);
      first = false;
    }
    out += "}";
  }
  std::cout << out << "}\n";
  return 0;
}

std::shared_ptr<sl::Model> readModel(const std::string &path) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception &e) {
    throw UsageError(path + ": " + e.what());
  }
  if (!root["model"] || !root["blocks"] || !root["blocks"].IsSequence())
    throw UsageError(path + ": needs the keys model and blocks (a list)");
  auto model = std::make_shared<sl::Model>(root["model"].as<std::string>());
  for (const YAML::Node &b : root["blocks"]) {
    const std::string name = b["name"].as<std::string>();
    model->addBlock(name, b["type"].as<std::string>());
    if (!b["dialog"]) continue;
    for (auto it = b["dialog"].begin(); it != b["dialog"].end(); ++it)
      model->setDialog(name, it->first.as<std::string>(), it->second.as<std::string>());
  }
  return model;
}

int printParameters(const std::string &path, const std::string &block) {
  std::shared_ptr<sl::Model> model = readModel(path);
  sl::openModel(model);
  std::vector<host::ArrayPtr> params;
  sl::Outcome outcome = sl::evaluateMask(*model, block, &params);
  sl::closeModel(model->name());
  if (!outcome.ok) {
    const std::string &e = outcome.error;
    std::cerr << e << (e.empty() || e.back() != '\n' ? "\n" : "");
    return 1;
  }
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i)
    out += (i > 0 ? ",\n " : "") + describe(params[i].get());
  std::cout << out << "]\n";
  return 0;
}

int run(int argc, char **argv) {
  const char *folder = std::getenv("ORVANE_MEX_DIR");
  host::setMexFolder(folder != nullptr && *folder != '\0' ? folder : ORVANE_DEFAULT_MEX_DIR);
  // orvane_setup redirects the console through orvane_console, which would take this program's
  // standard output; the masks' parameters do not depend on it.
  host::registerBuiltin("orvane_console", [](int nlhs, mxArray *plhs[], int, const mxArray *[]) {
    if (nlhs > 0) plhs[0] = mxCreateLogicalScalar(true);
  });
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "defaults" && argc == 2) return printDefaults();
  if (verb == "parameters" && argc == 4) return printParameters(argv[2], argv[3]);
  throw UsageError("usage: orvane_mask_probe defaults | parameters MODEL BLOCK");
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "orvane_mask_probe: " << e.what() << "\n";
    return 2;
  }
}
