// Runs the built orvane-sim as a user runs it: a child process in a folder of its own, its
// standard output, standard error and exit status captured.
#include "sim_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#if !defined(_WIN32)
extern char **environ;
#endif

namespace {

namespace fs = std::filesystem;

// The variables that would make the outcome depend on the caller's environment.
bool inheritedVariable(const std::string &var) {
  for (const char *name : {"ORVANE_MEX_DIR=", "ORVANE_USRP_CONFIG=", "USRP_PATH="}) {
    if (var.rfind(name, 0) == 0) return false;
  }
  return true;
}

#if !defined(_WIN32)
// A sanitizer's finding in orvane-sim ends it with an abort, whatever the caller's options say
// otherwise: an exit status could read as one of orvane-sim's own (1, the model failed), and an
// abort lets orvane_console's last words carry a report that went into its pipe to the original
// standard error. (UndefinedBehaviorSanitizer's runtime is a library of its own under GCC and
// reads only UBSAN_OPTIONS.)
std::vector<std::string> sanitizerVariables() {
  std::vector<std::string> variables;
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char *inherited = std::getenv(name);
    std::string value = inherited != nullptr && *inherited != '\0' ? inherited : "";
    variables.push_back(std::string(name) + "=" + value + (value.empty() ? "" : ":") +
                        "abort_on_error=1");
  }
  return variables;
}

bool sanitizerVariable(const std::string &var) {
  return var.rfind("ASAN_OPTIONS=", 0) == 0 || var.rfind("UBSAN_OPTIONS=", 0) == 0;
}
#endif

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

// Takes over the handle and closes it. The loop ends when ReadFile fails, which happens once the
// last write end of the pipe is closed.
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

#endif

}  // namespace

#if defined(_WIN32)
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              const std::vector<std::string> &environment, int deadlineSeconds, std::uint64_t) {
  std::string command = quoted(ORVANE_SIM_BINARY);
  for (const std::string &a : args) command += " " + quoted(a);
  std::string variables;
  if (char *block = GetEnvironmentStringsA()) {
    for (const char *e = block; *e != '\0'; e += std::strlen(e) + 1) {
      if (inheritedVariable(e)) variables.append(e).push_back('\0');
    }
    FreeEnvironmentStringsA(block);
  }
  for (const std::string &e : environment) variables.append(e).push_back('\0');
  variables.push_back('\0');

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
                                      &variables[0], dir.c_str(), &startup, &process);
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
Result runChild(const std::vector<std::string> &args, const std::string &dir,
                const std::vector<std::string> &environment, const std::function<void()> &inChild,
                const std::vector<std::pair<int, std::string Result::*> > &outputs,
                int deadlineSeconds, const std::function<void(pid_t, const Result &)> &watch) {
  std::vector<std::string> argStore{ORVANE_SIM_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; ++e) {
    if (inheritedVariable(*e) && !sanitizerVariable(*e)) envp.push_back(*e);
  }
  std::vector<std::string> added = sanitizerVariables();
  added.insert(added.end(), environment.begin(), environment.end());
  for (std::string &e : added) envp.push_back(e.data());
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
  // No test has orvane-sim abort: this is a sanitizer's finding (or a failed assertion), and its
  // report is on the child's standard error, which the test may never show.
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGABRT) {
    ADD_FAILURE() << "orvane-sim aborted; its standard error:\n" << result.err;
  }
  return result;
}

Result runSim(const std::vector<std::string> &args, const std::string &dir,
              const std::vector<std::string> &environment, int deadlineSeconds,
              std::uint64_t addressSpace) {
  int outPipe[2], errPipe[2];
  // With O_CLOEXEC the pipe ends disappear at execve; the duplicates that dup2 puts on 1 and 2 do
  // not carry the flag and stay open.
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  auto inChild = [&] {
    // Set in the child, so the limit does not touch the test process; 0 leaves it unset.
    const rlimit limit{static_cast<rlim_t>(addressSpace), static_cast<rlim_t>(addressSpace)};
    if (addressSpace != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
  };
  // Runs in the parent before each poll. The child has its own copies by then, and the reads can
  // end only when the parent's are closed. Setting them to -1 keeps later calls from closing an
  // unrelated descriptor that has reused the number.
  auto closeWriteEnds = [&](pid_t, const Result &) {
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    outPipe[1] = errPipe[1] = -1;
  };
  return runChild(args, dir, environment, inChild,
                  {{outPipe[0], &Result::out}, {errPipe[0], &Result::err}}, deadlineSeconds,
                  closeWriteEnds);
}
#endif

void OrvaneSim::SetUp() {
  // mkdtemp overwrites the six X in place, so the pattern has to be a writable string.
  std::string pattern = (fs::temp_directory_path() / "orvane_sim_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  dir_ = pattern;
}

void OrvaneSim::TearDown() {
  // With an error code remove_all does not throw, and a failed removal becomes a test failure that
  // names the folder.
  std::error_code error;
  fs::remove_all(dir_, error);
  EXPECT_FALSE(error) << dir_ << ": " << error.message();
}
