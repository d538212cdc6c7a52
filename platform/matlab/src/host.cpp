// The MATLAB process of the emulated host: MATLAB's thread, the call stack with its boundaries,
// the function table (built-ins, then MEX modules loaded from the MEX folder), `clear` with the
// modules' exit functions, and the command window.
#include <cxxabi.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>

#include "host_internal.h"
#include "module_loader.h"
#include "orvane/duplicate_descriptor.h"

namespace orvane::host::detail {
namespace {

std::thread::id &matlabThread() {
  static std::thread::id id;
  return id;
}

// The operating system's parts: descriptors and the exit-time hook (the module loader is in
// module_loader.cpp).
#if defined(_WIN32)
long writeSome(int fd, const char *data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

void closeDescriptor(int fd) { _close(fd); }

#else
long writeSome(int fd, const char *data, size_t size) { return ::write(fd, data, size); }

void closeDescriptor(int fd) { ::close(fd); }
#endif

void atProcessExit();

// MATLAB runs the exit functions at exit while every module and thread is still alive. On
// Windows a DLL's own atexit list runs only when the DLL is detached, after the modules loaded
// later were detached (their static objects destroyed) and the other threads ended; msvcrt's
// process-wide list runs in exit() before all that, as the list does on other systems.
void registerAtProcessExit() {
#if defined(_WIN32)
  using OnExit = _onexit_t(__cdecl *)(_onexit_t);
  static OnExit processOnExit = reinterpret_cast<OnExit>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "_onexit")));
  if (processOnExit != nullptr) {
    processOnExit([]() -> int {
      atProcessExit();
      return 0;
    });
    return;
  }
#endif
  std::atexit(atProcessExit);
}

void writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    long n = writeSome(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

State *createState() {
  auto *s = new State;
  matlabThread() = std::this_thread::get_id();
  s->diagnosticFd = orvane::duplicateAboveStandard(2);
  registerAtProcessExit();
  return s;
}

// MATLAB's thread is the one that loads the host, which is the process's main thread for every
// program of this project (the library is linked, not opened later).
struct Initialiser {
  Initialiser() {
    state();
    registerHostBuiltins();
  }
} initialiser;

bool validFunctionName(const std::string &name) {
  if (name.empty() || name.size() > 63 || !std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

MatlabError undefinedFunction(const std::string &name) {
  Frame *f = currentFrame();
  return {"Undefined function or variable '" + name + "'.", "MATLAB:UndefinedFunction",
          f != nullptr ? f->name : ""};
}

Module *findModule(const std::string &name) {
  auto &modules = state().modules;
  auto it = modules.find(name);
  return it == modules.end() ? nullptr : it->second.get();
}

Module *load(const std::string &name, MatlabError *error) {
  if (Module *m = findModule(name)) return m;
  State &s = state();
  if (!validFunctionName(name) || s.mexFolder.empty()) {
    *error = undefinedFunction(name);
    return nullptr;
  }
  std::string path = s.mexFolder + "/" + name + "." + mexext();
  if (!isRegularFile(path)) {
    *error = undefinedFunction(name);
    return nullptr;
  }
  Frame *f = currentFrame();
  std::string origin = f != nullptr ? f->name : "";
  std::string why;
  void *handle = openModule(path, &why);
  if (handle == nullptr) {
    *error = {"Invalid MEX-file '" + path + "': " + why, "MATLAB:invalidMEXFile", origin};
    return nullptr;
  }
  auto entry = reinterpret_cast<MexFunctionPtr>(moduleSymbol(handle, "mexFunction"));
  if (entry == nullptr) {
    closeModule(handle);
    *error = {"Invalid MEX-file '" + path + "': Gateway function is missing.",
              "MATLAB:invalidMEXFile", origin};
    return nullptr;
  }
  auto m = std::make_unique<Module>();
  m->name = name;
  m->path = path;
  m->handle = handle;
  m->entry = entry;
  m->loadOrder = ++s.loadCounter;
  Module *result = m.get();
  s.modules[name] = std::move(m);
  // Registered again after every load, so that at process exit the exit functions run before
  // the static destructors the module registered while it loaded.
  registerAtProcessExit();
  return result;
}

// Runs the exit function of m (once) at a boundary of its own; whatever it raises or throws is
// reported in the command window and goes no further.
void runExitFunction(Module *m) {
  void (*fn)() = m->exitFn;
  if (fn == nullptr) return;
  m->exitFn = nullptr;
  try {
    runAtBoundary({m->name, m}, [fn] { fn(); });
  } catch (const MatlabError &e) {
    appendToCommandWindow(errorDisplay(e));
  }
}

std::vector<Module *> modulesNewestFirst() {
  std::vector<Module *> list;
  for (auto &entry : state().modules) list.push_back(entry.second.get());
  std::sort(list.begin(), list.end(),
            [](const Module *a, const Module *b) { return a->loadOrder > b->loadOrder; });
  return list;
}

// MATLAB runs the exit functions of the loaded MEX files when it quits (locked ones too: the lock
// only keeps `clear` away). Modules stay mapped; the process is ending.
void atProcessExit() {
  State &s = state();
  s.exiting = true;
  for (Module *m : modulesNewestFirst())
    if (m->running == 0) runExitFunction(m);
}

std::string unexpectedException(const std::exception &e) {
  return std::string("Unexpected Standard exception from MEX file.\nWhat() is:") + e.what() +
         "\n..";
}

}  // namespace

State &state() {
  static State *s = createState();  // never destroyed: exit handlers and late destructors use it
  return *s;
}

void checkThread(const char *function) {
  if (std::this_thread::get_id() == matlabThread() || state().exiting) return;
  defect(std::string(function) +
         " called from a thread other than MATLAB's thread (the MEX API is not thread safe)");
}

void defect(const std::string &text) {
  std::string line = "orvane MATLAB host: " + text + "\n";
  int fd = state().diagnosticFd;
  if (fd >= 0) writeAll(fd, line.data(), line.size());
  std::abort();
}

Frame *currentFrame() {
  auto &frames = state().frames;
  return frames.empty() ? nullptr : frames.back().get();
}

void raise(const std::string &message, const std::string &identifier) {
  Frame *f = currentFrame();
  if (f == nullptr)
    defect(
        "a MATLAB error was raised outside any MEX call (run the code through call(), invoke() "
        "or runAsFunction()): " +
        message);
  state().lastError = message;
  errorEndsCall(f);
  throw MatlabError{message, identifier, f->name};
}

void appendToCommandWindow(const std::string &text) {
  State &s = state();
  s.transcript += text;
  if (s.echoFd >= 0) writeAll(s.echoFd, text.data(), text.size());
  if (s.listener && !s.inListener && !s.exiting) {
    auto listener = s.listener;
    s.inListener = true;
    try {
      listener(text);
    } catch (...) {
      s.inListener = false;
      throw;
    }
    s.inListener = false;
  }
}

std::string errorDisplay(const MatlabError &error) {
  if (error.origin.empty()) return error.message + "\n";
  return "Error using " + error.origin + "\n" + error.message + "\n";
}

mxArray *duplicateInto(const mxArray *a, Frame *destination) {
  mxArray *copy = duplicate(a);
  adoptTemporary(copy, destination);
  return copy;
}

namespace {

// Closes the innermost frame: arguments given back, leftovers freed (and counted after a normal
// return: a leak of the function; after an error it is MATLAB's documented cleanup).
void endFrame(Frame *frame, Module *module, const std::vector<mxArray *> &borrowed, bool ok) {
  State &s = state();
  for (mxArray *a : borrowed) --a->borrowed;
  if (module != nullptr) --module->running;
  std::vector<mxArray *> rest(frame->temporaries.begin(), frame->temporaries.end());
  if (ok) s.leaked += rest.size();
  const std::string how =
      ok ? "freed by MATLAB when the call to " + frame->name + " ended"
         : "freed by MATLAB after the error that ended the call to " + frame->name;
  for (mxArray *a : rest) destroyTree(a, how);
  for (void *p : frame->memory) {
    s.allocations.erase(p);
    std::free(p);
  }
  s.frames.pop_back();
}

}  // namespace

void runAtBoundary(const Boundary &call, const std::function<void()> &body) {
  State &s = state();
  if (static_cast<int>(s.frames.size()) >= kRecursionLimit) {
    Frame *f = currentFrame();
    throw MatlabError{"Maximum recursion limit of " + std::to_string(kRecursionLimit) + " reached.",
                      "MATLAB:recursionLimit", f != nullptr ? f->name : ""};
  }
  s.frames.push_back(std::make_unique<Frame>());
  Frame *frame = s.frames.back().get();
  frame->name = call.name;
  frame->module = call.module;
  frame->builtin = call.builtin;
  if (call.module != nullptr) ++call.module->running;
  std::vector<mxArray *> borrowed;
  for (int i = 0; i < call.nrhs && call.prhs != nullptr; ++i) {
    auto *a = const_cast<mxArray *>(call.prhs[i]);
    if (isLive(a)) {
      ++a->borrowed;
      borrowed.push_back(a);
    }
  }

  bool ok = true;
  MatlabError error;
  try {
    body();
  } catch (const MatlabError &e) {
    ok = false;
    error = e;
  } catch (abi::__forced_unwind &) {
    endFrame(frame, call.module, borrowed, false);
    throw;  // thread cancellation must go on; it is not a MATLAB error
  } catch (const std::exception &e) {
    ok = false;
    error = {unexpectedException(e), "", call.name};
  } catch (...) {
    ok = false;
    error = {"Unexpected unknown exception from MEX file..", "", call.name};
  }

  if (ok && call.checkOutputs) {
    for (int k = 0; k < call.nlhs; ++k) {
      if (call.plhs[k] == nullptr) {
        ok = false;
        error = {"One or more output arguments not assigned during call to \"" + call.name + "\".",
                 "MATLAB:unassignedOutputs", call.name};
        break;
      }
    }
  }
  if (ok) {
    for (int k = 0; k < call.nout; ++k) {
      mxArray *a = call.plhs[k];
      if (a == nullptr) continue;
      if (!isLive(a)) {
        // invoke() hands over the caller's own plhs, which may hold anything it did not set.
        if (!call.checkOutputs) continue;
        ok = false;
        error = {"Output argument " + std::to_string(k + 1) + " of \"" + call.name +
                     "\" is not a valid array (destroyed already?).",
                 "MATLAB:invalidOutput", call.name};
        break;
      }
      if (a->frame == frame && a->parent == nullptr) {
        adoptTemporary(a, call.destination);
      } else {
        // Not the function's own array (an argument, a cell element, an output already handed
        // over): the caller gets a copy, as MATLAB hands out a shared copy.
        call.plhs[k] = duplicateInto(a, call.destination);
      }
    }
  }
  if (!ok) {
    for (int k = 0; k < call.nout; ++k)
      if (call.plhs[k] != nullptr &&
          (frame->temporaries.count(call.plhs[k]) || !isLive(call.plhs[k])))
        call.plhs[k] = nullptr;
  }

  endFrame(frame, call.module, borrowed, ok);
  if (!ok) {
    s.lastError = error.message;
    throw error;
  }
}

void callFunction(const std::string &name, int nlhs, mxArray *plhs[], int nrhs,
                  const mxArray *prhs[], Frame *destination) {
  State &s = state();
  Boundary call{name};
  call.nrhs = nrhs;
  call.prhs = prhs;
  call.nlhs = nlhs;
  call.plhs = plhs;
  call.nout = nlhs > 0 ? nlhs : 1;
  call.destination = destination;
  call.checkOutputs = true;
  auto builtin = s.builtins.find(name);
  if (builtin != s.builtins.end()) {
    Builtin fn = builtin->second;  // a copy: the table may change during the call
    call.builtin = true;
    runAtBoundary(call, [&] { fn(nlhs, plhs, nrhs, prhs); });
    return;
  }
  MatlabError error;
  call.module = load(name, &error);
  if (call.module == nullptr) {
    s.lastError = error.message;
    throw error;
  }
  MexFunctionPtr entry = call.module->entry;
  runAtBoundary(call, [&] { entry(nlhs, plhs, nrhs, prhs); });
}

}  // namespace orvane::host::detail

namespace orvane::host {

using namespace detail;

void setMexFolder(const std::string &folder) {
  checkThread("setMexFolder");
  state().mexFolder = folder;
}

std::string mexFolder() {
  checkThread("mexFolder");
  return state().mexFolder;
}

std::string mexext() {
#if defined(_WIN32)
#if defined(_WIN64)
  return "mexw64";
#else
  return "mexw32";
#endif
#elif defined(__APPLE__)
#if defined(__aarch64__)
  return "mexmaca64";
#else
  return "mexmaci64";
#endif
#else
  return "mexa64";
#endif
}

void registerBuiltin(const std::string &name, Builtin fn) {
  checkThread("registerBuiltin");
  if (!fn) {
    state().builtins.erase(name);
    return;
  }
  state().builtins[name] = std::move(fn);
}

void unregisterBuiltin(const std::string &name) {
  checkThread("unregisterBuiltin");
  state().builtins.erase(name);
}

bool isBuiltin(const std::string &name) {
  checkThread("isBuiltin");
  return state().builtins.count(name) != 0;
}

namespace {

// Checks the arguments of a call from outside; returns false with a MATLAB error otherwise.
bool checkArguments(const char *what, int nlhs, size_t nrhs, const mxArray *const *prhs,
                    MatlabError *error) {
  Frame *f = currentFrame();
  std::string origin = f != nullptr ? f->name : "";
  if (nlhs < 0) {
    *error = {std::string(what) + ": the number of outputs must not be negative.",
              "MATLAB:badArgument", origin};
    return false;
  }
  for (size_t i = 0; i < nrhs; ++i) {
    if (!isLive(prhs[i])) {
      *error = {
          std::string(what) + ": input argument " + std::to_string(i + 1) +
              (prhs[i] == nullptr ? " is NULL." : " is not a valid array (destroyed already?)."),
          "MATLAB:badArgument", origin};
      return false;
    }
  }
  return true;
}

CallResult failure(const MatlabError &e) {
  CallResult r;
  r.ok = false;
  r.error = e.message;
  r.errorIdentifier = e.identifier;
  return r;
}

}  // namespace

CallResult call(const std::string &name, int nlhs, const std::vector<const mxArray *> &args) {
  checkThread("call");
  State &s = state();
  bool topLevel = s.frames.empty();
  MatlabError error;
  std::vector<mxArray *> out(static_cast<size_t>(std::max(nlhs, 1)), nullptr);
  try {
    if (!checkArguments("call", nlhs, args.size(), args.data(), &error)) throw error;
    callFunction(name, nlhs, out.data(), static_cast<int>(args.size()),
                 const_cast<const mxArray **>(args.data()), nullptr);
  } catch (const MatlabError &e) {
    s.lastError = e.message;
    if (topLevel) appendToCommandWindow(errorDisplay(e));
    return failure(e);
  }
  CallResult r;
  size_t count = nlhs > 0 ? static_cast<size_t>(nlhs) : (out[0] != nullptr ? 1 : 0);
  for (size_t k = 0; k < count; ++k) r.outputs.emplace_back(out[k]);
  return r;
}

CallResult invoke(const std::string &moduleName, MexFunctionPtr fn, int nlhs, mxArray *plhs[],
                  int nrhs, const mxArray *prhs[]) {
  checkThread("invoke");
  if (fn == nullptr) return failure({"invoke: no entry point for '" + moduleName + "'.", "", ""});
  Boundary call{moduleName, findModule(moduleName)};
  call.nrhs = nrhs;
  call.prhs = prhs;
  call.nlhs = nlhs;
  call.plhs = plhs;
  call.nout = (nlhs >= 0 && plhs != nullptr) ? std::max(nlhs, 1) : 0;
  try {
    runAtBoundary(call, [&] { fn(nlhs, plhs, nrhs, prhs); });
  } catch (const MatlabError &e) {
    return failure(e);
  }
  return CallResult{};
}

CallResult runAsFunction(const std::string &name, const std::function<void()> &body) {
  checkThread("runAsFunction");
  try {
    runAtBoundary({name, findModule(name)}, body);
  } catch (const MatlabError &e) {
    return failure(e);
  }
  return CallResult{};
}

MexFunctionPtr loadModule(const std::string &name, std::string *error) {
  checkThread("loadModule");
  MatlabError e;
  Module *m = load(name, &e);
  if (m == nullptr) {
    if (error != nullptr) *error = e.message;
    return nullptr;
  }
  return m->entry;
}

bool isLoaded(const std::string &name) {
  checkThread("isLoaded");
  return findModule(name) != nullptr;
}

std::vector<std::string> loadedModules() {
  checkThread("loadedModules");
  std::vector<std::string> names;
  for (Module *m : modulesNewestFirst()) names.push_back(m->name);
  std::reverse(names.begin(), names.end());
  return names;
}

std::string modulePath(const std::string &name) {
  checkThread("modulePath");
  Module *m = findModule(name);
  return m != nullptr ? m->path : "";
}

bool clear(const std::string &name) {
  checkThread("clear");
  Module *m = findModule(name);
  // A running or locked MEX file stays; MATLAB's clear leaves it in memory as well.
  if (m == nullptr || m->running > 0 || m->lockCount > 0) return false;
  runExitFunction(m);
  if (m->running > 0 || m->lockCount > 0) return false;  // the exit function locked it again
  closeModule(m->handle);
  state().modules.erase(name);
  return true;
}

void clearAll() {
  checkThread("clearAll");
  for (const std::string &name : [] {
         std::vector<std::string> names;
         for (Module *m : modulesNewestFirst()) names.push_back(m->name);
         return names;
       }())
    clear(name);
}

std::string transcript() {
  checkThread("transcript");
  return state().transcript;
}

void clearTranscript() {
  checkThread("clearTranscript");
  state().transcript.clear();
}

size_t transcriptSize() {
  checkThread("transcriptSize");
  return state().transcript.size();
}

std::string transcriptSince(size_t mark) {
  checkThread("transcriptSince");
  const std::string &t = state().transcript;
  return mark >= t.size() ? std::string() : t.substr(mark);
}

void setEcho(int fd) {
  checkThread("setEcho");
  State &s = state();
  if (s.echoFd >= 0) closeDescriptor(s.echoFd);
  // At least 3, so that the duplicate never occupies a standard descriptor a redirection replaces.
  s.echoFd = fd >= 0 ? orvane::duplicateAboveStandard(fd) : -1;
}

void setTranscriptListener(std::function<void(const std::string &)> listener) {
  checkThread("setTranscriptListener");
  state().listener = std::move(listener);
}

uint64_t maxAllocation() { return kMaxAllocation; }

size_t liveArrays() {
  checkThread("liveArrays");
  return state().live.size();
}

size_t leakedTemporaries() {
  checkThread("leakedTemporaries");
  return state().leaked;
}

namespace {
bool isException(const mxArray *a) {
  return isLive(a) && a->classId == mxOBJECT_CLASS && a->objectClass == "MException";
}
}  // namespace

std::string exceptionMessage(const mxArray *exception) {
  checkThread("exceptionMessage");
  return isException(exception) ? exception->message : "";
}

std::string exceptionIdentifier(const mxArray *exception) {
  checkThread("exceptionIdentifier");
  return isException(exception) ? exception->identifier : "";
}

mxArray *createFunctionHandle(const std::string &target) {
  checkThread("createFunctionHandle");
  mxArray *a = newArray(mxFUNCTION_CLASS, {1, 1}, false);
  if (a != nullptr) a->objectClass = target;
  return a;
}

void setTrapCalleeErrors(bool on) {
  checkThread("setTrapCalleeErrors");
  state().trapCalleeErrors = on;
}

bool trapCalleeErrors() {
  checkThread("trapCalleeErrors");
  return state().trapCalleeErrors;
}

std::string lastError() {
  checkThread("lastError");
  return state().lastError;
}

}  // namespace orvane::host
