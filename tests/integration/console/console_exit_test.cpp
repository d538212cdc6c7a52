// What a process with orvane_console loaded writes at its end must reach its standard streams:
// exit hooks and destructors that run after the console's teardown, a sanitizer's report at exit,
// a write after the console was cleared by a process that leaves through _exit. Each case runs
// console_exit_probe as a child with its standard output and error on pipes of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Ended {
  bool exited = false;
  int code = -1;   // exit status, when exited
  int signal = 0;  // the signal that ended it, otherwise
  std::string out, err;
};

// Sanitizer findings end the child with an abort, as the test scripts have them do.
Ended runProbe(const std::string &how) {
  std::vector<std::string> variables;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "UBSAN_OPTIONS=", 14) != 0)
      variables.push_back(*e);
  }
  variables.push_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=1");
  variables.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1");
  std::vector<char *> envp;
  for (std::string &v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = ORVANE_CONSOLE_EXIT_PROBE;
  std::vector<char *> argv = {program.data(), const_cast<char *>(how.c_str()), nullptr};

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ended ended;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&ended.out, &ended.err};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, 60000) <= 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd &f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.exited = WIFEXITED(status);
  ended.code = ended.exited ? WEXITSTATUS(status) : -1;
  ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ended;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct ExitCase {
  const char *name;
  bool sanitizerOnly;
  int code;                           // expected exit status, or -1 when an abort must end it
  std::vector<std::string> out, err;  // texts that must reach standard output and error
};

class ConsoleExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ConsoleExitTest, WhatIsWrittenAtTheEndReachesTheStandardStreams) {
  const ExitCase &c = GetParam();
  if (c.sanitizerOnly && !kSanitized) GTEST_SKIP() << "a sanitizer build's case";
  Ended ended = runProbe(c.name);
  SCOPED_TRACE("standard output:\n" + ended.out + "\nstandard error:\n" + ended.err);
  if (c.code >= 0) {
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, c.code);
  } else {
    EXPECT_EQ(ended.signal, SIGABRT);
  }
  // The command window is echoed to the original standard output.
  EXPECT_NE(ended.out.find("the command window's last text\n"), std::string::npos);
  for (const std::string &text : c.out) EXPECT_NE(ended.out.find(text), std::string::npos) << text;
  for (const std::string &text : c.err) EXPECT_NE(ended.err.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConsoleExitTest,
    testing::Values(
        ExitCase{"exit-hook",
                 false,
                 0,
                 {"and through stdout\n"},
                 {"an exit hook writes to descriptor 2\n", "and through stderr\n"}},
        ExitCase{"after-clear", false, 5, {}, {"written after the console was cleared\n"}},
        ExitCase{"leak",
                 true,
                 -1,
                 {},
                 {"ERROR: LeakSanitizer: detected memory leaks", "4242 byte(s) leaked"}},
        ExitCase{"ubsan-at-exit",
                 true,
                 -1,
                 {},
                 {"runtime error: 1e+300 is outside the range of representable values"}}),
    [](const testing::TestParamInfo<ExitCase> &info) {
      std::string name;
      for (const char *p = info.param.name; *p != '\0'; ++p) name += *p == '-' ? '_' : *p;
      return name;
    });

// Last words come after everything written to standard error before them, and it all arrives:
// some of it queued when the abort comes, some read by the listener and on its way into the
// queue (which the other listener keeps busy), the rest still in the pipe. Each trial is a
// process of its own; a trial fails when a line is missing, out of order, or after the words.
class ConsoleLastWordsOrderTest : public testing::TestWithParam<int> {};

TEST_P(ConsoleLastWordsOrderTest, FollowEverythingWrittenBeforeThemInOrder) {
  constexpr int kLines = 2100;  // as console_exit_probe writes them
  Ended ended = runProbe("abort");
  EXPECT_EQ(ended.signal, SIGABRT);
  std::vector<int> numbers;
  const std::string prefix = "earlier output ";
  for (size_t at = ended.err.find(prefix); at != std::string::npos;
       at = ended.err.find(prefix, at + 1)) {
    numbers.push_back(std::atoi(ended.err.c_str() + at + prefix.size()));
  }
  std::vector<int> expected(kLines);
  for (int i = 0; i < kLines; ++i) expected[i] = i;
  EXPECT_EQ(numbers, expected);
  const size_t words = ended.err.find("the last words\n");
  const size_t lastLine = ended.err.rfind(prefix);
  ASSERT_NE(words, std::string::npos);
  ASSERT_NE(lastLine, std::string::npos);
  EXPECT_GT(words, lastLine);
}

INSTANTIATE_TEST_SUITE_P(Trials, ConsoleLastWordsOrderTest, testing::Range(0, 20));

}  // namespace
