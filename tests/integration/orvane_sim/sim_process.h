// Running the built orvane-sim as a user runs it: a child process in a folder of its own, with
// its standard output, standard error and exit status captured, and without the caller's
// variables that would change the outcome (ORVANE_MEX_DIR, ORVANE_USRP_CONFIG, USRP_PATH).
#ifndef ORVANE_TESTS_ORVANE_SIM_PROCESS_H
#define ORVANE_TESTS_ORVANE_SIM_PROCESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  bool hung = false;  // still running at the deadline, and killed
};

// Long enough for the slowest build to finish any case; only a run that waits or loops reaches it.
constexpr int kDeadlineSeconds = 120;

// orvane-sim with `args` in `dir`, its standard output and error on pipes; `environment` adds
// NAME=VALUE variables of its own; killed at the deadline; `addressSpace` bytes at most when not
// 0 (POSIX: RLIMIT_AS; ignored on Windows).
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              const std::vector<std::string> &environment = {},
              int deadlineSeconds = kDeadlineSeconds, std::uint64_t addressSpace = 0);

#if !defined(_WIN32)
// Starts orvane-sim with `args` in `dir`, without the caller's variables that change the
// outcome; `inChild` runs in the child before it starts (its descriptors, its limits). Then reads
// `outputs` (descriptor, where its text goes) until they close, or kills the child at the
// deadline; `watch` sees the output after every read. Returns the exit status or 128 + signal.
Result runChild(const std::vector<std::string> &args, const std::string &dir,
                const std::vector<std::string> &environment, const std::function<void()> &inChild,
                const std::vector<std::pair<int, std::string Result::*>> &outputs,
                int deadlineSeconds, const std::function<void(pid_t, const Result &)> &watch);
#endif

// A test in a fresh temporary folder, removed afterwards, in which orvane-sim runs.
class OrvaneSim : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Result sim(const std::vector<std::string> &args,
             const std::vector<std::string> &environment = {}) {
    return runSim(args, dir_, environment);
  }
  std::string dir_;
};

#endif
