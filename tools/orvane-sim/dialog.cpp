// `dialog MODEL BLOCK SUBFUNCTION [ARG]`: a dialog sub-function of orvane_setup called as the
// block's dialog would, and what it wrote.
#include <memory>
#include <vector>

#include "format.h"
#include "orvane/matlab_host.h"
#include "verbs.h"

namespace orvane::sim {

namespace {

namespace sl = orvane::simulink;

// set_param calls as the dialog function made them: object, then name/value pairs.
struct DialogWrite {
  std::string object, field, value;
};

std::string textOf(const mxArray *a) {
  if (a == nullptr || !mxIsChar(a)) return describeArray(a);
  char *chars = mxArrayToString(a);
  std::string text = chars != nullptr ? chars : "";
  mxFree(chars);
  return text;
}

// Watches set_param for the duration of a dialog call, so that the fields can be shown in the
// order written. The emulated Simulink has no observer for its commands, so the watcher stands in
// for set_param and hands each call on to Simulink's own command, which openModel registers.
class SetParamWatch {
 public:
  explicit SetParamWatch(std::shared_ptr<sl::Model> model) : model_(std::move(model)) { install(); }
  ~SetParamWatch() { sl::openModel(model_); }  // Simulink's own set_param again
  SetParamWatch(const SetParamWatch &) = delete;
  SetParamWatch &operator=(const SetParamWatch &) = delete;
  const std::vector<DialogWrite> &writes() const { return writes_; }

 private:
  void install() {
    host::registerBuiltin("set_param",
                          [this](int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
                            forward(nlhs, plhs, nrhs, prhs);
                          });
  }
  void forward(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    if (forwarding_) mexErrMsgTxt("orvane-sim: Simulink's set_param could not be reached.\n");
    struct Reinstall {
      SetParamWatch *watch;
      ~Reinstall() {
        watch->forwarding_ = false;
        watch->install();
      }
    } reinstall{this};
    forwarding_ = true;
    sl::openModel(model_);  // puts Simulink's commands back in the function table
    mexCallMATLAB(nlhs, plhs, nrhs, const_cast<mxArray **>(prhs), "set_param");
    // Only a call that succeeded has written anything.
    for (int i = 1; i + 1 < nrhs; i += 2)
      writes_.push_back({textOf(prhs[0]), textOf(prhs[i]), textOf(prhs[i + 1])});
  }

  std::shared_ptr<sl::Model> model_;
  std::vector<DialogWrite> writes_;
  bool forwarding_ = false;
};

}  // namespace

// Runs a dialog sub-function as the block's dialog would and prints what it wrote.
int runDialog(const Terminal &term, const Options &options, const ModelFile &file) {
  const sl::Block *block = file.model->findBlock(options.block);
  if (block == nullptr) {
    std::string names;
    for (const sl::Block &b : file.model->blocks()) names += (names.empty() ? "" : ", ") + b.name;
    throw UsageError("no block '" + options.block + "' in " + file.path + " (blocks: " + names +
                     ")");
  }
  const std::string path = file.model->name() + "/" + block->name;
  const bool getParam = options.subFunction == "GetParam";

  host::ArrayPtr name(mxCreateString(options.subFunction.c_str()));
  host::ArrayPtr argument;
  std::vector<const mxArray *> args{name.get()};
  if (options.argument) {
    argument.reset(mxCreateString(options.argument->c_str()));
    args.push_back(argument.get());
  }
  std::vector<DialogWrite> writes;
  host::CallResult result;
  {
    SetParamWatch watch(file.model);
    sl::setCurrentBlock(path);
    result = host::call("orvane_setup", getParam ? 1 : 0, args);
    sl::setCurrentBlock("");
    writes = watch.writes();
  }
  flushConsole();
  if (!result.ok) return reportModelFailure(term, result.error);

  if (getParam) {
    term.out(describeArray(result.outputs.empty() ? nullptr : result.outputs[0].get()) + "\n");
    return 0;
  }
  for (const DialogWrite &w : writes) {
    const sl::Block *target = file.model->findBlock(w.object);
    std::string where = target == block ? "" : w.object + " ";
    term.out(where + w.field + ": " + jsonString(w.value) + "\n");
  }
  return 0;
}

}  // namespace orvane::sim
