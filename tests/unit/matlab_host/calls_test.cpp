// Calls through the emulated host: MATLAB errors and where they end, mexCallMATLAB propagating
// a callee's error versus the trapping forms, the command window, temporaries freed and counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "test_support.h"

namespace {

using namespace hosttest;
namespace host = orvane::host;

// Fixture that measures each test against the host's state at its start. SetUp clears the host and
// notes the transcript length, the live arrays and the leak counter; window() and newLeaks() then
// report just what was added since. TearDown demands that the live count is back where it began,
// so a test has to give up the results it holds, which happens when its locals go out of scope at
// the end of the body.
class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clear first, then take the baselines: whatever clearing does to the transcript or the
    // counters must not show up as the test's own doing.
    host::clearAll();
    mark_ = host::transcriptSize();
    live_ = host::liveArrays();
    leaked_ = host::leakedTemporaries();
  }
  void TearDown() override {
    // The trap switch is host-wide and outlives a call, so it is put back here; otherwise later
    // tests that expect a callee's error to end its caller would get a status instead.
    host::setTrapCalleeErrors(false);
    host::clearAll();
    EXPECT_EQ(host::liveArrays(), live_) << "arrays left alive by the test";
  }
  // Reading does not consume the text: a second call returns everything since SetUp again, so
  // expectations later in a test repeat the earlier output.
  std::string window() const { return host::transcriptSince(mark_); }
  // Cumulative over the test as well, so a test with several calls compares running totals, not
  // the leaks of the last call.
  size_t newLeaks() const { return host::leakedTemporaries() - leaked_; }
  size_t mark_ = 0, live_ = 0, leaked_ = 0;
};

TEST_F(Calls, ErrorEndsTheCallWithItsTextAndUnwinds) {
  auto r = probe("error").s("Parameter 'x' must be a scalar.\n").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'x' must be a scalar.\n");
  EXPECT_EQ(r.errorIdentifier, "");
  EXPECT_TRUE(r.outputs.empty());
  // The guard's line comes before the report, so the unwinding through the MEX function finishes
  // before the host shows the error. The host adds a newline of its own, and a text that already
  // ends in one therefore leaves a blank line.
  EXPECT_EQ(window(),
            "guard released\nError using hostprobe_probe\nParameter 'x' must be a scalar.\n\n");
  EXPECT_EQ(host::lastError(), "Parameter 'x' must be a scalar.\n");
}

// The identifier travels in the result alone; the window shows just the formatted text.
TEST_F(Calls, ErrorWithIdentifierFormatsItsText) {
  auto r = probe("errorid").s("orvane:test").s("bad value").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "bad value (7)");
  EXPECT_EQ(r.errorIdentifier, "orvane:test");
  EXPECT_EQ(window(), "Error using hostprobe_probe\nbad value (7)\n");
}

TEST_F(Calls, ResultsBelongToTheCaller) {
  auto r = probe("count").run(1);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 1);
  EXPECT_EQ(newLeaks(), 0u);
  // The one extra live array is the result held by r. It no longer counts as a temporary of the
  // ended call, hence no leak.
  EXPECT_EQ(host::liveArrays(), live_ + 1);
}

// No outputs are requested, yet the value the function put in its first output slot still arrives.
TEST_F(Calls, AnsOfABareStatementIsKept) {
  auto r = probe("ans").run(0, "hostprobe_other");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 1);
}

TEST_F(Calls, UnassignedOutputIsAnError) {
  auto r = probe("noassign").run(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "One or more output arguments not assigned during call to \"hostprobe_probe\".");
}

TEST_F(Calls, UnknownFunctionIsAnError) {
  auto r = host::call("hostprobe_nosuch", 0, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Undefined function or variable 'hostprobe_nosuch'.");
  EXPECT_EQ(r.errorIdentifier, "MATLAB:UndefinedFunction");
  // There is no "Error using" header, because the lookup failed at top level with no function
  // running.
  EXPECT_EQ(window(), "Undefined function or variable 'hostprobe_nosuch'.\n");
  // Names that are empty, contain a path or a space, or start with a digit end in the same
  // undefined-function error as a well-formed name that does not exist.
  for (const char *bad : {"", "../hostprobe_probe", "hostprobe probe", "1abc"}) {
    SCOPED_TRACE(bad);
    r = host::call(bad, 0, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, std::string("Undefined function or variable '") + bad + "'.");
  }
}

TEST_F(Calls, ExceptionsEscapingAMexFunctionBecomeMatlabErrors) {
  auto r = probe("throw_std").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Unexpected Standard exception from MEX file.\nWhat() is:boom\n..");
  r = probe("throw_int").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Unexpected unknown exception from MEX file..");
}

// The header names the callee, where the error was raised, not the caller it also ended. The
// number in the text grows with the calls made to hostprobe_other within a test: 1 here, 2 in
// EvalStringRunsSimpleStatements, where a good call comes first.
TEST_F(Calls, CalleeErrorEndsTheCallingMexFunction) {
  auto r = probe("call").s("hostprobe_other").s("error").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "other failed 1");
  EXPECT_EQ(r.errorIdentifier, "hostprobe:other");
  // The caller never saw a status: nothing after its mexCallMATLAB ran.
  EXPECT_EQ(window(), "Error using hostprobe_other\nother failed 1\n");
}

TEST_F(Calls, CalleeErrorIsNotCaughtAsAStandardException) {
  auto r = probe("call_catch").s("hostprobe_other").s("error").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(window(), "Error using hostprobe_other\nother failed 1\n");
}

// Here the header names the caller, unlike for an error raised inside a callee: no callee was ever
// entered, so the failed lookup counts as the caller's own error.
TEST_F(Calls, UnknownCalleeEndsTheCallerToo) {
  auto r = probe("call").s("hostprobe_nosuch").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Undefined function or variable 'hostprobe_nosuch'.");
  EXPECT_EQ(window(),
            "Error using hostprobe_probe\nUndefined function or variable 'hostprobe_nosuch'.\n");
}

TEST_F(Calls, TrapSwitchReturnsAStatusInstead) {
  host::setTrapCalleeErrors(true);
  auto r = probe("call").s("hostprobe_other").s("error").run();
  EXPECT_TRUE(r.ok) << r.error;
  // Only the status printed by the probe is in the window. The callee's error is not shown, but
  // its text can still be had from lastError().
  EXPECT_EQ(window(), "returned 1\n");
  EXPECT_EQ(host::lastError(), "other failed 1");
  r = probe("call").s("hostprobe_nosuch").run();
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(window(), "returned 1\nreturned 1\n");
}

TEST_F(Calls, SuccessfulCallReturnsZeroAndResults) {
  auto r = probe("call").s("str2num").s("[1 2 3]").run(1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(window(), "returned 0\n");
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(mxGetN(r.outputs[0].get()), 3u);
  EXPECT_EQ(mxGetPr(r.outputs[0].get())[2], 3);
  EXPECT_EQ(newLeaks(), 0u);
}

// The trapping form works without the host-wide switch, which is off here, and hands the error
// over as an object instead of a status.
TEST_F(Calls, WithTrapReturnsAnMException) {
  auto r = probe("trap").s("hostprobe_other").s("error").run(1);
  ASSERT_TRUE(r.ok) << r.error;
  const mxArray *e = r.outputs[0].get();
  EXPECT_STREQ(mxGetClassName(e), "MException");
  EXPECT_TRUE(mxIsClass(e, "MException"));
  EXPECT_FALSE(mxIsNumeric(e));
  EXPECT_EQ(host::exceptionMessage(e), "other failed 1");
  EXPECT_EQ(host::exceptionIdentifier(e), "hostprobe:other");
  EXPECT_EQ(window(), "");  // trapped: nothing shown

  r = probe("trap").s("hostprobe_other").s("fine").run(2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(mxIsEmpty(r.outputs[0].get()));  // NULL from the trap
  EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 2);

  // The probe returns the message and identifier it read as plain text, so exceptionMessage() on
  // the first output finds no MException and gives an empty string.
  r = probe("trap_read").s("hostprobe_nosuch").run(2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(text(r.outputs[0].get()), "Undefined function or variable 'hostprobe_nosuch'.");
  EXPECT_EQ(text(r.outputs[1].get()), "MATLAB:UndefinedFunction");
  EXPECT_EQ(host::exceptionMessage(r.outputs[0].get()), "");  // not an MException
  EXPECT_EQ(newLeaks(), 0u);
}

// The 51 outputs of the first case are one over the limit, and argument positions in the messages
// count from 1. Arguments passed in from host code get the same null check, with "call" as the
// prefix.
TEST_F(Calls, BadCallArgumentsAreMatlabErrors) {
  struct {
    const char *command;
    const char *error;
  } cases[] = {
      {"call_many",
       "mexCallMATLAB: at most 50 outputs and 50 inputs are allowed (nlhs = 51, nrhs = 0)."},
      {"call_null_name", "mexCallMATLAB: the function name is NULL."},
      {"call_null_arg", "mexCallMATLAB: input argument 1 of 'hostprobe_other' is NULL."},
      {"recurse", "Maximum recursion limit of 100 reached."},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.command);
    auto r = probe(c.command).run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  auto r = host::call("hostprobe_probe", 0, {nullptr});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "call: input argument 1 is NULL.");
  // A negative output count is refused here, whereas host::invoke accepts -1 and enters the
  // function.
  r = host::call("hostprobe_probe", -1, {});
  EXPECT_FALSE(r.ok);
}

// The name follows the innermost running call: the callee sees its own name, and once the calls
// are over the name is empty again.
TEST_F(Calls, MexFunctionNameIsTheRunningFunction) {
  auto r = probe("name").run(1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(text(r.outputs[0].get()), "hostprobe_probe");
  r = probe("call").s("hostprobe_other").run();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(window(), "hostprobe_other in hostprobe_other\nreturned 0\n");
  EXPECT_STREQ(mexFunctionName(), "");
}

TEST_F(Calls, PrintAndWarningsGoToTheCommandWindow) {
  auto r = probe("printf").run(1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 9);  // "42% of x\n"
  probe("warn").s("Block reduction is on.\n").run();
  probe("warn").s("plain").run();
  EXPECT_EQ(window(), "42% of x\nWarning: Block reduction is on.\n\nWarning: plain\n");
  // A mark past the end of the transcript gives empty text, not an error.
  EXPECT_EQ(host::transcriptSince(host::transcriptSize() + 5), "");
}

// The host has to hold on to the open pipe behind the descriptor, not its number. The number is
// pointed at pipe B after setEcho, and the line must still come out of pipe A.
TEST_F(Calls, EchoGoesToTheDescriptorAsItWasWhenSet) {
  int pipeA[2], pipeB[2];
  ASSERT_EQ(pipe(pipeA), 0);
  ASSERT_EQ(pipe(pipeB), 0);
  int fd = dup(pipeA[1]);
  host::setEcho(fd);
  // A later redirection onto the descriptor must not receive the echo.
  ASSERT_EQ(dup2(pipeB[1], fd), fd);
  mexPrintf("one %d\n", 1);
  host::setEcho(-1);
  mexPrintf("not echoed\n");
  // The write ends must be closed before the reads: read on pipe B returns 0 only once no writer
  // is left, and would block otherwise.
  close(pipeA[1]);
  close(pipeB[1]);
  close(fd);
  char buffer[64] = {};
  ssize_t n = read(pipeA[0], buffer, sizeof buffer - 1);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "one 1\n");
  EXPECT_EQ(read(pipeB[0], buffer, sizeof buffer), 0);
  close(pipeA[0]);
  close(pipeB[0]);
}

TEST_F(Calls, ListenerSeesEveryAppend) {
  std::vector<std::string> seen;
  host::setTranscriptListener([&](const std::string &t) {
    seen.push_back(t);
    // Printing from inside the listener would recurse without end if it were reported again. The
    // nested text still goes to the transcript, so it shows in window() but not in seen.
    mexPrintf("(nested)");  // not reported to the listener again
  });
  probe("warn").s("w").run();
  host::call("hostprobe_nosuch", 0, {});
  // The listener refers to the local vector, so it has to be removed before the test returns.
  host::setTranscriptListener(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Warning: w\n", "Undefined function or variable 'hostprobe_nosuch'.\n"}));
  EXPECT_EQ(window(),
            "Warning: w\n(nested)Undefined function or variable 'hostprobe_nosuch'.\n(nested)");
}

// The leak total runs through the three calls: 3 after the first, still 3 after the second, whose
// arrays all hang from the returned struct, and 4 after the third.
TEST_F(Calls, TemporariesAreFreedAndCountedAtTheEndOfACall) {
  auto r = probe("leak").n(3).run();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(newLeaks(), 3u);
  EXPECT_EQ(host::liveArrays(), live_);

  r = probe("store").run(1);  // elements stored in a cell or struct are not temporaries
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(newLeaks(), 3u);
  const mxArray *s = r.outputs[0].get();
  EXPECT_EQ(text(mxGetField(s, 0, "name")), "three");
  EXPECT_EQ(text(mxGetCell(mxGetField(s, 0, "value"), 0)), "one");
  // Nested arrays count one by one: the struct, its name, its cell and that cell's first element,
  // all read above, are four of the five.
  EXPECT_EQ(host::liveArrays(), live_ + 5);
  r.outputs.clear();

  r = probe("replace_cell").run(1);  // the replaced element is left to the host
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(newLeaks(), 4u);
  EXPECT_EQ(mxGetScalar(mxGetCell(r.outputs[0].get(), 0)), 2);
}

// A result fetched through mexCallMATLAB passes to the calling function. If that function drops
// it, it is freed and counted as one leak when the caller ends.
TEST_F(Calls, ResultsOfACallByNameAreTheCallersTemporaries) {
  auto r = probe("call_drop").run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(newLeaks(), 1u);
  EXPECT_EQ(host::liveArrays(), live_);
}

// Leaks are counted for calls that end normally. An error gives a function no chance to tidy up,
// so its arrays are freed with the counter untouched.
TEST_F(Calls, AfterAnErrorTheCallsArraysAreFreedWithoutCounting) {
  auto r = probe("leak_then_error").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(newLeaks(), 0u);
  EXPECT_EQ(host::liveArrays(), live_);
}

// Arrays made by a destructor while the error unwinds belong to the failed call too, so the host
// must sweep after the unwinding, not when the error is raised.
TEST_F(Calls, AfterAnErrorTheHostAlsoFreesWhatTheUnwindCreated) {
  auto r = probe("create_in_unwind").run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "raised before the guard ran");
  EXPECT_EQ(newLeaks(), 0u);
  EXPECT_EQ(host::liveArrays(), live_);
}

// The caller goes on running after a trapped error and still owns its arrays, so destroying them
// is allowed. Without the trap, the same step during the unwinding aborts, as
// FreeingWhatMatlabFreesAfterAnErrorAborts shows.
TEST_F(Calls, ATrappedErrorEndsOnlyTheCallee) {
  auto r = probe("destroy_after_trapped_call").s("error").s("callee failed").run(1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(mxIsLogicalScalarTrue(r.outputs[0].get()));
  r.outputs.clear();
  EXPECT_EQ(newLeaks(), 0u);
  EXPECT_EQ(host::liveArrays(), live_);
}

TEST_F(Calls, ArraysCreatedOutsideCallsAreNeverFreedByTheHost) {
  mxArray *mine = mxCreateDoubleScalar(1);
  probe("count").run(1);
  EXPECT_TRUE(mxIsDouble(mine));
  // Only mine is left: the result of the call was released at the end of its statement.
  EXPECT_EQ(host::liveArrays(), live_ + 1);
  mxDestroyArray(mine);
}

// Each output must be an array of its own, because the results are released separately from the
// arguments and from each other. Sharing one array would free it twice.
TEST_F(Calls, ReturningAnArrayNotOwnedGivesTheCallerACopy) {
  ArrayPtr seven = num(7);
  auto r = host::call("hostprobe_probe", 1, {str("return_arg").get(), seven.get()});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.outputs[0].get(), seven.get());
  EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 7);
  r = probe("return_twice").run(2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.outputs[0].get(), r.outputs[1].get());
  EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 5);
}

TEST_F(Calls, ReturningADestroyedArrayIsAnError) {
  auto r = probe("return_destroyed").run(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Output argument 1 of \"hostprobe_probe\" is not a valid array (destroyed already?).");
}

TEST_F(Calls, CallByNameOutsideAnyCallReturnsAStatus) {
  // Host-side code (the emulated Simulink, tests) may use mexCallMATLAB at the top level: there is
  // no MEX function to end, so a failure comes back as 1 and is shown like a command's error.
  mxArray *in[] = {mxCreateString("[1 2]")};
  mxArray *out[1] = {nullptr};
  EXPECT_EQ(mexCallMATLAB(1, out, 1, in, "str2num"), 0);
  EXPECT_EQ(mxGetN(out[0]), 2u);
  mxDestroyArray(out[0]);
  EXPECT_EQ(mexCallMATLAB(0, nullptr, 1, in, "hostprobe_nosuch"), 1);
  EXPECT_EQ(window(), "Undefined function or variable 'hostprobe_nosuch'.\n");
  // On success the trapping form returns NULL; on failure it returns an array that the caller has
  // to destroy.
  mxArray *e = mexCallMATLABWithTrap(0, nullptr, 1, in, "str2num");
  EXPECT_EQ(e, nullptr);
  e = mexCallMATLABWithTrap(0, nullptr, 0, nullptr, "str2num");
  EXPECT_EQ(host::exceptionMessage(e), "Not enough input arguments.");
  EXPECT_EQ(host::exceptionIdentifier(e), "MATLAB:minrhs");
  mxDestroyArray(e);
  mxDestroyArray(in[0]);
  EXPECT_EQ(mexEvalString("hostprobe_nosuch"), 1);
  EXPECT_EQ(mexEvalString(nullptr), 1);
  EXPECT_EQ(mexEvalString("  ;"), 0);
}

// A registered name hides the module function of the same name until it is unregistered. Asking
// for two outputs makes this builtin fail after it has already set the first, which checks that a
// half-finished result is freed.
TEST_F(Calls, BuiltinsComeBeforeModulesAndRunAtABoundary) {
  host::registerBuiltin("hostprobe_other", [](int nlhs, mxArray *plhs[], int, const mxArray *[]) {
    plhs[0] = mxCreateString("builtin");
    if (nlhs > 1) mexErrMsgTxt("builtin failed");
  });
  EXPECT_TRUE(host::isBuiltin("hostprobe_other"));
  auto r = host::call("hostprobe_other", 1, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(text(r.outputs[0].get()), "builtin");
  r = host::call("hostprobe_other", 2, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "builtin failed");
  EXPECT_EQ(window(), "Error using hostprobe_other\nbuiltin failed\n");
  EXPECT_EQ(host::liveArrays(), live_);  // the failed call's output was freed
  host::unregisterBuiltin("hostprobe_other");
  EXPECT_FALSE(host::isBuiltin("hostprobe_other"));
  r = host::call("hostprobe_other", 1, {});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(mxIsDouble(r.outputs[0].get()));
}

TEST_F(Calls, HostBuiltinsErrorAndWarning) {
  // The temporaries made by str() live until the end of the full statement, so the raw pointers
  // stay valid throughout the call.
  auto r = host::call("error", 0, {str("orvane:x").get(), str("went wrong").get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "went wrong");
  EXPECT_EQ(r.errorIdentifier, "orvane:x");
  r = host::call("warning", 0, {str("careful").get()});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(window(), "Error using error\nwent wrong\nWarning: careful\n");
}

TEST_F(Calls, EvalStringRunsSimpleStatements) {
  auto r = probe("eval").s("hostprobe_other('x', 2);").run(1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 0);
  // The statement fails in the callee and ends the probe with it, while the text below that cannot
  // be parsed is reported without a header.
  r = probe("eval").s("hostprobe_other error").run(1);  // command syntax; the error propagates
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "other failed 2");
  r = probe("eval").s("x = = 1").run(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Error: Unexpected MATLAB expression.");
  EXPECT_EQ(window(),
            "hostprobe_other in hostprobe_other\nError using hostprobe_other\nother failed 2\n"
            "Error: Unexpected MATLAB expression.\n");
}

// Outputs go straight into the caller's raw array, so the caller has to take ownership. An error
// comes back in the result alone, and a null entry point gives a failed result instead of a crash.
TEST_F(Calls, InvokeEntersAnEntryPointDirectly) {
  std::string error;
  host::MexFunctionPtr entry = host::loadModule("hostprobe_probe", &error);
  ASSERT_NE(entry, nullptr) << error;
  ArrayPtr cmd = str("count");
  const mxArray *in[] = {cmd.get()};
  mxArray *out[1] = {nullptr};
  auto r = host::invoke("hostprobe_probe", entry, 1, out, 1, in);
  ASSERT_TRUE(r.ok) << r.error;
  ArrayPtr result(out[0]);  // stays the caller's
  EXPECT_EQ(mxGetScalar(result.get()), 1);
  ArrayPtr err = str("error"), msg = str("in a callback");
  const mxArray *in2[] = {err.get(), msg.get()};
  r = host::invoke("hostprobe_probe", entry, -1, nullptr, 2, in2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "in a callback");
  EXPECT_EQ(window(), "guard released\n");  // not shown: the caller reports it
  EXPECT_FALSE(host::invoke("x", nullptr, 0, nullptr, 0, nullptr).ok);
}

// Both calls leave an array behind, but the first ends in an error and is not counted, so the
// total is 1.
TEST_F(Calls, RunAsFunctionIsABoundaryForAnyCode) {
  auto r = host::runAsFunction("mdlStart", [] {
    mxCreateDoubleScalar(1);  // left behind
    EXPECT_STREQ(mexFunctionName(), "mdlStart");
    mexErrMsgTxt("stopped");
  });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "stopped");
  r = host::runAsFunction("mdlOutputs", [] { mxCreateDoubleScalar(1); });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(newLeaks(), 1u);
}

using CallsDeathTest = Calls;

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// writes to stderr. The abort and any change of state stay in the child.
TEST_F(CallsDeathTest, CallsFromAnotherThreadAbortLoudly) {
  EXPECT_DEATH(probe("thread").run(), "mexPrintf called from a thread other than MATLAB's thread");
}

TEST_F(CallsDeathTest, DestroyingAnArgumentAborts) {
  EXPECT_DEATH(probe("destroy_arg").n(1).run(),
               "mxDestroyArray: the array is an argument of a running call");
}

TEST_F(CallsDeathTest, DestroyingACellElementAborts) {
  EXPECT_DEATH(probe("destroy_element").run(), "mxDestroyArray: the array belongs to a cell");
}

// MATLAB frees a failed call's arrays and memory after the error: the call freeing them as well
// (in a destructor the error runs, or later) frees them twice, and the host says so, whatever
// the build.
TEST_F(CallsDeathTest, FreeingWhatMatlabFreesAfterAnErrorAborts) {
  const char *afterError =
      "mxDestroyArray: the array is freed by MATLAB after the error that is ending the call to "
      "hostprobe_probe";
  EXPECT_DEATH(probe("destroy_in_unwind").run(), afterError);
  EXPECT_DEATH(probe("destroy_in_unwind_of_call").s("error").s("callee failed").run(), afterError);
  EXPECT_DEATH(probe("free_in_unwind").run(),
               "mxFree: the memory is freed by MATLAB after the error that is ending the call to "
               "hostprobe_probe");
  // Both calls belong in one statement: the array kept by the first exists only in the child
  // process, where the second must find it.
  EXPECT_DEATH(
      {
        probe("keep_then_error").run();
        probe("destroy_kept").run();
      },
      "mxDestroyArray: not a live array: it was freed by MATLAB after the error that ended the "
      "call to hostprobe_probe");
}

TEST_F(CallsDeathTest, DestroyingAnArrayTwiceAborts) {
  // The pattern is a regular expression, so the dot before "freed twice" matches whichever
  // character the message has there.
  EXPECT_DEATH(probe("destroy_twice").run(),
               "mxDestroyArray: not a live array: it was destroyed by mxDestroyArray .freed twice");
  // Freed by the host when its call ended, then destroyed by code that kept it.
  EXPECT_DEATH(
      {
        mxArray *kept = nullptr;
        host::registerBuiltin("hostprobe_keep", [&kept](int, mxArray *[], int, const mxArray *[]) {
          // Stored outside the call but not returned, the array is still a temporary of
          // hostprobe_keep. The host frees it when the call ends and the pointer goes stale.
          kept = mxCreateDoubleScalar(1);
        });
        host::call("hostprobe_keep", 0, {});
        mxDestroyArray(kept);
      },
      "mxDestroyArray: not a live array: it was freed by MATLAB when the call to hostprobe_keep "
      "ended");
}

// With no call to end there is nowhere to unwind to, so the host aborts instead of raising the
// error.
TEST_F(CallsDeathTest, ErrorOutsideAnyCallAborts) {
  EXPECT_DEATH(mexErrMsgTxt("nowhere"), "a MATLAB error was raised outside any MEX call");
}

}  // namespace
