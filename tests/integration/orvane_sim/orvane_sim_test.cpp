// orvane-sim as a user runs it: the built binary in a child process on the model files of
// tests/fixtures/models, with its standard output, standard error and exit status captured.
#include <gtest/gtest.h>
#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/simulink.h"

#if !defined(_WIN32)
extern char **environ;
#endif

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  bool hung = false;  // still running at the deadline, and killed
};

// Long enough for the slowest build to finish any case; only a run that waits or loops reaches it.
constexpr int kDeadlineSeconds = 120;

std::string fixture(const std::string &name) {
  return std::string(ORVANE_MODEL_FIXTURES) + "/" + name;
}

// The variables that would make the outcome depend on the caller's environment.
bool inheritedVariable(const std::string &var) {
  for (const char *name : {"ORVANE_MEX_DIR=", "ORVANE_USRP_CONFIG=", "USRP_PATH="}) {
    if (var.rfind(name, 0) == 0) return false;
  }
  return true;
}

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

void readAll(HANDLE pipe, std::string *sink) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
  CloseHandle(pipe);
}

// A console program's text-mode streams end lines in CR LF; the texts compared are the lines.
std::string lines(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Runs orvane-sim with `args` in `dir`, without the caller's variables that change the outcome.
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              int deadlineSeconds = kDeadlineSeconds) {
  std::string command = quoted(ORVANE_SIM_BINARY);
  for (const std::string &a : args) command += " " + quoted(a);
  std::string environment;
  if (char *block = GetEnvironmentStringsA()) {
    for (const char *e = block; *e != '\0'; e += std::strlen(e) + 1) {
      if (inheritedVariable(e)) environment.append(e).push_back('\0');
    }
    FreeEnvironmentStringsA(block);
  }
  environment.push_back('\0');

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  Result result;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return result;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0,
                                      &environment[0], dir.c_str(), &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start " << command << ": " << GetLastError();
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  std::thread watch([&] {
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadlineSeconds) * 1000) ==
        WAIT_TIMEOUT) {
      result.hung = true;
      TerminateProcess(process.hProcess, 255);
    }
  });
  std::thread errReader(readAll, errRead, &result.err);
  readAll(outRead, &result.out);
  errReader.join();
  watch.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  result.status = static_cast<int>(code);
  result.out = lines(result.out);
  result.err = lines(result.err);
  return result;
}
#else
// Starts orvane-sim with `args` in `dir`, without the caller's variables that change the
// outcome; `inChild` runs in the child before it starts (its descriptors, its limits). Then reads
// `outputs` (descriptor, where its text goes) until they close, or kills the child at the
// deadline; `watch` sees the output after every read. Returns the exit status or 128 + signal.
Result runChild(const std::vector<std::string> &args, const std::string &dir,
                const std::function<void()> &inChild,
                const std::vector<std::pair<int, std::string Result::*>> &outputs,
                int deadlineSeconds, const std::function<void(pid_t, const Result &)> &watch) {
  std::vector<std::string> argStore{ORVANE_SIM_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; ++e) {
    if (inheritedVariable(*e)) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  Result result;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    inChild();
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::vector<pollfd> fds;
  for (const auto &o : outputs) fds.push_back({o.first, POLLIN, 0});
  size_t open = fds.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
  while (open > 0) {
    if (watch) watch(pid, result);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (result.*outputs[i].second).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // a terminal whose other side is closed: EIO
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd &f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// Runs orvane-sim with its standard output and error on pipes; `addressSpace` bytes at most when
// not 0 (RLIMIT_AS).
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              int deadlineSeconds = kDeadlineSeconds, rlim_t addressSpace = 0) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  auto inChild = [&] {
    const rlimit limit{addressSpace, addressSpace};
    if (addressSpace != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
  };
  auto closeWriteEnds = [&](pid_t, const Result &) {
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    outPipe[1] = errPipe[1] = -1;
  };
  return runChild(args, dir, inChild, {{outPipe[0], &Result::out}, {errPipe[0], &Result::err}},
                  deadlineSeconds, closeWriteEnds);
}
#endif

class OrvaneSim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane_sim_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
    EXPECT_FALSE(error) << dir_ << ": " << error.message();
  }
  Result sim(const std::vector<std::string> &args) { return runSim(args, dir_); }
  std::string dir_;
};

// --- Command line ----------------------------------------------------------------------------

TEST_F(OrvaneSim, HelpPrintsUsageAndSucceeds) {
  Result r = sim({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("orvane-sim run MODEL.yaml [--steps N] [--record-tx FILE]"),
            std::string::npos);
  EXPECT_EQ(r.err, "");
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(OrvaneSim, BadArgumentsExitWithStatus2) {
  const std::string model = fixture("rx_demo.yaml");
  const UsageCase cases[] = {
      {{}, "no command given"},
      {{"simulate", model}, "unknown command 'simulate'"},
      {{"run"}, "run needs MODEL.yaml"},
      {{"run", model, "extra"}, "unexpected argument 'extra'"},
      {{"run", model, "--fast"}, "unknown option '--fast'"},
      {{"run", model, "--steps"}, "option '--steps' needs a value"},
      {{"run", model, "--steps", "-1"},
       "--steps needs a whole number of steps (0 or more), got '-1'"},
      {{"run", model, "--steps", "2x"},
       "--steps needs a whole number of steps (0 or more), got '2x'"},
      {{"update", model, "--steps", "2"}, "--steps applies to run only"},
      {{"dialog", model, "RX"}, "dialog needs MODEL.yaml BLOCK SUBFUNCTION [ARG]"},
      {{"run", model, "--record-tx", "out.wav"},
       "the transmit record file out.wav must end in .mat or .cfile"},
      {{"dialog", model, "Nope", "BoardInfo"}, "no block 'Nope' in " + model},
  };
  for (const UsageCase &c : cases) {
    Result r = sim(c.args);
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << r.err;
    EXPECT_NE(r.err.find("orvane-sim: " + c.message), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.out.find("orvane-sim:"), std::string::npos) << shown;
  }
}

// --- Model files -----------------------------------------------------------------------------

struct BadFileCase {
  std::string file;
  std::string where;  // ":LINE: KEY:" after the file name
  std::string message;
};

TEST_F(OrvaneSim, BadModelFilesNameFileLineAndKey) {
  const BadFileCase cases[] = {
      {"bad_syntax.yaml", ":4:", "syntax error"},
      {"bad_unknown_key.yaml", ":3: stpes:", "unknown key"},
      {"bad_block_type.yaml", ":4: blocks[1].type:", "unknown block type 'orvane_rxx'"},
      {"bad_missing_name.yaml", ":3: blocks[0].name:", "missing"},
      {"bad_duplicate_block.yaml", ":4: blocks[1].name:", "a block named 'RX' exists already"},
      {"bad_dialog_field.yaml",
       ":6: blocks[0].dialog.decimaton:", "unknown dialog field of an orvane_rx block"},
      {"bad_dialog_type.yaml",
       ":6: blocks[0].dialog.decimation:", "expected a text, a number or a list, found a mapping"},
      {"bad_steps_type.yaml", ":2: steps:", "expected a whole number (0 or more), found 'many'"},
      {"bad_blocks_type.yaml", ":3: blocks:", "expected a list of blocks, found a mapping"},
      {"bad_line_block.yaml", ":6: lines[0][1]:", "no block named 'Sinc' in the model"},
      {"bad_line_endpoint.yaml",
       ":6: lines[0][0]:", "expected BLOCK/PORT (ports count from 1), found 'RX'"},
      {"bad_line_port.yaml", ":7: lines[0][0]:", "block 'RX' has 1 output port, no port 2"},
      {"bad_mode.yaml", ":2: mode:", "expected normal or external, found 'accelerator'"},
  };
  for (const BadFileCase &c : cases) {
    const std::string path = fixture(c.file);
    Result r = sim({"update", path});
    EXPECT_EQ(r.status, 2) << c.file << ": " << r.err;
    EXPECT_EQ(r.err.rfind(path + c.where, 0), 0u) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
  }
}

TEST_F(OrvaneSim, MissingModelFileExitsWithStatus2) {
  Result r = sim({"run", "no_such_model.yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "no_such_model.yaml: cannot read the model file\n");
}

// --- Hostile model files ---------------------------------------------------------------------

std::string repeated(const std::string &text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Twelve levels of ten aliases to the level before: 10^12 scalars once written out.
std::string nestedAliases() {
  std::string value = "[&a0 [" + repeated("x, ", 9) + "x]";
  for (int level = 1; level <= 12; ++level)
    value += ", &a" + std::to_string(level) + " [" +
             repeated("*a" + std::to_string(level - 1) + ", ", 9) + "*a" +
             std::to_string(level - 1) + "]";
  return "model: m\nblocks:\n  - name: C\n    type: constant\n    value: " + value + "]\n";
}

struct HostileCase {
  std::string label;
  std::string text;   // the model file's text, written to label.yaml
  std::string path;   // or a path that is not one written here ("" for the file)
  std::string where;  // ":LINE: KEY:" after the path, "" when the message names no place
  std::string message;
};

// Whatever the file, orvane-sim ends with exit 2 and one line that names the file and what is
// wrong, never exit 3 (an internal error), a signal, a wait or minutes of work.
TEST_F(OrvaneSim, HostileModelFilesEndQuicklyWithExit2AndAMessage) {
  const std::string notRegular = "cannot read the model file: it is ";
  std::vector<HostileCase> cases = {
      {"directory", "", dir_, ":", notRegular + "a directory, not a regular file"},
      {"larger than a model file may be", "model: m\nblocks: []\n#" + std::string(1 << 20, 'x'), "",
       ":", "the model file is larger than 1048576 bytes, the most a model file may be"},
      {"3 MB unknown key", "model: m\nblocks: []\n? " + std::string(3000000, 'k') + "\n: 1\n", "",
       ":", "the model file is larger than 1048576 bytes"},
      {"nested aliases", nestedAliases(), "", ":5: blocks[0].value[",
       "the model grows beyond 1048576 bytes with its aliases written out, the most a model "
       "file may be"},
      {"aliases in a dialog matrix",
       "model: m\nblocks:\n  - name: C\n    type: constant\n    value: [&r [&s " +
           std::string(200, '1') + repeated(", *s", 99) + "]" + repeated(", *r", 99) + "]\n",
       "", ":5: blocks[0].value[", "with its aliases written out"},
      {"an alias inside its own anchor", "model: m\nblocks: &b [*b]\n", "", ":2: blocks[0][0][0]",
       "lists and mappings nested more than 100 levels deep, the most a model file may nest"},
      {"nested 150 levels",
       "model: m\nblocks: []\nair: " + std::string(150, '[') + std::string(150, ']') + "\n", "",
       ":3: air[0][0]", "nested more than 100 levels deep"},
      {"nested 600 levels",
       "model: m\nblocks: []\nair: " + std::string(600, '[') + std::string(600, ']') + "\n", "",
       ":3:", "nested more than 100 levels deep"},
      {"duplicate key inside a radio entry",
       "model: m\nblocks: []\nradios:\n  - {serial: a, rx: [Basic Rx, None], serial: b}\n", "",
       ":4: radios[0].serial:", "key given twice"},
      {"duplicate key inside an emitter",
       "model: m\nblocks: []\nair:\n  - frequency: 1e6\n    amplitude: 1\n    frequency: 2e6\n", "",
       ":6: air[0].frequency:", "key given twice"},
      {"a list as a key", "model: m\nblocks: []\nradios:\n  - {[serial]: a}\n", "",
       ":4: radios[0]:", "a key must be a plain name, found a list"},
      {"seed beyond 2^64-1", "model: m\nblocks: []\nseed: 99999999999999999999999\n", "",
       ":3: seed:",
       "expected a whole number from 0 to 18446744073709551615, found '99999999999999999999999'"},
      {"seed with a blank and a sign", "model: m\nblocks: []\nseed: \" -1\"\n", "",
       ":3: seed:", "expected a whole number from 0 to 18446744073709551615, found ' -1'"},
      {"steps with a sign", "model: m\nblocks: []\nsteps: \"+5\"\n", "",
       ":3: steps:", "expected a whole number (0 or more), found '+5'"},
      {"a list of lists that holds a number",
       "model: m\nblocks:\n  - {name: C, type: constant, value: [[1, 2], 3]}\n", "",
       ":3: blocks[0].value:", "expected a list in a list of lists, found a scalar"},
      {"a list of numbers that holds a list",
       "model: m\nblocks:\n  - {name: C, type: constant, value: [1, [2, 3]]}\n", "",
       ":3: blocks[0].value:", "expected a number in a list of numbers, found a list"},
      {"a second document", "model: m\nblocks: []\n---\nmodel: n\nblocks: []\n", "",
       ":3:", "a second YAML document (after '---'): a model file holds one"},
      {"an empty second document", "model: m\nblocks: []\n---\n", "",
       ":3:", "a second YAML document"},
      // yaml-cpp reads a lone ',' as an endless run of empty documents.
      {"a lone comma", ",", "", ":", "a model file is a mapping with the keys model and blocks"},
      {"commas before the model", ",\n,\nmodel: m\nblocks: []\n", "", ":",
       "a model file is a mapping with the keys model and blocks"},
  };
#if !defined(_WIN32)
  const std::string fifo = dir_ + "/fifo.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  cases.push_back({"FIFO", "", fifo, ":", notRegular + "a FIFO (named pipe), not a regular file"});
  cases.push_back({"device without end", "", "/dev/zero", ":",
                   notRegular + "a character device, not a regular file"});
  cases.push_back({"empty device", "", "/dev/null", ":",
                   notRegular + "a character device, not a regular file"});
#endif
#if defined(__linux__)
  // A regular file by its type whose reading fails.
  cases.push_back({"/proc/self/mem", "", "/proc/self/mem", ":",
                   "cannot read the model file: Input/output error"});
#endif
  for (const HostileCase &c : cases) {
    std::string path = c.path;
    if (path.empty()) {
      path = dir_ + "/" + c.label + ".yaml";
      std::ofstream(path, std::ios::binary) << c.text;
    }
    Result r = sim({"update", path});
    EXPECT_FALSE(r.hung) << c.label;
    EXPECT_EQ(r.status, 2) << c.label << ": " << r.err.substr(0, 500);
    EXPECT_EQ(r.err.rfind(path + c.where, 0), 0u) << c.label << ": " << r.err.substr(0, 500);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err.substr(0, 500);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.label << ": one line";
  }
}

// An unknown name of a million characters: the message stays a line (the name cut short) and
// the "did you mean" search compares only names of about its length.
TEST_F(OrvaneSim, AnOverlongUnknownNameGivesAShortMessage) {
  const std::string name(1000000, 'k');
  const struct {
    const char *label;
    std::string text, where, message;
  } cases[] = {
      {"key", "model: m\nblocks: []\n? " + name + "\n: 1\n", ":3: kkkk",
       "... (1000000 characters): unknown key (known: model, mode, steps"},
      {"dialog field",
       "model: m\nblocks:\n  - name: RX\n    type: orvane_rx\n    dialog:\n      ? " + name +
           "\n      : 1\n",
       ":6: blocks[0].dialog.kkkk",
       "... (1000000 characters): unknown dialog field of an orvane_rx block"},
      {"block type", "model: m\nblocks:\n  - {name: B, type: " + name + "}\n",
       ":3: blocks[0].type:", "unknown block type 'kkkk"},
  };
  for (const auto &c : cases) {
    const std::string path = dir_ + "/long.yaml";
    std::ofstream(path, std::ios::binary) << c.text;
    Result r = sim({"update", path});
    EXPECT_EQ(r.status, 2) << c.label;
    EXPECT_EQ(r.err.rfind(path + c.where, 0), 0u) << c.label << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 400u) << c.label;
  }
}

// --- Dialog values and memory ----------------------------------------------------------------

// [1;2;...;2000]*(1:2000)*[1;2;...;2000]*(1:2000): minutes of work for the emulated str2num.
std::string productOfLargeMatrices() {
  std::string column = "[";
  for (int k = 1; k <= 2000; ++k) column += (k > 1 ? ";" : "") + std::to_string(k);
  column += "]";
  return "(" + column + "*(1:2000))*(" + column + "*(1:2000))";
}

// A dialog value that would create more than str2num's element limit ends the update at once
// with a message naming the parameter and the block.
TEST_F(OrvaneSim, DialogValuesBeyondTheElementLimitAreOutOfMemory) {
  const std::string ranges = "[" + repeated("1:1e7 ", 19) + "1:1e7]";
  const struct {
    std::string block, error;
  } cases[] = {
      {"{name: RX, type: orvane_rx, dialog: {decimation: '" + productOfLargeMatrices() + "'}}",
       "Out of memory while evaluating the parameter 'decimation' of 'm/RX'.\n"},
      {"{name: TX, type: orvane_tx, dialog: {vector_length: '" + ranges + "'}}",
       "Out of memory while evaluating the parameter 'vector_length' of 'm/TX'.\n"},
      {"{name: C, type: constant, value: '" + ranges + "'}",
       "Out of memory while evaluating the parameter 'value' of 'm/C'.\n"},
      {"{name: F, type: step, steps: '1:1e15'}",
       "Out of memory while evaluating the parameter 'steps' of 'm/F'.\n"},
      {"{name: S, type: sfunction, dialog: {FunctionName: orvane_rx, Parameters: '0, " + ranges +
           "'}}",
       "Out of memory while evaluating the parameter 'Parameters' of 'm/S'.\n"},
  };
  for (const auto &c : cases) {
    const std::string path = dir_ + "/values.yaml";
    std::ofstream(path) << "model: m\nblocks:\n  - " << c.block << "\n";
    Result r = sim({"update", path});
    EXPECT_FALSE(r.hung) << c.error;
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_UNDER_ASAN 1
#endif
#endif

// Whichever allocation fails when the address space is short, the run ends with exit 1 and a
// message that names the block (the receiver's own for its buffer), never a bare std::bad_alloc,
// an internal error or a signal.
TEST_F(OrvaneSim, RunningOutOfMemoryNamesTheBlock) {
#if defined(_WIN32)
  GTEST_SKIP() << "no address space limit for a child process here";
#elif defined(ORVANE_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit left to test";
#else
  const std::string path = dir_ + "/large.yaml";
  std::ofstream(path) << "model: m\nblocks:\n"
                         "  - {name: RX, type: orvane_rx, dialog: {vector_length: 1e7}}\n"
                         "  - {name: Sink, type: sink}\n"
                         "lines: [[\"RX/1\", \"Sink/1\"]]\n";
  size_t outOfMemory = 0;
  for (rlim_t megabytes : {300, 400, 500, 600, 800, 1000, 1500}) {
    Result r = runSim({"run", path, "--steps", "3"}, dir_, kDeadlineSeconds, megabytes << 20);
    SCOPED_TRACE(std::to_string(megabytes) + " MB: " + r.err);
    EXPECT_FALSE(r.hung);
    EXPECT_TRUE(r.status == 0 || r.status == 1);
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos);
    if (r.status == 0) continue;
    const bool named = r.err.rfind("Out of memory while ", 0) == 0 &&
                       (r.err.find(" of 'm/RX'.\n") != std::string::npos ||
                        r.err.find(" 'm/Sink'.\n") != std::string::npos);
    EXPECT_TRUE(named ||
                r.err == "Could not allocate memory for the local buffer of the USRP 0.\n");
    outOfMemory += r.err.rfind("Out of memory while ", 0) == 0 ? 1 : 0;
  }
  EXPECT_GT(outOfMemory, 0u) << "no limit made the engine run out of memory";
#endif
}

// --- Model update ----------------------------------------------------------------------------

TEST_F(OrvaneSim, UpdatePrintsPortsAndSampleTimes) {
  Result r = sim({"update", fixture("rx_demo.yaml")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rx_demo/Setup\n"
                       "  sample time -1 (inherited), offset 0\n"
                       "  no ports\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rx_demo/RX\n"
                       "  sample time 0.001024, offset 0\n"
                       "  input 1: double, width 1, real, sample-based\n"
                       "  output 1: int16, width 1024, complex, frame-based\n"
                       "  output 2: double, width 1024, real, frame-based\n"
                       "  output 3: double, width 1024, real, frame-based\n"),
            std::string::npos)
      << r.out;
}

TEST_F(OrvaneSim, FailingModelExitsWithStatus1AndTheExactError) {
  Result update = sim({"update", fixture("fail_decimation.yaml")});
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err,
            "Parameter 'decimation' is out of range. Must be between 4 and 64000000.\n");
  Result run = sim({"run", fixture("fail_disabled.yaml")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "All subdevices are disabled.\n");
}

// --- Simulation ------------------------------------------------------------------------------

TEST_F(OrvaneSim, RunPrintsASummary) {
  Result r = sim({"run", fixture("rx_demo.yaml"), "--steps", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("orvane-sim: 3 steps, received 3072 samples per channel, sent 0 samples per "
                       "channel, 0 overruns, 0 underruns\n"),
            std::string::npos)
      << r.out;
  // The sink, relative to the folder orvane-sim ran in, holds every sample: float32 I and Q.
  EXPECT_EQ(fs::file_size(dir_ + "/rx.cfile"), 3072u * 2 * sizeof(float));
}

TEST_F(OrvaneSim, RecordTxWritesWhatTheRadioSent) {
  const std::string model = fixture("tx_ramp.yaml");
  Result mat = sim({"run", model, "--record-tx", "tx.mat"});
#ifdef ORVANE_NO_MATIO
  EXPECT_EQ(mat.status, 2);
  EXPECT_NE(mat.err.find("this build has no libmatio, so it writes no .mat files: record tx.mat "
                         "as a .cfile"),
            std::string::npos)
      << mat.err;
  EXPECT_FALSE(fs::exists(dir_ + "/tx.mat"));
#else
  ASSERT_EQ(mat.status, 0) << mat.err;
  EXPECT_NE(mat.out.find("orvane-sim: 2 steps, received 0 samples per channel, sent 2048 samples "
                         "per channel, 0 overruns, 0 underruns\n"),
            std::string::npos)
      << mat.out;
  mat_t *file = Mat_Open((dir_ + "/tx.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(file, nullptr);
  matvar_t *var = Mat_VarRead(file, "radio0_channel0");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->class_type, MAT_C_INT16);
  EXPECT_TRUE(var->isComplex);
  EXPECT_EQ(var->dims[0], 2048u);
  EXPECT_EQ(var->dims[1], 1u);
  auto *split = static_cast<mat_complex_split_t *>(var->data);
  const auto *re = static_cast<const int16_t *>(split->Re),
             *im = static_cast<const int16_t *>(split->Im);
  // The ramp runs on across frames: sample n is (n, -n).
  for (int n : {0, 1, 2, 1023, 1024, 2047}) {
    EXPECT_EQ(re[n], n);
    EXPECT_EQ(im[n], -n);
  }
  Mat_VarFree(var);
  EXPECT_EQ(Mat_VarRead(file, "radio0_channel1"), nullptr);  // nothing sent on side B
  Mat_Close(file);
#endif

  Result cfile = sim({"run", model, "--steps", "1", "--record-tx", "tx.cfile"});
  ASSERT_EQ(cfile.status, 0) << cfile.err;
  std::ifstream in(dir_ + "/tx.cfile", std::ios::binary);
  std::vector<float> iq(2 * 1024 + 1);
  in.read(reinterpret_cast<char *>(iq.data()),
          static_cast<std::streamsize>(iq.size() * sizeof(float)));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(2 * 1024 * sizeof(float)));
  EXPECT_EQ(iq[0], 0.0f);
  EXPECT_EQ(iq[2], 1.0f);
  EXPECT_EQ(iq[3], -1.0f);
  EXPECT_EQ(iq[2 * 1023 + 1], -1023.0f);
}

#ifndef ORVANE_NO_MATIO
// The loopback example as a user runs it: what the receiver wrote to loopback.mat is the tone the
// transmitter sent on the same radio, 10 kHz at 1 MS/s with an amplitude of 1000.
TEST_F(OrvaneSim, LoopbackExampleReceivesTheTransmittedTone) {
  Result r = sim({"run", std::string(ORVANE_EXAMPLES) + "/tx_loopback.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  mat_t *file = Mat_Open((dir_ + "/loopback.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(file, nullptr);
  matvar_t *var = Mat_VarRead(file, "Sink");
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(var->class_type, MAT_C_DOUBLE);
  ASSERT_TRUE(var->isComplex);
  ASSERT_EQ(var->dims[0], 20u * 1024);
  auto *split = static_cast<mat_complex_split_t *>(var->data);
  const auto *re = static_cast<const double *>(split->Re),
             *im = static_cast<const double *>(split->Im);
  // The receiver may hear the first frames before anything was sent: look at the last ten.
  const double kPi = 3.14159265358979323846;
  const double expectedStep = 2 * kPi * 10e3 / 1e6;
  for (size_t n = 10 * 1024; n + 1 < 20u * 1024; ++n) {
    const double amplitude = std::hypot(re[n], im[n]);
    ASSERT_NEAR(amplitude, 1000, 1.0) << "sample " << n;
    const double step =
        std::arg(std::complex<double>(re[n + 1], im[n + 1]) / std::complex<double>(re[n], im[n]));
    ASSERT_NEAR(step, expectedStep, 2e-3) << "sample " << n;
  }
  Mat_VarFree(var);
  Mat_Close(file);
}
#endif

// What the radio library writes on standard error during a run reaches the command window,
// which orvane-sim prints: the overrun markers of a receiver over the USB's rate.
TEST_F(OrvaneSim, OverrunMarkersOfTheRadioLibraryShowInTheCommandWindow) {
  Result r = sim({"run", fixture("rx_overrun.yaml")});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t summary = r.out.find("orvane-sim: 1000 steps");
  ASSERT_NE(summary, std::string::npos) << r.out;
  const std::string window = r.out.substr(0, summary);
  size_t markers = 0;
  for (size_t at = window.find("uO"); at != std::string::npos; at = window.find("uO", at + 2)) {
    ++markers;
  }
  EXPECT_GE(markers, 1u) << r.out;
  EXPECT_NE(r.out.find(", " + std::to_string(markers) + " overruns,", summary), std::string::npos)
      << r.out;
  EXPECT_EQ(window.back(), '\n') << "the summary starts a line of its own";
}

#if !defined(_WIN32)
// Runs orvane-sim with standard error (or standard output) on a pseudo-terminal and the other on a
// pipe; once `until` has appeared on the terminal, sends SIGINT as Ctrl-C would. Result::err (or
// out) holds what reached the terminal.
Result runOnTerminal(const std::vector<std::string> &args, const std::string &dir,
                     bool errOnTerminal, const std::string &until) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return Result{};
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const std::string slave = ptsname(master);
  int other[2];
  EXPECT_EQ(pipe2(other, O_CLOEXEC), 0);
  auto inChild = [&] {
    setsid();
    const int terminal = open(slave.c_str(), O_RDWR);
    if (terminal < 0) _exit(126);
    dup2(terminal, errOnTerminal ? 2 : 1);
    dup2(other[1], errOnTerminal ? 1 : 2);
  };
  bool interrupted = false;
  auto interrupt = [&](pid_t pid, const Result &sofar) {
    if (other[1] >= 0) close(other[1]);
    other[1] = -1;
    if (!interrupted && (errOnTerminal ? sofar.err : sofar.out).find(until) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  };
  std::string Result::*terminal = errOnTerminal ? &Result::err : &Result::out;
  std::string Result::*pipe = errOnTerminal ? &Result::out : &Result::err;
  return runChild(args, dir, inChild, {{master, terminal}, {other[0], pipe}}, kDeadlineSeconds,
                  interrupt);
}

// A run of 2^63-1 steps may be started: on a terminal it shows its progress (standard error
// first, standard output when only that is a terminal), never on a pipe, and Ctrl-C ends it
// (exit status 130, or killed by SIGINT: 128 + 2 here too).
TEST_F(OrvaneSim, ALongRunShowsItsProgressOnATerminalAndCtrlCEndsIt) {
  const std::string path = dir_ + "/long.yaml";
  std::ofstream(path) << "model: m\nsteps: 9223372036854775807\nblocks:\n"
                         "  - {name: C, type: constant, value: 1}\n";
  const std::string shown = " of 9223372036854775807 (0%), ";
  for (bool errOnTerminal : {true, false}) {
    SCOPED_TRACE(errOnTerminal ? "standard error on a terminal" : "standard output on a terminal");
    Result r = runOnTerminal({"run", path}, dir_, errOnTerminal, "; Ctrl-C stops the run");
    const std::string &terminal = errOnTerminal ? r.err : r.out;
    const std::string &pipe = errOnTerminal ? r.out : r.err;
    EXPECT_FALSE(r.hung) << terminal;
    EXPECT_EQ(r.status, 130);
    EXPECT_NE(terminal.find("\rorvane-sim: step "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(shown), std::string::npos) << terminal;
    EXPECT_EQ(pipe.find("orvane-sim: step"), std::string::npos) << pipe;
  }
  // --steps takes the same count.
  Result r = runOnTerminal({"run", path, "--steps", "9223372036854775807"}, dir_, true,
                           "; Ctrl-C stops the run");
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 130);
}
#endif

// --- Dialog sub-functions --------------------------------------------------------------------

TEST_F(OrvaneSim, DialogPrintsTheFieldsWritten) {
  Result r = sim({"dialog", fixture("rx_demo.yaml"), "RX", "SamplingRateAndBandwidth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out.substr(r.out.find("sampling_rate_and_bandwidth")),
      "sampling_rate_and_bandwidth: \"2 Channels: 2000 kSps, 7812.5 kB/s, 61.0352 Mbit/s.\"\n");
}

TEST_F(OrvaneSim, DialogPrintsFieldsInTheOrderWrittenWithJsonEscaping) {
  Result r = sim({"dialog", fixture("rx_demo.yaml"), "Setup", "BoardInfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("serial_number")),
            "serial_number: \"S/N: 4f3a0b12.\\n\"\n"
            "daughterboards_rx: \"RX A: Basic Rx, RX B: Basic Rx, \"\n"
            "daughterboards_tx: \"TX A: Basic Tx, TX B: <none>.\"\n");
}

TEST_F(OrvaneSim, DialogGetParamPrintsTheValue) {
  struct {
    const char *model, *name, *shown;
  } cases[] = {
      {"rx_demo.yaml", "firmware", "\"std.ihx\"\n"},
      {"rx_demo.yaml", "sample_time_factor", "1\n"},
      // Without a configuration block: the defaults the dialogs fall back on.
      {"fail_decimation.yaml", "bitstream", "\"\"\n"},
      {"fail_decimation.yaml", "sample_time_factor", "1\n"},
      {"fail_decimation.yaml", "usb_nblocks", "0\n"},
  };
  for (const auto &c : cases) {
    Result r = sim({"dialog", fixture(c.model), "RX", "GetParam", c.name});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.shown) << c.model << " " << c.name;
  }
}

TEST_F(OrvaneSim, DialogErrorExitsWithStatus1) {
  Result r = sim({"dialog", fixture("rx_demo.yaml"), "RX", "boardinfo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No valid sub-function specified: boardinfo.\n");
}

// --- Documentation ---------------------------------------------------------------------------

// Table rows of docs/model-format.md: "| `field` | "default" |", or for the slot fields
// "| `S_datatype` | "DOUBLE Complex" | "Disabled" | ..." under a header row naming the slots.
TEST(ModelFormatDoc, ListsTheDefaultOfEveryDialogField) {
  std::ifstream doc(ORVANE_MODEL_FORMAT_DOC);
  ASSERT_TRUE(doc.good());
  std::string section, line;
  std::vector<std::string> slots;
  std::map<std::string, std::map<std::string, std::string>> documented;
  auto cells = [](const std::string &row) {
    std::vector<std::string> out;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');
    while (std::getline(in, cell, '|')) {
      size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return out;
  };
  auto unquote = [](const std::string &c) {
    size_t end = c.find('"', 1);
    return c.size() >= 2 && c[0] == '"' && end != std::string::npos ? c.substr(1, end - 1) : "?";
  };
  while (std::getline(doc, line)) {
    if (line.rfind("### `", 0) == 0) {
      section = line.substr(5, line.find('`', 5) - 5);
      slots.clear();
      continue;
    }
    if (line.rfind("## ", 0) == 0) section.clear();
    if (section.empty() || line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> c = cells(line);
    if (c.size() > 2 && c[0] == "field") slots.assign(c.begin() + 1, c.end());
    if (c.size() < 2 || c[0].size() < 3 || c[0][0] != '`') continue;
    std::string field = c[0].substr(1, c[0].size() - 2);
    if (field.rfind("S_", 0) == 0) {
      for (size_t i = 0; i < slots.size() && i + 1 < c.size(); ++i)
        documented[section][slots[i] + field.substr(1)] = unquote(c[i + 1]);
    } else {
      documented[section][field] = unquote(c[1]);
    }
  }
  for (const auto &[type, fields] : orvane::simulink::blockTypeDefaults())
    EXPECT_EQ(documented[type], fields) << "block type " << type;
}

}  // namespace
