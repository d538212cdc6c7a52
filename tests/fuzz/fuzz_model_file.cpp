// Fuzzes the model file reader of orvane-sim and model update and a short run through the real
// MEX modules: the input is a model file's text. Reading may only fail with a FileError (anything
// else would be orvane-sim's exit 3); update and run may fail only with their outcome, never by an
// exception. What would only make a run long or large without being wrong is held within bounds
// here: at most two steps, virtual time, a few emitters, modest frame and USB buffer sizes, and
// sinks write into the harness's own folder (under a name of the same kind: .mat, .cfile, other).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "model_file.h"
#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/text.h"
#include "orvane/usrp_sim.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
using orvane::endsWith;
using orvane::fuzz::fail;

// Whether every number str2num finds in `text` is within `limit` in size (texts that are no
// number pass: the block refuses them itself).
bool withinLimit(const std::string &text, double limit) {
  host::ArrayPtr argument(mxCreateString(text.c_str()));
  host::CallResult r = host::call("str2num", 1, {argument.get()});
  if (!r.ok || r.outputs.empty() || !mxIsDouble(r.outputs[0].get())) return true;
  const mxArray *value = r.outputs[0].get();
  const double *re = mxGetPr(value);
  for (size_t k = 0; k < mxGetNumberOfElements(value); ++k)
    if (std::fabs(re[k]) > limit) return false;
  return true;
}

// Holds the model within the bounds above; false when the input asks for more than they allow.
bool bound(orvane::sim::ModelFile &file) {
  file.steps = std::min<int64_t>(file.steps, 2);
  file.radios.realtime = false;
  if (file.radios.air.emitters.size() > 8) file.radios.air.emitters.resize(8);
  if (file.radios.radios.size() > 4) file.radios.radios.resize(4);
  for (sl::Block &block : file.model->blocks()) {
    if (block.type == "sfunction") {
      // Only the deliverables; other names reach the host's built-ins (clear would unload the
      // modules under the fuzzer) and orvane_console would take the fuzzer's output over.
      const std::string &name = block.dialog["FunctionName"];
      if (name != "orvane_rx" && name != "orvane_tx" && name != "orvane_setup") return false;
    }
    if (block.type == "sink") {
      // Into the harness's folder, under a name of the same kind.
      std::string &target = block.dialog["file"];
      if (!target.empty())
        target = orvane::fuzz::workFolder() + "/" +
                 (endsWith(target, ".mat")     ? "sink.mat"
                  : endsWith(target, ".cfile") ? "sink.cfile"
                                               : "sink.txt");
    }
    for (const auto &[field, limit] : {std::pair<const char *, double>{"vector_length", 65536},
                                       {"usb_block_size", 1 << 20},
                                       {"usb_nblocks", 1024}}) {
      auto it = block.dialog.find(field);
      if (it != block.dialog.end() && !withinLimit(it->second, limit)) return false;
    }
    // A parameter list: each item at the outer level (quoted texts are no numbers and pass).
    auto list = block.dialog.find("Parameters");
    if (list != block.dialog.end()) {
      int depth = 0;
      std::string item;
      for (char c : list->second + ",") {
        depth += (c == '[' || c == '(') ? 1 : (c == ']' || c == ')') ? -1 : 0;
        if (c != ',' || depth > 0) {
          item += c;
        } else {
          if (!withinLimit(item, 65536)) return false;
          item.clear();
        }
      }
    }
  }
  return true;
}

void updateAndRun(orvane::sim::ModelFile &file) {
  orvane::usrp_sim::configure(file.radios);
  sl::openModel(file.model);
  {
    sl::Engine engine(file.model);
    const sl::Outcome update = engine.update();
    if (!update.ok && update.error.empty()) fail("a failed update without a message");
    if (update.ok) {
      const sl::Outcome run = engine.run(file.steps);
      if (!run.ok && run.error.empty()) fail("a failed run without a message");
    }
  }
  sl::setCurrentBlock("");
  sl::closeModel(file.model->name());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvane::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = orvane::fuzz::text(data, size);
  try {
    orvane::sim::ModelFile file = orvane::sim::loadModelText("fuzz.yaml", text);
    if (bound(file)) updateAndRun(file);
  } catch (const orvane::sim::FileError &) {
    // the reader's own refusal, as orvane-sim reports it with exit 2
  } catch (const std::exception &e) {
    fail(std::string("an exception that orvane-sim reports as an internal error: ") + e.what());
  }
  orvane::fuzz::checkClean("model file");
  return 0;
}
