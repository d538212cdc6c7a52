// MEX modules in the emulated host: loading from the MEX folder, clear with fresh statics on the
// next load, exit functions (last registration wins, once per clear, never after an error, not
// while locked, at process exit) and their failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

// MATLAB's extension of MEX files on the platform the tests run on.
#if defined(_WIN64)
const std::string kMexext = "mexw64";
#elif defined(_WIN32)
const std::string kMexext = "mexw32";
#else
const std::string kMexext = "mexa64";
#endif

using namespace hosttest;
namespace host = orvane::host;

// Each test starts with the modules cleared and a fresh transcript mark, so window() holds only
// the text of that test. Probe calls load hostprobe_probe on demand, and its statics, lock and
// registered exit function last until a clear succeeds. The count command therefore tells a fresh
// copy, which answers 1, from one that survived.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    host::clearAll();
    // Taken after clearAll, so that text printed by exit functions during that clear falls before
    // the mark.
    mark_ = host::transcriptSize();
  }
  void TearDown() override {
    // A test that locked the probe unlocks it so that the next one starts fresh.
    if (host::isLoaded("hostprobe_probe")) probe("unlock").run();
    host::clearAll();
  }
  std::string window() const { return host::transcriptSince(mark_); }
  // Gives the probe's call counter after this call. A failed call gives -1, which no count equals,
  // so the caller's comparison fails without touching a missing output.
  static double count() {
    auto r = probe("count").run(1);
    return r.ok ? mxGetScalar(r.outputs[0].get()) : -1;
  }
  size_t mark_ = 0;
};

TEST_F(Modules, LoadedOnFirstUseFromTheMexFolder) {
  EXPECT_EQ(host::mexext(), kMexext);
  EXPECT_EQ(host::mexFolder(), ORVANE_MEX_DIR);
  EXPECT_FALSE(host::isLoaded("hostprobe_probe"));
  // This call does the loading: the module was absent one line above, and 1 is the first count of
  // fresh statics.
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(host::isLoaded("hostprobe_probe"));
  EXPECT_EQ(host::modulePath("hostprobe_probe"),
            std::string(ORVANE_MEX_DIR) + "/hostprobe_probe." + kMexext);
  EXPECT_EQ(host::loadedModules(), std::vector<std::string>{"hostprobe_probe"});
}

TEST_F(Modules, ClearUnloadsSoTheNextCallStartsFresh) {
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(host::clear("hostprobe_probe"));
  EXPECT_FALSE(host::isLoaded("hostprobe_probe"));
  EXPECT_FALSE(host::clear("hostprobe_probe"));  // not loaded any more
  EXPECT_EQ(count(), 1);
}

TEST_F(Modules, ExitFunctionLastRegistrationWinsAndRunsOnce) {
  probe("atexit").n(1).run();
  probe("atexit").n(2).run();
  EXPECT_EQ(window(), "");
  EXPECT_TRUE(host::clear("hostprobe_probe"));
  EXPECT_EQ(window(), "hostprobe_probe exit two\n");
  // Loads a new copy, so that the next clear has something to unload and can return true.
  count();
  EXPECT_TRUE(host::clear("hostprobe_probe"));  // the fresh copy registered nothing
  EXPECT_EQ(window(), "hostprobe_probe exit two\n");
}

TEST_F(Modules, ExitFunctionRunsAsTheModule) {
  // Exit one, unlike exit two, also prints the name it runs under, which shows whose context the
  // host sets up for a clear made outside any MEX call.
  probe("atexit").n(1).run();
  host::clearAll();
  EXPECT_EQ(window(), "hostprobe_probe exit one in hostprobe_probe\n");
}

TEST_F(Modules, ErrorDoesNotClearTheModule) {
  probe("atexit").n(1).run();
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(probe("error").s("failed").run().ok);
  EXPECT_TRUE(host::isLoaded("hostprobe_probe"));
  // The guard's text comes first: the probe's local guard is released before the host reports the
  // error.
  EXPECT_EQ(window(), "guard released\nError using hostprobe_probe\nfailed\n");
  EXPECT_EQ(count(), 2);  // same statics
  // The registration made before the error is still in place, so its text follows the error text.
  host::clear("hostprobe_probe");
  EXPECT_EQ(window(),
            "guard released\nError using hostprobe_probe\nfailed\nhostprobe_probe exit one in "
            "hostprobe_probe\n");
}

TEST_F(Modules, LockedModuleIsNotCleared) {
  probe("atexit").n(1).run();
  probe("lock").run();
  auto r = probe("islocked").run(1);
  EXPECT_TRUE(mxIsLogicalScalarTrue(r.outputs[0].get()));
  EXPECT_EQ(count(), 1);
  // Neither clear by name nor clearAll may touch a locked module: the count goes from 1 to 2
  // across both, and the exit function stays silent.
  EXPECT_FALSE(host::clear("hostprobe_probe"));
  host::clearAll();
  EXPECT_TRUE(host::isLoaded("hostprobe_probe"));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(window(), "");
  probe("unlock").run();
  EXPECT_TRUE(host::clear("hostprobe_probe"));
  EXPECT_EQ(window(), "hostprobe_probe exit one in hostprobe_probe\n");
}

TEST_F(Modules, EachModuleHasItsOwnExitFunction) {
  probe("atexit").n(2).run();
  host::call("hostprobe_other", 0, {});
  // Called twice because its exit text reports the calls this copy has seen.
  host::call("hostprobe_other", 0, {});
  EXPECT_TRUE(host::clear("hostprobe_other"));
  EXPECT_TRUE(host::isLoaded("hostprobe_probe"));
  host::clearAll();
  EXPECT_EQ(window(),
            "hostprobe_other in hostprobe_other\nhostprobe_other in hostprobe_other\n"
            "hostprobe_other exit after 2 calls\nhostprobe_probe exit two\n");
}

TEST_F(Modules, FailingExitFunctionsAreReportedNotFatal) {
  probe("atexit_raise").run();
  // An exit function that raises an error does not stop the unloading, so clear still returns
  // true.
  EXPECT_TRUE(host::clear("hostprobe_probe"));
  // The clear dropped the registration with the old copy; this call loads a new one and registers
  // a function that throws a C++ exception, which the host reports in other words.
  probe("atexit_throw").run();
  EXPECT_TRUE(host::clear("hostprobe_probe"));
  EXPECT_EQ(window(),
            "Error using hostprobe_probe\nexit failed\n"
            "Error using hostprobe_probe\nUnexpected Standard exception from MEX file.\nWhat() "
            "is:exit threw\n..\n");
  EXPECT_EQ(count(), 1);
}

TEST_F(Modules, RunningModuleCannotBeCleared) {
  // The probe is still executing when its own eval asks for the clear. The command succeeds, but
  // the module stays loaded.
  auto r = probe("eval").s("clear hostprobe_probe").run(1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(host::isLoaded("hostprobe_probe"));
  r = probe("eval").s("clear hostprobe_other").run(1);  // another module may be cleared
  ASSERT_TRUE(r.ok) << r.error;
  // Loads the other module, so that the following clear really unloads something.
  host::call("hostprobe_other", 0, {});
  r = probe("eval").s("clear('hostprobe_other')").run(1);
  EXPECT_FALSE(host::isLoaded("hostprobe_other"));
}

TEST_F(Modules, LoadFailuresSayWhy) {
  std::string error;
  EXPECT_EQ(host::loadModule("hostprobe_nogateway", &error), nullptr);
  EXPECT_EQ(error, "Invalid MEX-file '" + std::string(ORVANE_MEX_DIR) + "/hostprobe_nogateway." +
                       kMexext + "': Gateway function is missing.");
  EXPECT_FALSE(host::isLoaded("hostprobe_nogateway"));
  EXPECT_EQ(host::loadModule("hostprobe_nosuch", &error), nullptr);
  EXPECT_EQ(error, "Undefined function or variable 'hostprobe_nosuch'.");
  EXPECT_EQ(host::loadModule("hostprobe_nosuch"), nullptr);
  auto r = host::call("hostprobe_nogateway", 0, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorIdentifier, "MATLAB:invalidMEXFile");
}

// MATLAB shows the loader's own text: on Linux dlerror's, which names the missing library; on
// Windows the system's message, which does not, so the host names it from the import tables.
TEST_F(Modules, LoadFailureNamesTheMissingLibrary) {
  std::string error;
  EXPECT_EQ(host::loadModule("hostprobe_needs_absent", &error), nullptr);
  const std::string prefix = "Invalid MEX-file '" + std::string(ORVANE_MEX_DIR) +
                             "/hostprobe_needs_absent." + kMexext + "': ";
  ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
#if defined(_WIN32)
  // The system's own text (its wording differs between Windows and Wine), then the name.
  const std::string named =
      " Missing: libhostprobe_absent.dll (imported by hostprobe_needs_absent." + kMexext + ").";
  ASSERT_GT(error.size(), prefix.size() + named.size()) << error;
  EXPECT_EQ(error.substr(error.size() - named.size()), named) << error;
#else
  EXPECT_EQ(error.substr(prefix.size()),
            "libhostprobe_absent.so: cannot open shared object file: No such file or directory");
#endif
  EXPECT_FALSE(host::isLoaded("hostprobe_needs_absent"));
}

TEST_F(Modules, MexFolderDecidesWhereModulesAreFound) {
  // SetUp unloaded the probe, so the call must look it up again, now in a folder without it.
  host::setMexFolder("/nonexistent");
  auto r = probe("count").run(1);
  // The folder setting outlasts the test, so it is put back before the results are checked.
  host::setMexFolder(ORVANE_MEX_DIR);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Undefined function or variable 'hostprobe_probe'.");
}

TEST(ModulesExit, ExitFunctionsRunWhenTheProcessEnds) {
  // The child's stderr must show the other module's exit text before the probe's, although the
  // probe was loaded first. Exit code 3 must survive the exit functions.
  EXPECT_EXIT(
      {
        host::setEcho(2);
        probe("atexit").n(1).run();
        host::call("hostprobe_other", 0, {});
        probe("lock").run();  // locks do not keep MATLAB from running it when it quits
        std::exit(3);
      },
      ::testing::ExitedWithCode(3),
      "hostprobe_other in hostprobe_other\nhostprobe_other exit after 1 calls\n"
      "hostprobe_probe exit one in hostprobe_probe\n");
}

}  // namespace
