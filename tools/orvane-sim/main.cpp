// orvane-sim: runs a model file headless on the emulated MATLAB host and Simulink, with simulated
// USRP1 radios (or, built against libusrp, the radios it finds). One top-level handler turns every
// failure into a message and an exit status: 0 success, 1 the model failed, 2 a bad command line or
// model file, 3 an internal error.
// The verbs are in files of their own (verbs.h).
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "model_file.h"
#include "orvane/matlab_host.h"
#include "orvane/recording_files.h"
#include "orvane/simulink.h"
#include "radios.h"
#include "recording_reader.h"
#include "terminal.h"
#include "tx_record.h"
#include "verbs.h"

#ifndef ORVANE_DEFAULT_MEX_DIR
#define ORVANE_DEFAULT_MEX_DIR ""
#endif

namespace orvane::sim {
namespace {

namespace sl = orvane::simulink;

// The folder this program was started from, with a separator at its end; empty when the system
// does not say.
std::string programFolder() {
#if defined(_WIN32)
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string folder(program, length);
  folder.erase(folder.find_last_of("\\/") + 1);
  return folder;
#else
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.has_parent_path()) return {};
  return program.parent_path().string() + "/";
#endif
}

bool isFolder(const std::string &path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::string mexFolder(const Options &options) {
  if (!options.mexDir.empty()) return options.mexDir;
  if (const char *env = std::getenv("ORVANE_MEX_DIR"); env != nullptr && *env != '\0') return env;
  const std::string folder = programFolder();
  std::error_code error;
  // Installed in the toolbox folder (the binary archives): bin/ beside mex/ and library/.
  if (!folder.empty() && isFolder(folder + "../mex") &&
      std::filesystem::exists(folder + "../library/orvane_lib.yaml", error))
    return folder + "../mex";
#if defined(_WIN32)
  // A cross-built program runs where the build machine's paths mean nothing (under Wine, a path
  // without a drive names a folder on the current one): the build's modules are found from the
  // program's own folder, bin\ beside toolbox\mex.
  if (!folder.empty()) {
    const std::string relative = folder + "..\\toolbox\\mex";
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(relative.c_str(), MAX_PATH, full, nullptr);
    if (n > 0 && n < MAX_PATH) return std::string(full, n);
  }
#endif
  return ORVANE_DEFAULT_MEX_DIR;
}

// Installed beside the toolbox, PLplot's drivers and data lie in lib/plplot/drivers and
// share/plplot beside bin/, not where the build machine's PLplot has them; the environment, where
// it names them, wins.
void usePlplotBesideProgram() {
#if !defined(_WIN32)
  const std::string folder = programFolder();
  if (folder.empty()) return;
  const std::string drivers = folder + "../lib/plplot/drivers";
  const std::string data = folder + "../share/plplot";
  if (isFolder(drivers)) setenv("PLPLOT_DRV_DIR", drivers.c_str(), 0);
  if (isFolder(data)) setenv("PLPLOT_LIB", data.c_str(), 0);
#endif
}

int runVerb(const Terminal &term, const Options &options) {
  if (options.verb == Verb::Plot) {
    usePlplotBesideProgram();
    return plotRecording(term, options);
  }
  host::setMexFolder(mexFolder(options));
  ModelFile file = loadModelFile(options.modelPath);
  useRadios(file.radios);
  sl::openModel(file.model);
  struct Closer {
    std::string name;
    ~Closer() { sl::closeModel(name); }
  } closer{file.model->name()};

  switch (options.verb) {
    case Verb::Update:
      return updateModel(term, file);
    case Verb::Run:
      return runModel(term, options, file);
    case Verb::Dialog:
      return runDialog(term, options, file);
    case Verb::Plot:
    case Verb::Help:
      break;
  }
  return 0;
}

}  // namespace
}  // namespace orvane::sim

int main(int argc, char **argv) {
  using namespace orvane::sim;
  // Our own descriptors first, and the command window's echo on a duplicate of fd 1, before any
  // MEX module can redirect fd 1 and 2 into the command window.
  Terminal term;
  orvane::host::setEcho(1);

  int status = 0;
  try {
    Options options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (options.verb == Verb::Help) {
      term.out(usageText());
    } else {
      status = runVerb(term, options);
    }
  } catch (const UsageError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\nTry 'orvane-sim --help'.\n");
    status = kExitBadInput;
  } catch (const FileError &e) {
    term.err(std::string(e.what()) + "\n");
    status = kExitBadInput;
  } catch (const OutputError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\n");
    status = kExitBadInput;
  } catch (const orvane::recording::WriteError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\n");
    status = kExitBadInput;
  } catch (const ReadError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\n");
    status = kExitBadInput;
  } catch (const std::exception &e) {
    term.err(std::string("orvane-sim: internal error: ") + e.what() + "\n");
    status = kExitInternal;
  }
  // Unloading runs every module's exit function (the console redirection hands fd 1 and 2 back).
  orvane::host::clearAll();
  orvane::host::setEcho(-1);
  return status;
}
