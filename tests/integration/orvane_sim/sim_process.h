// Running the built orvane-sim as a user runs it: a child process in a folder of its own, with
// its standard output, standard error and exit status captured, and without the caller's
// variables that would change the outcome (ORVANE_MEX_DIR, ORVANE_USRP_CONFIG, USRP_PATH).
#ifndef ORVANE_TESTS_ORVANE_SIM_PROCESS_H
#define ORVANE_TESTS_ORVANE_SIM_PROCESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// orvane-sim with `args` in `dir`; `environment` adds NAME=VALUE variables of its own.
Result runSim(const std::vector<std::string> &args, const std::string &dir,
              const std::vector<std::string> &environment = {});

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
