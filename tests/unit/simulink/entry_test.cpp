// The S-function entry: Simulink's first call through the host by name, its later calls with
// nlhs < 0, the command-line hook, the name check, and the MATLAB-mode sizes query.
#include <cmath>

#include "support.h"

namespace sltest {
namespace {

using orvane::host::call;

// Checks how an S-function MEX-file tells its kinds of caller apart: Simulink's first call,
// Simulink's later callback calls, and a plain call from MATLAB that asks for the sizes. The
// Simulink side is driven through an Engine, and the order of calls is read from lines that the
// module's hooks write to the log. The MATLAB side calls the module directly through the host,
// mostly with the arguments (t, x, u, flag, parameters) collected in SizesCall. Errors come back
// as text in the Outcome or the CallResult.
class EntryTest : public SimulinkTest {};

TEST_F(EntryTest, FirstCallComesByNameWithTheSimStructInXThenLaterCallsHaveNegativeNlhs) {
  auto m = model();
  probe(*m, "P", "''");
  Engine e(m);
  Outcome o = e.run(1);
  ASSERT_TRUE(o.ok) << o.error;
  std::vector<std::string> hooks = linesStarting(log(), "[hook]");
  std::vector<std::string> expected = {
      // Simulink's first call: nlhs 1, (t, x, u, flag 0) with the SimStruct in the rows of x;
      // the command-line hook sees it before the glue registers the callbacks.
      "[hook] every nlhs=1 nrhs=4 x=3x1 flag=0", "[hook] cmdline nlhs=1 nrhs=4",
      // Then every callback through mexFunction with nlhs < 0, SimStruct in plhs[1].
      "[hook] every nlhs=-1 code=1 ss=yes",  // mdlInitializeSizes
      "[hook] every nlhs=-1 code=2 ss=yes",  // mdlInitializeSampleTimes
      "[hook] every nlhs=-1 code=3 ss=yes",  // mdlStart
      "[hook] every nlhs=-1 code=4 ss=yes",  // mdlOutputs
      "[hook] every nlhs=-1 code=5 ss=yes",  // mdlTerminate
  };
  // Comparing the whole list shows that the command-line hook runs for the first call only, and
  // that one step produces exactly one call for each of the five callbacks.
  EXPECT_EQ(hooks, expected);
  EXPECT_TRUE(orvane::host::isLoaded("slprobe_events"));
}

// The direct call with "take" changes the module's behaviour for what follows, so it must come
// before the update. The module then handles Simulink's first call on its own, and the engine has
// to notice that no callbacks were registered instead of going on to mdlInitializeSizes.
TEST_F(EntryTest, ModuleThatTakesTheFirstCallItselfRegistersNoCallbacks) {
  auto m = model();
  probe(*m, "P", "''");
  ArrayPtr take = str("take");
  ASSERT_TRUE(call("slprobe_events", 0, {take.get()}).ok);
  Engine e(m);
  Outcome o = e.update();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error,
            "S-function 'slprobe_events' of 'sl/P' did not register its callbacks: its MEX-file "
            "answered Simulink's first call itself.");
  EXPECT_EQ(o.callback, "first call");
  EXPECT_EQ(count(log(), "mdlInitializeSizes"), 0);
}

// The module is found and loaded under its file name; the failure comes from comparing that name
// with the one compiled into it. The message quotes both.
TEST_F(EntryTest, NameMismatchBetweenSFunctionNameAndFileFailsTheFirstCall) {
  auto m = model();
  probe(*m, "P", "''", "slprobe_badname");
  Engine e(m);
  Outcome o = e.update();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error,
            "S-function name mismatch: the MEX-file 'slprobe_badname' was built with "
            "S_FUNCTION_NAME 'slprobe_wrongname'. S_FUNCTION_NAME must be the name of the "
            "MEX-file.");
  EXPECT_EQ(o.block, "sl/P");
  EXPECT_EQ(o.callback, "first call");
}

TEST_F(EntryTest, MissingModuleFailsTheFirstCallWithTheHostsError) {
  auto m = model();
  probe(*m, "P", "", "slprobe_missing");
  Engine e(m);
  Outcome o = e.update();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.callback, "first call");
  // Only the module name is looked for, because the rest of the text comes from the host and not
  // from the engine.
  EXPECT_NE(o.error.find("slprobe_missing"), std::string::npos) << o.error;
}

// Default arguments of a sizes query: flag 0, empty x and u, and one empty string as the single
// parameter. The struct owns the arrays and run() passes only raw pointers, so a test replaces a
// member to change one argument and can call run() again.
struct SizesCall {
  ArrayPtr t = num(0), x = ArrayPtr(mxCreateDoubleMatrix(0, 0, mxREAL)),
           u = ArrayPtr(mxCreateDoubleMatrix(0, 0, mxREAL)), flag = num(0), p = str("");
  orvane::host::CallResult run(int nlhs = 1) {
    return call("slprobe_events", nlhs, {t.get(), x.get(), u.get(), flag.get(), p.get()});
  }
};

// Copies the data out, so the result stays valid after the mxArray is gone. The checks are
// non-fatal because a function that returns a value cannot use the ASSERT macros.
std::vector<double> column(const mxArray *a) {
  EXPECT_TRUE(mxIsDouble(a));
  EXPECT_EQ(mxGetN(a), 1u);
  const double *pr = mxGetPr(a);
  return std::vector<double>(pr, pr + mxGetNumberOfElements(a));
}

// The query runs mdlInitializeSizes once, with mode 1 instead of the 0 of a normal simulation, and
// puts the module name in the log where a block path would stand. For the default probe the column
// reports one output of width 1, one declared parameter and two pointer work entries.
TEST_F(EntryTest, MatlabModeSizesQueryReturnsTheSizesColumn) {
  SizesCall c;
  auto r = c.run();
  ASSERT_TRUE(r.ok) << r.error;
  // [cont states; disc states; output width; input width; 0; feedthrough; sample times;
  //  declared parameters; input ports; output ports; pointer work; options]
  EXPECT_EQ(column(r.outputs[0].get()), (std::vector<double>{0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 2, 0}));
  EXPECT_EQ(linesStarting(log(), "[slprobe_events]"),
            (std::vector<std::string>{"[slprobe_events] mdlInitializeSizes mode=1 count=1"}));
}

TEST_F(EntryTest, MatlabModeSizesShowOptionsAsAssignedAndTerminateWhenPromised) {
  SizesCall c;
  c.p = str("assign");
  auto r = c.run();
  ASSERT_TRUE(r.ok) << r.error;
  // Index 11 is the last of the twelve entries, the options. It holds only the last value
  // assigned, since a second ssSetOptions replaces the first.
  EXPECT_EQ(column(r.outputs[0].get())[11], double(SS_OPTION_NONVOLATILE));
  EXPECT_EQ(count(log(), "[slprobe_events] mdlTerminate"), 0);

  c.p = str("tonexit");
  r = c.run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(column(r.outputs[0].get())[11], double(SS_OPTION_CALL_TERMINATE_ON_EXIT));
  // The log still includes the "assign" query, which was shown above to add no terminate call, so
  // this one belongs to "tonexit".
  EXPECT_EQ(count(log(), "[slprobe_events] mdlTerminate"), 1);
}

// With nlhs 0 MATLAB still has room for one output, which it shows as ans, so the sizes column
// must be returned in this case too.
TEST_F(EntryTest, MatlabModeWithoutResultStillAnswers) {
  SizesCall c;
  auto r = c.run(0);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(mxGetNumberOfElements(r.outputs[0].get()), 12u);
}

// x gets the 3x1 shape that a real first call has, together with nlhs 1 and flag 0. Since no live
// SimStruct stands behind the values, the module must answer with the twelve sizes like any other
// MATLAB call.
TEST_F(EntryTest, ForgedFirstCallMarkerWithoutALiveSimStructIsAMatlabModeCall) {
  SizesCall c;
  c.x.reset(mxCreateDoubleMatrix(3, 1, mxREAL));
  double *x = mxGetPr(c.x.get());
  x[0] = 87290906670419.0;
  x[1] = 4096;
  x[2] = 0;
  auto r = c.run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(mxGetNumberOfElements(r.outputs[0].get()), 12u);
}

TEST_F(EntryTest, MatlabModeErrors) {
  struct Case {
    const char *what;
    std::function<orvane::host::CallResult()> call;
    const char *error;
  };
  // These owners must outlive the cases table, because the stored calls hold only raw pointers to
  // the arrays.
  ArrayPtr t = num(0), e = ArrayPtr(mxCreateDoubleMatrix(0, 0, mxREAL)), charFlag = str("a"),
           half = num(1.5), three = num(3), pair = ArrayPtr(mxCreateDoubleMatrix(1, 2, mxREAL)),
           complexFlag = ArrayPtr(mxCreateDoubleMatrix(1, 1, mxCOMPLEX)), zero = num(0),
           params2 = str("params=2"), failSizes = str("fail:sizes"),
           raiseSizes = str("raise:sizes");
  auto with = [&](int nlhs, std::vector<const mxArray *> args) {
    // Captured by value, since the parameters of the outer lambda are gone by the time the stored
    // call is made.
    return [nlhs, args] { return call("slprobe_events", nlhs, args); };
  };
  // The cases follow the checks from the outside in: number of arguments, type and shape of the
  // flag, its value, the parameter count, then failures inside the callback. Flag 3 is a proper
  // integer scalar, so it passes the type check and is refused for its value. Arguments after the
  // fourth count as parameters, so five inputs supply one where "params=2" wants two, and four
  // inputs supply none.
  const Case cases[] = {
      {"three inputs", with(1, {t.get(), e.get(), e.get()}),
       "S-function 'slprobe_events' called from MATLAB needs at least 4 input arguments: sizes "
       "= slprobe_events(t, x, u, flag, p1, ...)."},
      {"two outputs", with(2, {t.get(), e.get(), e.get(), zero.get()}),
       "S-function 'slprobe_events' called from MATLAB returns at most one output argument (the "
       "sizes vector)."},
      {"char flag", with(1, {t.get(), e.get(), e.get(), charFlag.get()}),
       "The flag (fourth input argument) of S-function 'slprobe_events' must be a real numeric "
       "integer scalar."},
      {"fractional flag", with(1, {t.get(), e.get(), e.get(), half.get()}),
       "The flag (fourth input argument) of S-function 'slprobe_events' must be a real numeric "
       "integer scalar."},
      {"vector flag", with(1, {t.get(), e.get(), e.get(), pair.get()}),
       "The flag (fourth input argument) of S-function 'slprobe_events' must be a real numeric "
       "integer scalar."},
      {"complex flag", with(1, {t.get(), e.get(), e.get(), complexFlag.get()}),
       "The flag (fourth input argument) of S-function 'slprobe_events' must be a real numeric "
       "integer scalar."},
      {"flag 3", with(1, {t.get(), e.get(), e.get(), three.get()}),
       "S-function 'slprobe_events' called from MATLAB answers only flag 0 (the sizes query), "
       "not flag 3."},
      {"parameter count", with(1, {t.get(), e.get(), e.get(), zero.get(), params2.get()}),
       "S-function 'slprobe_events' is expecting 2 parameters but only 1 were specified"},
      {"no parameter", with(1, {t.get(), e.get(), e.get(), zero.get()}),
       "S-function 'slprobe_events' is expecting 1 parameters but only 0 were specified"},
      {"error status in sizes", with(1, {t.get(), e.get(), e.get(), zero.get(), failSizes.get()}),
       "slprobe_events failed in sizes\n"},
      {"MATLAB error in sizes", with(1, {t.get(), e.get(), e.get(), zero.get(), raiseSizes.get()}),
       "slprobe_events raised in sizes\n"},
  };
  for (const Case &c : cases) {
    auto r = c.call();
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace sltest
