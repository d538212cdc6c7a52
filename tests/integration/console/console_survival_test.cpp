// What orvane_console must never do to the process it runs in: kill a writer that still holds the
// redirected standard output when the module is cleared, or let a dying process lose what it last
// wrote into the pipes.
#include <gtest/gtest.h>
#include <orvane/matlab_host.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "console_test_support.h"

namespace {

namespace host = orvane::host;
using orvane_test::savedStreams;
using orvane_test::threadsOnceDownTo;

bool redirect() {
  host::CallResult result = host::call("orvane_console", 1, {});
  return result.ok && result.outputs.size() == 1 && mxIsLogicalScalarTrue(result.outputs[0].get());
}

// Writes all of `bytes` unless the descriptor fails: the count written, or -1.
long writeAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    long n = ::write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

// The process's original standard output is a file here, so that a test can read what reaches it
// once the console is gone.
class ConsoleWritersTest : public testing::Test {
 protected:
  void SetUp() override {
    host::clearTranscript();
    threadsBefore_ = orvane_test::threads();
    original_ = std::tmpfile();
    ASSERT_NE(original_, nullptr);
    pointStandardOutputAtTheFile();
  }
  void TearDown() override {
    host::clear("orvane_console");
    savedStreams().restore();
    if (original_ != nullptr) std::fclose(original_);
    host::clearTranscript();
  }

  void pointStandardOutputAtTheFile() {
    savedStreams().restore();
    ASSERT_EQ(::dup2(::fileno(original_), 1), 1);
  }

  std::string originalHolds() const { return orvane_test::contentOf(original_); }
#if !defined(_WIN32)
  long originalSize() const {
    struct stat st;
    return ::fstat(::fileno(original_), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
#endif

  size_t threadsBefore_ = 0;
  FILE *original_ = nullptr;
};

struct LateWriteCase {
  const char *name;
  size_t size;
};

class ConsoleLateWriteTest : public ConsoleWritersTest,
                             public testing::WithParamInterface<LateWriteCase> {};

// A library's logger or a child process took its own descriptor of standard output while it was
// redirected, and writes through it after the module was cleared.
TEST_P(ConsoleLateWriteTest, DuplicateOfTheRedirectedOutputSurvivesTheTeardown) {
  ASSERT_TRUE(redirect());
  int copy = ::dup(1);
  ASSERT_GE(copy, 0);
  ASSERT_TRUE(host::clear("orvane_console"));

  std::string bytes(GetParam().size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  long written = writeAll(copy, bytes);
  ::close(copy);
#if defined(_WIN32)
  // A write into a pipe whose reader is gone fails with an error there; nothing is signalled.
  EXPECT_EQ(written, -1);
  EXPECT_EQ(originalHolds(), "");
#else
  // The bytes go where standard output went before the redirection.
  EXPECT_EQ(written, static_cast<long>(bytes.size()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (originalHolds().size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(originalHolds(), bytes);
  // Once the last writing end is closed nothing of the redirection is left running.
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);
#endif
  EXPECT_EQ(host::transcript(), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConsoleLateWriteTest,
                         testing::Values(LateWriteCase{"FewBytes", 4},
                                         LateWriteCase{"MoreThanAPipeHolds", 1 << 20}),
                         [](const testing::TestParamInfo<LateWriteCase> &info) {
                           return std::string(info.param.name);
                         });

// A thread inside a raw write() on standard output while MATLAB's thread clears the module. On
// POSIX its writes go into the pipe until the teardown and to the original standard output after
// it, and none fails; on Windows the teardown closes the stream, and the writes fail from then on.
TEST_F(ConsoleWritersTest, ClearingWhileAThreadWritesKillsNothing) {
  constexpr int kTrials = 100;
  const std::string chunk(4096, 'w');
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
#if !defined(_WIN32)
    ASSERT_EQ(::ftruncate(::fileno(original_), 0), 0);
    ASSERT_EQ(::lseek(::fileno(original_), 0, SEEK_SET), 0);
#endif
    ASSERT_TRUE(redirect());
    std::atomic<bool> writing{false}, stop{false};
    std::atomic<int> lastError{0};
    std::thread writer([&] {
      while (!stop) {
        long n = ::write(1, chunk.data(), static_cast<unsigned>(chunk.size()));
        writing = true;
        if (n < 0 && errno != EINTR) {
          lastError = errno;
          return;
        }
      }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(host::clear("orvane_console"));
#if defined(_WIN32)
    writer.join();
    EXPECT_EQ(lastError, EBADF);
#else
    while (originalSize() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    stop = true;
    writer.join();
    EXPECT_EQ(lastError, 0);
    EXPECT_GT(originalSize(), 0);
#endif
    host::clearTranscript();
    pointStandardOutputAtTheFile();
  }
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);
}

// A process that dies while the console holds its standard error: what it wrote last, still in the
// pipe or on its way to the command window, and what is written while it dies, reach the original
// standard error (here the file that the death test reads).
const char kLastWords[] = "the radio library's last words before it dies\n";

struct DyingCase {
  const char *name;
  void (*prepare)();  // before the redirection
  void (*die)();
  const char *expected;
};

#if !defined(_WIN32)
// A crash handler of the host, installed before the console: it writes after the console's own.
void hostCrashHandler(int signal) {
  const char report[] = "the host's crash report\n";
  (void)!::write(2, report, sizeof report - 1);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}
#endif

#if !defined(_WIN32)
std::atomic<int> hostHandlerRuns{0};
void carryingOnHandler(int) { ++hostHandlerRuns; }

// A host whose crash handler carries on (MATLAB turns many faults into errors): the next call
// redirects the streams again, and their output reaches the command window as before.
TEST(ConsoleSurvivedSignalTest, NextCallCarriesOutputIntoTheCommandWindowAgain) {
  host::clearTranscript();
  struct sigaction carryOn = {}, saved = {};
  carryOn.sa_handler = carryingOnHandler;
  sigemptyset(&carryOn.sa_mask);
  ASSERT_EQ(::sigaction(SIGSEGV, &carryOn, &saved), 0);
  ASSERT_TRUE(redirect());
  ::raise(SIGSEGV);
  EXPECT_EQ(hostHandlerRuns, 1);

  EXPECT_TRUE(redirect());
  EXPECT_TRUE(orvane_test::isPipe(2));
  std::fputs("after", stderr);
  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(host::transcript(), "after");
  savedStreams().restore();
  // The teardown gave the host its handler back.
  struct sigaction now = {};
  ASSERT_EQ(::sigaction(SIGSEGV, &saved, &now), 0);
  EXPECT_EQ(now.sa_handler, carryingOnHandler);
  host::clearTranscript();
}
#endif

class ConsoleLastWordsTest : public testing::TestWithParam<DyingCase> {};

TEST_P(ConsoleLastWordsTest, ReachTheOriginalStandardError) {
  const DyingCase &dying = GetParam();
  EXPECT_DEATH(
      {
        if (dying.prepare != nullptr) dying.prepare();
        // Exiting normally fails the test: the words must have gone through the console.
        if (!redirect()) std::exit(0);
        std::fputs(kLastWords, stderr);
        dying.die();
      },
      dying.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, ConsoleLastWordsTest,
    testing::Values(
        DyingCase{"Abort", nullptr, [] { std::abort(); }, "last words before it dies"},
        DyingCase{"Terminate", nullptr, [] { std::terminate(); }, "last words before it dies"}
#if !defined(_WIN32)
        ,
        DyingCase{"FatalSignal", nullptr, [] { ::raise(SIGSEGV); }, "last words before it dies"},
        DyingCase{"FatalSignalWithTheHostsHandler", [] { ::signal(SIGSEGV, hostCrashHandler); },
                  [] { ::raise(SIGSEGV); }, "last words before it dies\n.*the host's crash report"}
#endif
        ),
    [](const testing::TestParamInfo<DyingCase> &info) { return std::string(info.param.name); });

}  // namespace
