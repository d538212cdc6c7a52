// orvane_console as the emulated host loads it. The streams it redirects are this test process's
// own standard output and error; every test ends by clearing the module and putting the streams
// back (console_test_main.cpp reports through copies of the originals).
#include <gtest/gtest.h>
#include <orvane/matlab_host.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_test_support.h"

namespace {

namespace host = orvane::host;
using orvane_test::inodeOf;
using orvane_test::isClosed;
using orvane_test::isPipe;
using orvane_test::openDescriptors;
using orvane_test::savedStreams;
using orvane_test::threads;
using orvane_test::threadsOnceDownTo;

const char kParamMessage[] = "Param 1 must be of type 'double' or 'logical'.\n";
const char kWrongNumber[] = "Wrong number of arguments.\n";
const char kNotRedirected[] =
    "stdout and stderr could NOT be redirected into Matlab. You may not see every output of "
    "included 3rd party code.\n";

// The pipe's name as the messages print it: the named pipe's own on Windows; on other systems the
// pipes are anonymous and the name only tells them apart.
std::string pipeName(unsigned index) {
#if defined(_WIN32)
  const std::string prefix = "\\\\.\\pipe\\matlab_";
#else
  const std::string prefix = "matlab_";
#endif
  return prefix + std::to_string(index) + "_" + std::to_string(::getpid());
}

// The same as a regular expression.
std::string pipeNamePattern(unsigned index) {
  return std::regex_replace(pipeName(index), std::regex(R"([\\.])"), "\\$&");
}

host::CallResult runConsole(const std::vector<const mxArray *> &args = {}, int nlhs = 1) {
  return host::call("orvane_console", nlhs, args);
}

testing::AssertionResult returned(const host::CallResult &result, bool value) {
  if (!result.ok) return testing::AssertionFailure() << "raised: " << result.error;
  if (result.outputs.size() != 1 || !mxIsLogicalScalar(result.outputs[0].get())) {
    return testing::AssertionFailure() << "no logical scalar result";
  }
  if (mxIsLogicalScalarTrue(result.outputs[0].get()) != value) {
    return testing::AssertionFailure() << "returned " << !value;
  }
  return testing::AssertionSuccess();
}

void writeTo(FILE *stream, const std::string &bytes) {
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
}

// Calls orvane_console until the command window holds `count` bytes. The deadline only matters
// for a broken build; the listener normally has the bytes before the second call.
testing::AssertionResult callUntilTranscriptHolds(size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host::transcript().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return testing::AssertionFailure()
             << "command window holds " << host::transcript().size() << " of " << count << " bytes";
    }
    host::CallResult result = runConsole({}, 0);
    if (!result.ok) return testing::AssertionFailure() << "raised: " << result.error;
    std::this_thread::yield();
  }
  return testing::AssertionSuccess();
}

std::string sorted(std::string text) {
  std::sort(text.begin(), text.end());
  return text;
}

// Handle values printed in the notices "<prefix> <pipe name> (<handle>).\n".
std::vector<std::string> noticeHandles(const std::string &text, const std::string &prefix,
                                       unsigned index) {
  std::regex notice(prefix + " " + pipeNamePattern(index) + " \\((\\d+)\\)\\.\n");
  std::vector<std::string> handles;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), notice);
       it != std::sregex_iterator(); ++it) {
    handles.push_back((*it)[1]);
  }
  return handles;
}

std::string withoutNotices(const std::string &text) {
  static const std::regex notice(
      "(Received connection on named pipe|Closed named pipe) "
      "(\\\\\\\\\\.\\\\pipe\\\\)?matlab_[01]_[0-9]+ "
      "\\([0-9]+\\)\\.\n");
  return std::regex_replace(text, notice, "");
}

// Both notices of one listener when `verbose`, none otherwise.
void expectNotices(const std::string &text, unsigned index, bool verbose) {
  SCOPED_TRACE("stream " + std::to_string(index));
  std::vector<std::string> received =
      noticeHandles(text, "Received connection on named pipe", index);
  std::vector<std::string> closed = noticeHandles(text, "Closed named pipe", index);
  ASSERT_EQ(received.size(), verbose ? 1u : 0u) << text;
  ASSERT_EQ(closed.size(), verbose ? 1u : 0u) << text;
  if (verbose) {
    EXPECT_EQ(received[0], closed[0]);
    EXPECT_LT(text.find("Received connection on named pipe " + pipeName(index)),
              text.find("Closed named pipe " + pipeName(index)));
  }
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    host::clearTranscript();
    threadsBefore_ = threads();
    descriptorsBefore_ = openDescriptors();
    arraysBefore_ = host::liveArrays();
    temporariesBefore_ = host::leakedTemporaries();
  }
  void TearDown() override {
    host::setTranscriptListener(nullptr);
    host::clear("orvane_console");
    savedStreams().restore();
    host::clearTranscript();
  }

  size_t threadsBefore_ = 0;
  size_t descriptorsBefore_ = 0;
  size_t arraysBefore_ = 0;
  size_t temporariesBefore_ = 0;
};

TEST_F(ConsoleTest, FirstCallPutsBothStreamsIntoPipesAndReturnsTrue) {
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
  EXPECT_TRUE(returned(runConsole(), true));
  EXPECT_TRUE(isPipe(1));
  EXPECT_TRUE(isPipe(2));
  EXPECT_NE(inodeOf(1), out);
  EXPECT_NE(inodeOf(2), err);
  EXPECT_NE(inodeOf(1), inodeOf(2));
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_ + 2), threadsBefore_ + 2);
  EXPECT_EQ(host::transcript(), "");
}

TEST_F(ConsoleTest, WithoutRequestedOutputNothingIsReturned) {
  host::CallResult result = runConsole({}, 0);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_TRUE(isPipe(1));
}

TEST_F(ConsoleTest, SecondCallCreatesNothingPrintsNothingAndReturnsTrue) {
  ASSERT_TRUE(returned(runConsole(), true));
  size_t threadCount = threads(), descriptorCount = openDescriptors();
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
  host::ArrayPtr on(mxCreateDoubleScalar(1));
  for (const std::vector<const mxArray *> &args :
       {std::vector<const mxArray *>{}, std::vector<const mxArray *>{on.get()}}) {
    SCOPED_TRACE(args.size());
    EXPECT_TRUE(returned(runConsole(args), true));
    EXPECT_EQ(threadsOnceDownTo(threadCount), threadCount);
    EXPECT_EQ(openDescriptors(), descriptorCount);
    EXPECT_EQ(inodeOf(1), out);
    EXPECT_EQ(inodeOf(2), err);
    EXPECT_EQ(host::transcript(), "");
  }
  // The verbose call changed nothing: the running listeners keep their switch.
  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(host::transcript(), "");
}

struct ArgumentCase {
  const char *name;
  std::function<std::vector<host::ArrayPtr>()> make;
  const char *error;
};

std::vector<host::ArrayPtr> arrays(std::initializer_list<mxArray *> list) {
  std::vector<host::ArrayPtr> out;
  for (mxArray *a : list) out.emplace_back(a);
  return out;
}

mxArray *logicalPair() {
  mxArray *a = mxCreateLogicalMatrix(1, 2);
  mxGetLogicals(a)[0] = true;
  return a;
}

mxArray *int32One() {
  mxArray *a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  static_cast<int32_T *>(mxGetData(a))[0] = 1;
  return a;
}

class ConsoleArgumentTest : public ConsoleTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ConsoleArgumentTest, RaisesItsMessageAndRedirectsNothing) {
  std::vector<host::ArrayPtr> owned = GetParam().make();
  std::vector<const mxArray *> args;
  for (const host::ArrayPtr &a : owned) args.push_back(a.get());
  orvane_test::FileIdentity out = inodeOf(1);
  host::CallResult result = runConsole(args);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, GetParam().error);
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);
  EXPECT_EQ(inodeOf(1), out);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ConsoleArgumentTest,
    testing::Values(
        ArgumentCase{"Char", [] { return arrays({mxCreateString("1")}); }, kParamMessage},
        ArgumentCase{"Cell", [] { return arrays({mxCreateCellMatrix(1, 1)}); }, kParamMessage},
        ArgumentCase{"TwoElementLogical", [] { return arrays({logicalPair()}); }, kParamMessage},
        ArgumentCase{"Int32", [] { return arrays({int32One()}); }, kParamMessage},
        ArgumentCase{"TwoArguments",
                     [] {
                       return arrays({mxCreateDoubleScalar(1), mxCreateDoubleScalar(1)});
                     },
                     kWrongNumber}),
    [](const testing::TestParamInfo<ArgumentCase> &info) { return std::string(info.param.name); });

struct VerboseCase {
  const char *name;
  std::function<std::vector<host::ArrayPtr>()> make;
  bool verbose;
};

mxArray *doubleRow(std::initializer_list<double> values) {
  mxArray *a = mxCreateDoubleMatrix(1, values.size(), mxREAL);
  std::copy(values.begin(), values.end(), mxGetPr(a));
  return a;
}

class ConsoleVerboseTest : public ConsoleTest, public testing::WithParamInterface<VerboseCase> {};

TEST_P(ConsoleVerboseTest, ListenersPrintTheirNoticesOnlyWhenStartedVerbose) {
  std::vector<host::ArrayPtr> owned = GetParam().make();
  std::vector<const mxArray *> args;
  for (const host::ArrayPtr &a : owned) args.push_back(a.get());
  ASSERT_TRUE(returned(runConsole(args), true));
  ASSERT_TRUE(host::clear("orvane_console"));
  std::string text = host::transcript();
  expectNotices(text, 0, GetParam().verbose);
  expectNotices(text, 1, GetParam().verbose);
  EXPECT_EQ(withoutNotices(text), "");
}

INSTANTIATE_TEST_SUITE_P(
    Switch, ConsoleVerboseTest,
    testing::Values(
        VerboseCase{"NoArgument", [] { return arrays({}); }, false},
        VerboseCase{"Zero", [] { return arrays({mxCreateDoubleScalar(0)}); }, false},
        VerboseCase{"False", [] { return arrays({mxCreateLogicalScalar(false)}); }, false},
        VerboseCase{"One", [] { return arrays({mxCreateDoubleScalar(1)}); }, true},
        VerboseCase{"True", [] { return arrays({mxCreateLogicalScalar(true)}); }, true},
        VerboseCase{"NaN", [] { return arrays({mxCreateDoubleScalar(std::nan(""))}); }, true},
        VerboseCase{"Empty", [] { return arrays({mxCreateDoubleMatrix(0, 0, mxREAL)}); }, false},
        VerboseCase{"FirstElementZero",
                    [] {
                      return arrays({doubleRow({0, 2})});
                    },
                    false},
        VerboseCase{"FirstElementTwo",
                    [] {
                      return arrays({doubleRow({2, 0})});
                    },
                    true}),
    [](const testing::TestParamInfo<VerboseCase> &info) { return std::string(info.param.name); });

// Code in the process closes standard error, through the C stream or under it.
struct ClosingCase {
  const char *name;
  void (*close)();
};

class ConsoleClosedStreamTest : public ConsoleTest,
                                public testing::WithParamInterface<ClosingCase> {};

TEST_P(ConsoleClosedStreamTest, NextCallRedirectsStandardErrorAgainAndLeavesStandardOutput) {
  ASSERT_TRUE(returned(runConsole(), true));
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
  GetParam().close();
  ASSERT_TRUE(isClosed(2));

  host::ArrayPtr on(mxCreateLogicalScalar(true));
  EXPECT_TRUE(returned(runConsole({on.get()}), true));
#if defined(_WIN32)
  // Printing queued notices hands descriptor 1 a new handle of the same client end for the time
  // of the printing, so only the pipe's name stays; the listener count below tells it is the same.
  EXPECT_EQ(inodeOf(1).substr(inodeOf(1).find(' ')), out.substr(out.find(' ')));
#else
  EXPECT_EQ(inodeOf(1), out);
#endif
  EXPECT_TRUE(isPipe(2));
  EXPECT_NE(inodeOf(2), err);
  EXPECT_EQ(::fileno(stderr), 2);
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_ + 2), threadsBefore_ + 2);

  writeTo(stdout, "o");
  writeTo(stderr, "e");
  ASSERT_TRUE(host::clear("orvane_console"));
  std::string text = host::transcript();
  // Only the new standard error listener was started verbose.
  expectNotices(text, 0, false);
  expectNotices(text, 1, true);
  EXPECT_EQ(sorted(withoutNotices(text)), "eo");
}

INSTANTIATE_TEST_SUITE_P(Closing, ConsoleClosedStreamTest,
                         testing::Values(ClosingCase{"Fclose", [] { std::fclose(stderr); }},
                                         ClosingCase{"CloseDescriptor", [] { ::close(2); }}),
                         [](const testing::TestParamInfo<ClosingCase> &info) {
                           return std::string(info.param.name);
                         });

struct BytesCase {
  const char *name;
  unsigned index;
  std::string bytes;
};

class ConsoleBytesTest : public ConsoleTest, public testing::WithParamInterface<BytesCase> {};

TEST_P(ConsoleBytesTest, ArriveUnchangedAtALaterCall) {
  ASSERT_TRUE(returned(runConsole(), true));
  writeTo(GetParam().index == 0 ? stdout : stderr, GetParam().bytes);
  ASSERT_TRUE(callUntilTranscriptHolds(GetParam().bytes.size()));
  EXPECT_EQ(host::transcript(), GetParam().bytes);
  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(host::transcript(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleBytesTest,
    testing::Values(BytesCase{"SingleLetterStderr", 1, "u"}, BytesCase{"OverrunStderr", 1, "uO"},
                    BytesCase{"SingleLetterStdout", 0, "x"},
                    BytesCase{"PercentSigns", 0, "100% %s %d %%\n"},
                    BytesCase{"NulBytes", 0, std::string("a\0b\0\0c", 6)},
                    BytesCase{"OnlyNul", 1, std::string("\0", 1)},
                    BytesCase{"ControlAndBackslash", 1, "\r\n\t\\n\x7f"},
                    BytesCase{"HighBytes", 1, "\x80\xff\xc3\xa9"},
                    BytesCase{"PartialLines", 0, "line 1\nline 2\nline 3 without end"}),
    [](const testing::TestParamInfo<BytesCase> &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ClearingWhenNeverRunDoesNothing) {
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
  ASSERT_NE(host::loadModule("orvane_console"), nullptr);
  EXPECT_TRUE(host::clear("orvane_console"));
  // A call that fails on its argument never redirected anything either.
  host::ArrayPtr letter(mxCreateString("x"));
  EXPECT_FALSE(runConsole({letter.get()}).ok);
  host::clearTranscript();
  EXPECT_TRUE(host::clear("orvane_console"));

  EXPECT_EQ(inodeOf(1), out);
  EXPECT_EQ(inodeOf(2), err);
  EXPECT_EQ(::fileno(stdout), 1);
  EXPECT_EQ(::fileno(stderr), 2);
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);
  EXPECT_EQ(host::transcript(), "");
}

#if defined(_WIN32)
TEST_F(ConsoleTest, ClearingEndsBothListenersAndLeavesTheStreamsClosedUntilTheNextCall) {
#else
// Descriptors 1 and 2 go back to what they were, under C streams still open on them: what is
// written there afterwards (at exit too) reaches the originals.
TEST_F(ConsoleTest, ClearingEndsBothListenersAndHandsTheStreamsBackUntilTheNextCall) {
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
#endif
  ASSERT_TRUE(returned(runConsole(), true));
  ASSERT_EQ(threadsOnceDownTo(threadsBefore_ + 2), threadsBefore_ + 2);
  writeTo(stdout, "a");
  writeTo(stderr, "b");

  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);
#if defined(_WIN32)
  EXPECT_TRUE(isClosed(1));
  EXPECT_TRUE(isClosed(2));
#if !defined(_UCRT)
  // msvcrt's fclose keeps the old number in the FILE and clears its mode flags instead.
  EXPECT_EQ(stdout->_flag, 0);
  EXPECT_EQ(stderr->_flag, 0);
#endif
#else
  EXPECT_EQ(inodeOf(1), out);
  EXPECT_EQ(inodeOf(2), err);
  EXPECT_EQ(::fileno(stdout), 1);
  EXPECT_EQ(::fileno(stderr), 2);
  EXPECT_EQ(std::fflush(stdout), 0);
#endif
  EXPECT_EQ(sorted(host::transcript()), "ab");

  host::clearTranscript();
  EXPECT_TRUE(returned(runConsole(), true));
  EXPECT_EQ(::fileno(stdout), 1);
  EXPECT_EQ(::fileno(stderr), 2);
  EXPECT_TRUE(isPipe(1));
  EXPECT_TRUE(isPipe(2));
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_ + 2), threadsBefore_ + 2);
  writeTo(stdout, "c");
  writeTo(stderr, "d");
  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(sorted(host::transcript()), "cd");
}

// POSIX only: msvcrt's freopen_s, which the Windows form uses as it is, reopens a closed stream
// onto whatever descriptor is free.
#if !defined(_WIN32)
TEST_F(ConsoleTest, StreamThatCannotBeReopenedIsReportedAndRetriedByALaterCall) {
  ASSERT_TRUE(returned(runConsole(), true));
  std::fclose(stderr);
  // Other code takes the free descriptor 2 for a file of its own: it must stay untouched.
  int other = ::open(orvane_test::kNullDevice, O_WRONLY | orvane_test::kCloseOnExec);
  ASSERT_EQ(other, 2);
  orvane_test::FileIdentity otherInode = inodeOf(2);

  EXPECT_TRUE(returned(runConsole(), false));
  std::regex expected("Redirecting stderr into named pipe " + pipeNamePattern(1) +
                      " failed\\. In function createNamedPipeAndListenerThread, line [0-9]+\\.\n" +
                      std::regex_replace(kNotRedirected, std::regex("[.()]"), "\\$&"));
  EXPECT_TRUE(std::regex_match(host::transcript(), expected)) << host::transcript();
  EXPECT_EQ(inodeOf(2), otherInode);
  // The listener of the failed stream was ended at once; standard output's still runs.
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_ + 1), threadsBefore_ + 1);

  ::close(other);
  host::clearTranscript();
  EXPECT_TRUE(returned(runConsole(), true));
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_ + 2), threadsBefore_ + 2);
  writeTo(stderr, "e");
  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(host::transcript(), "e");
}
#endif

#if defined(_WIN32)
// A second process of the same user, started as a child with pipes for its standard streams.
class Child {
 public:
  explicit Child(const std::string &arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &in_, &inherit, 0) || !CreatePipe(&out_, &outWrite, &inherit, 0))
      std::abort();
    SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::string command = "\"" ORVANE_PIPE_SQUATTER "\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
      std::abort();
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    CloseHandle(inRead);
    CloseHandle(outWrite);
  }
  ~Child() {
    endInput();
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    CloseHandle(out_);
  }
  // One line of the child's output, without its newline ("" once it has ended).
  std::string line() {
    std::string text;
    char c;
    DWORD n = 0;
    while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
      if (c != '\r') text += c;
    }
    return text;
  }
  void endInput() {
    if (in_ != nullptr) CloseHandle(in_);
    in_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr, in_ = nullptr, out_ = nullptr;
};

// Another process that creates the pipe names first gets nothing: the pipes are made as the first
// instance of their names, and a stream that reached another process's pipe all the same (where
// the system does not enforce that) is taken back before anything is written.
TEST_F(ConsoleTest, PipesThatCannotBeCreatedAreReported) {
  ASSERT_NE(host::loadModule("orvane_console"), nullptr);
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
  Child squatter("create " + pipeName(0) + " " + pipeName(1));
  ASSERT_EQ(squatter.line(), "ready");
  host::CallResult result = runConsole();

  EXPECT_TRUE(returned(result, false));
  auto refused = [](unsigned index) {
    const std::string line = ", line [0-9]+\\.\n";
    return "(CreateNamedPipe\\(\\) failed\\. pipeName = " + pipeNamePattern(index) +
           "\\. In function createNamedPipeAndListenerThread" + line + "|Redirecting " +
           (index == 0 ? "stdout" : "stderr") + " into named pipe " + pipeNamePattern(index) +
           " failed\\. In function createNamedPipeAndListenerThread" + line + ")";
  };
  std::regex expected(refused(0) + refused(1) +
                      std::regex_replace(kNotRedirected, std::regex("[.()]"), "\\$&"));
  EXPECT_TRUE(std::regex_match(host::transcript(), expected)) << host::transcript();
  // Back on what they wrote to before (a fresh handle of it), not on any pipe of that name.
  EXPECT_EQ(inodeOf(1).substr(inodeOf(1).find(' ')), out.substr(out.find(' ')));
  EXPECT_EQ(inodeOf(2).substr(inodeOf(2).find(' ')), err.substr(err.find(' ')));
  writeTo(stdout, "o");
  squatter.endInput();
  EXPECT_EQ(squatter.line(), "received 0");
}

// While the redirection stands, no other process can open the pipes.
TEST_F(ConsoleTest, AnotherProcessCannotOpenThePipes) {
  ASSERT_TRUE(returned(runConsole(), true));
  for (unsigned index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    Child intruder("open " + pipeName(index));
    EXPECT_EQ(intruder.line().rfind("refused ", 0), 0u);
  }
  writeTo(stdout, "o");
  ASSERT_TRUE(host::clear("orvane_console"));
  EXPECT_EQ(host::transcript(), "o");
}
#else
TEST_F(ConsoleTest, PipesThatCannotBeCreatedAreReported) {
  ASSERT_NE(host::loadModule("orvane_console"), nullptr);
  orvane_test::FileIdentity out = inodeOf(1), err = inodeOf(2);
  // No new descriptor can be had below the limit: every pipe creation fails.
  int lowestFree = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit previous;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit tight = previous;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  host::CallResult result = runConsole();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);

  EXPECT_TRUE(returned(result, false));
  std::regex expected("CreateNamedPipe\\(\\) failed\\. pipeName = " + pipeNamePattern(0) +
                      "\\. In function createNamedPipeAndListenerThread, line [0-9]+\\.\n"
                      "CreateNamedPipe\\(\\) failed\\. pipeName = " +
                      pipeNamePattern(1) +
                      "\\. In function createNamedPipeAndListenerThread, line [0-9]+\\.\n" +
                      std::regex_replace(kNotRedirected, std::regex("[.()]"), "\\$&"));
  EXPECT_TRUE(std::regex_match(host::transcript(), expected)) << host::transcript();
  EXPECT_EQ(inodeOf(1), out);
  EXPECT_EQ(inodeOf(2), err);
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);

  // Nothing stands in the way of the next call.
  host::clearTranscript();
  EXPECT_TRUE(returned(runConsole(), true));
  EXPECT_EQ(host::transcript(), "");
}
#endif

// A host whose command window writes to the process's own standard streams, as a terminal
// session of MATLAB or Octave does: what it prints must not come back through the pipes.
struct EchoCase {
  const char *name;
  void (*echo)(const std::string &text);
};

class ConsoleEchoTest : public ConsoleTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(ConsoleEchoTest, CommandWindowOutputDoesNotComeBack) {
  // The terminal: a file under both standard descriptors.
  FILE *terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ASSERT_EQ(::dup2(::fileno(terminal), 1), 1);
  ASSERT_EQ(::dup2(::fileno(terminal), 2), 2);
  host::setTranscriptListener(GetParam().echo);

  ASSERT_TRUE(returned(runConsole(), true));
  writeTo(stdout, "o");
  writeTo(stderr, "e");
  ASSERT_TRUE(callUntilTranscriptHolds(2));
  // Any echo fed back would be in the pipes by now and show up at these calls or the teardown.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(runConsole({}, 0).ok);
  ASSERT_TRUE(host::clear("orvane_console"));
  host::setTranscriptListener(nullptr);
  EXPECT_EQ(sorted(host::transcript()), "eo");

  char echoed[16] = {};
#if defined(_WIN32)
  _lseek(::fileno(terminal), 0, SEEK_SET);
  long n = _read(::fileno(terminal), echoed, sizeof echoed);
#else
  ssize_t n = ::pread(::fileno(terminal), echoed, sizeof echoed, 0);
#endif
  std::fclose(terminal);
  EXPECT_EQ(sorted(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0)), "eo");
}

INSTANTIATE_TEST_SUITE_P(
    Echo, ConsoleEchoTest,
    testing::Values(EchoCase{"DescriptorOne",
                             [](const std::string &t) { (void)!::write(1, t.data(), t.size()); }},
                    EchoCase{"DescriptorTwo",
                             [](const std::string &t) { (void)!::write(2, t.data(), t.size()); }},
                    EchoCase{"StandardOutputStream",
                             [](const std::string &t) {
                               std::fwrite(t.data(), 1, t.size(), stdout);
                               std::fflush(stdout);
                             }},
                    EchoCase{
                        "StandardErrorStream",
                        [](const std::string &t) { std::fwrite(t.data(), 1, t.size(), stderr); }}),
    [](const testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

// Content of one stream in the stress test. Standard output's bytes lie in 0x00..0x7F, standard
// error's in 0x80..0xFF, so that the command window tells them apart; each stream is a seeded
// sequence, so a lost, doubled or reordered piece shows at its position. NULs, '%' and newlines
// occur in standard output.
std::string streamContent(unsigned index, size_t size) {
  std::string content(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (index + 1);
  for (char &c : content) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(((x >> 24) & 0x7F) | (index == 1 ? 0x80 : 0));
  }
  return content;
}

size_t firstDifference(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return a.size() == b.size() ? std::string::npos : n;
}

TEST_F(ConsoleTest, TwoWritersOfTenMegabytesArriveWholeAndInOrder) {
  constexpr size_t kBytes = 10 * 1024 * 1024;
  const std::string expected[2] = {streamContent(0, kBytes), streamContent(1, kBytes)};
  std::string collected;
  collected.reserve(2 * kBytes + 1024);
  host::setTranscriptListener([&](const std::string &text) { collected += text; });
  ASSERT_TRUE(returned(runConsole(), true));

  std::atomic<int> running{2};
  std::atomic<bool> writeFailed{false};
  auto writer = [&](unsigned index) {
    FILE *stream = index == 0 ? stdout : stderr;
    // Sizes from single bytes (partial lines) to more than a pipe holds.
    const size_t limits[] = {7, 300, 5000, 100000};
    uint64_t x = 12345 + index;
    size_t pos = 0;
    for (unsigned turn = 0; pos < kBytes; ++turn) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      size_t size = std::min(kBytes - pos, 1 + static_cast<size_t>(x >> 33) % limits[turn % 4]);
      if (std::fwrite(expected[index].data() + pos, 1, size, stream) != size) writeFailed = true;
      pos += size;
    }
    --running;
  };
  std::thread out(writer, 0u), err(writer, 1u);
  // MATLAB's thread meanwhile: calls now and then, as model updates and dialogs would.
  size_t calls = 0;
  while (running.load() > 0) {
    host::CallResult result = runConsole({}, 0);
    ASSERT_TRUE(result.ok) << result.error;
    host::clearTranscript();
    ++calls;
    std::this_thread::yield();
  }
  out.join();
  err.join();
  ASSERT_TRUE(host::clear("orvane_console"));
  host::setTranscriptListener(nullptr);
  EXPECT_FALSE(writeFailed);
  EXPECT_GT(calls, 0u);

  std::string got[2];
  got[0].reserve(kBytes);
  got[1].reserve(kBytes);
  for (char c : collected) got[static_cast<unsigned char>(c) >> 7] += c;
  for (unsigned index = 0; index < 2; ++index) {
    SCOPED_TRACE("stream " + std::to_string(index));
    EXPECT_EQ(got[index].size(), kBytes);
    EXPECT_EQ(firstDifference(got[index], expected[index]), std::string::npos);
  }
}

TEST_F(ConsoleTest, ThousandCyclesLeaveNoThreadDescriptorOrArrayBehind) {
  for (int cycle = 0; cycle < 1000; ++cycle) {
    ASSERT_TRUE(returned(runConsole(), true)) << "cycle " << cycle;
    writeTo(stdout, "1");
    writeTo(stderr, "2");
    ASSERT_TRUE(host::clear("orvane_console")) << "cycle " << cycle;
  }
  // The last teardown closed the streams (Windows) or handed them back; either way as at the start.
  savedStreams().restore();
  EXPECT_EQ(threadsOnceDownTo(threadsBefore_), threadsBefore_);
  EXPECT_EQ(openDescriptors(), descriptorsBefore_);
  EXPECT_EQ(host::liveArrays(), arraysBefore_);
  EXPECT_EQ(host::leakedTemporaries(), temporariesBefore_);
  std::string text = host::transcript();
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '1'), 1000);
  EXPECT_EQ(std::count(text.begin(), text.end(), '2'), 1000);
}

}  // namespace
