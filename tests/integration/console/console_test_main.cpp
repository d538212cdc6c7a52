// Entry of console_test. The tests redirect this process's own standard streams (gtest's default
// printer writes to standard output), so results and sanitizer reports go through copies of the
// original descriptors, taken before any test runs.
#include <gtest/gtest.h>
#include <orvane/matlab_host.h>

#include <cstdint>
#include <string>

#include "console_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace orvane_test {

const SavedStreams &savedStreams() {
  static const SavedStreams saved;
  return saved;
}

namespace {

// gtest's own lines, written to the saved standard output at the moment they happen.
class SavedStreamPrinter : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo &test) override {
    print("[ RUN      ] " + nameOf(test) + "\n");
  }
  void OnTestPartResult(const testing::TestPartResult &result) override {
    if (result.skipped()) {
      print(std::string("Skipped: ") + result.message() + "\n");
      return;
    }
    if (!result.failed()) return;
    std::string where = result.file_name() != nullptr ? result.file_name() : "unknown file";
    if (result.line_number() >= 0) where += ":" + std::to_string(result.line_number());
    print(where + ": Failure\n" + result.message() + "\n");
  }
  void OnTestEnd(const testing::TestInfo &test) override {
    const testing::TestResult *result = test.result();
    std::string tag = result->Failed()    ? "[  FAILED  ] "
                      : result->Skipped() ? "[  SKIPPED ] "
                                          : "[       OK ] ";
    print(tag + nameOf(test) + " (" + std::to_string(result->elapsed_time()) + " ms)\n");
  }
  void OnTestProgramEnd(const testing::UnitTest &unit) override {
    print("[==========] " + std::to_string(unit.test_to_run_count()) + " tests ran.\n");
    print("[  PASSED  ] " + std::to_string(unit.successful_test_count()) + " tests.\n");
    if (unit.failed_test_count() > 0) {
      print("[  FAILED  ] " + std::to_string(unit.failed_test_count()) + " tests.\n");
    }
  }

 private:
  static std::string nameOf(const testing::TestInfo &test) {
    return std::string(test.test_suite_name()) + "." + test.name();
  }
  static void print(const std::string &text) { savedStreams().write(savedStreams().out(), text); }
};

}  // namespace
}  // namespace orvane_test

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // A death test runs in a new process of this program, started on its own main thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The host keeps a copy of standard error for its own fatal diagnostics: let it take it while
  // the stream is still the original.
  orvane::host::setMexFolder(ORVANE_MEX_DIR);
  const orvane_test::SavedStreams &saved = orvane_test::savedStreams();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved.err())));
#else
  (void)saved;
#endif
#if defined(_WIN32)
  // Wine starts helper threads of its own at the first pipe operations of a process: one
  // redirection before the tests lets every test count threads from the same footing.
  orvane::host::call("orvane_console", 0, {});
  orvane::host::clear("orvane_console");
  saved.restore();
  orvane::host::clearTranscript();
  // GoogleTest's thread-local values on Windows start a watcher thread (holding a handle of the
  // thread it watches) the first time a thread touches one, as a SCOPED_TRACE or a failed check
  // does: let that happen for the main thread before any test counts threads or handles.
  { testing::ScopedTrace warmUp(__FILE__, __LINE__, "warm-up"); }
#endif
  testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new orvane_test::SavedStreamPrinter);
  return RUN_ALL_TESTS();
}
