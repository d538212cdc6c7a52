// Helpers of the Simulink tests: a fixture that checks the host's array counts around every test,
// models with probe blocks, and the command window as a list of lines; the same fixture with a
// folder of its own.
#ifndef ORVANE_TESTS_SIMULINK_SUPPORT_H
#define ORVANE_TESTS_SIMULINK_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"

namespace sltest {

using orvane::host::ArrayPtr;
using orvane::simulink::Block;
using orvane::simulink::Engine;
using orvane::simulink::Line;
using orvane::simulink::Model;
using orvane::simulink::Outcome;

inline ArrayPtr str(const char *s) { return ArrayPtr(mxCreateString(s)); }
inline ArrayPtr num(double v) { return ArrayPtr(mxCreateDoubleScalar(v)); }

inline std::string text(const mxArray *a) {
  char *s = mxArrayToString(a);
  std::string out = s != nullptr ? s : "<not char>";
  mxFree(s);
  return out;
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Lines of the command window that start with prefix, in order.
inline std::vector<std::string> linesStarting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : lines(text))
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

inline int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SimulinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arrays_ = orvane::host::liveArrays();
    leaks_ = orvane::host::leakedTemporaries();
    mark_ = orvane::host::transcriptSize();
    orvane::simulink::resetCommandCounts();
  }
  void TearDown() override {
    for (const auto &m : models_) orvane::simulink::closeModel(m->name());
    models_.clear();
    orvane::simulink::setCurrentBlock("");
    EXPECT_EQ(orvane::host::liveArrays(), arrays_) << "arrays left alive";
    EXPECT_EQ(orvane::host::leakedTemporaries(), leaks_) << "temporaries leaked by a call";
  }
  // A new open model.
  std::shared_ptr<Model> model(const std::string &name = "sl") {
    auto m = std::make_shared<Model>(name);
    orvane::simulink::openModel(m);
    models_.push_back(m);
    return m;
  }
  // A block running slprobe_events (or another probe) with the given parameter list.
  static void probe(Model &m, const std::string &name, const std::string &parameters,
                    const std::string &function = "slprobe_events") {
    m.addBlock(name, "sfunction");
    m.setDialog(name, "FunctionName", function);
    m.setDialog(name, "Parameters", parameters);
  }
  std::string log() const { return orvane::host::transcriptSince(mark_); }
  void markLog() { mark_ = orvane::host::transcriptSize(); }

 private:
  size_t arrays_ = 0, leaks_ = 0, mark_ = 0;
  std::vector<std::shared_ptr<Model>> models_;
};

// A folder of its own per test, PREFIX<pid>_<test> in the temporary folder, removed afterwards.
class SimulinkFolderTest : public SimulinkTest {
 protected:
  explicit SimulinkFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    SimulinkTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    SimulinkTest::TearDown();
  }
  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace sltest

#endif
