// Runs the built orvane-sim as a user runs it: a child process in a folder of its own, its
// standard output, standard error and exit status captured.
#include "sim_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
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

#endif

}  // namespace

#if defined(_WIN32)
// Runs orvane-sim with `args` in `dir`, without the caller's variables that change the outcome.
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              const std::vector<std::string> &environment) {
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
  std::thread errReader(readAll, errRead, &result.err);
  readAll(outRead, &result.out);
  errReader.join();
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
// Runs orvane-sim with `args` in `dir`, without the caller's variables that change the outcome.
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              const std::vector<std::string> &environment) {
  std::vector<std::string> argStore{ORVANE_SIM_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; ++e) {
    if (inheritedVariable(*e)) envp.push_back(*e);
  }
  std::vector<std::string> added(environment);
  for (std::string &e : added) envp.push_back(e.data());
  envp.push_back(nullptr);
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Result result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}
#endif

void OrvaneSim::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "orvane_sim_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  dir_ = pattern;
}

void OrvaneSim::TearDown() {
  std::error_code error;
  fs::remove_all(dir_, error);
  EXPECT_FALSE(error) << dir_ << ": " << error.message();
}
