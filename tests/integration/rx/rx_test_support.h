// Shared fixture of the receiver block tests: orvane_rx loaded by the emulated MATLAB host from the
// MEX folder, driven by the emulated Simulink engine or called in MATLAB mode, on simulated USRP1
// radios whose record the tests read.
#ifndef ORVANE_TESTS_RX_TEST_SUPPORT_H
#define ORVANE_TESTS_RX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/usrp_sim.h"

namespace rxtest {

namespace host = orvane::host;
namespace sl = orvane::simulink;
namespace sim = orvane::usrp_sim;

using Fields = std::map<std::string, std::string>;

// Dialog field prefixes of the four slots, in slot order A1, A2, B1, B2.
extern const char *const kSlotNames[4];
std::string slotField(int slot, const std::string &field);  // e.g. "sideB_subdev2_antenna"

// A radio with the named receive boards on sides A and B (libusrp names, "None" for no board).
sim::RadioConfig radioWith(const std::string &sideA, const std::string &sideB);

// A simulation of the given radios, with the USB limits of libusrp's Linux build on every
// platform so that the block size cases read the same everywhere.
sim::Config configWith(const std::vector<sim::RadioConfig> &radios);

// The calls of one operation on a radio, as the simulator recorded them.
std::vector<sim::CallRecord> callsOf(int radio, const std::string &operation);

// The dialog's 29 parameters as the parameter list of a plain S-Function block, cut or padded
// with "0" to `count` entries: radio `radio`, vector length `vectorLength`, A1 of type `a1DataType`
// and the other slots disabled.
std::string parameterList(int count, const std::string &vectorLength = "1024",
                          const std::string &a1DataType = "'DOUBLE Complex'",
                          const std::string &radio = "0");

// Table rows (structs with a `name`) print as their name in test listings. Test files bring it
// into their own namespace with `using rxtest::operator<<;` so that GoogleTest finds it.
template <typename Case>
auto operator<<(std::ostream &out, const Case &c) -> decltype(c.name, out) {
  return out << c.name;
}

// Number of times `needle` occurs in `text`.
size_t occurrences(const std::string &text, const std::string &needle);

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Most tests stand a counting built-in in for orvane_console, so that the process keeps its
  // standard streams; a test that needs the real redirection says so.
  virtual bool standInForConsole() const { return true; }

  // A model named "m", opened for the Simulink commands; the engine runs it.
  sl::Model &model() { return *model_; }
  // An orvane_rx block with the given dialog fields over the defaults (one "DOUBLE Complex"
  // channel on A1, vector length 1024, decimation 64, radio 0).
  void addReceiver(const std::string &name, const Fields &fields = {});
  // A configuration block for a radio, with the given fields.
  void addConfiguration(const std::string &name, const Fields &fields);
  // A sink with `inputs` ports fed by the first `inputs` outputs of `from`.
  void addSink(const std::string &name, const std::string &from, int inputs);
  // orvane_rx in a plain S-Function block: no mask, so no orvane_setup call, and the parameters
  // exactly as listed.
  void addPlainReceiver(const std::string &parameters);
  void addConstant(const std::string &name, const std::string &value, const std::string &to,
                   int toPort);

  sl::Outcome update();
  sl::Outcome run(int64_t steps, const std::function<void(int64_t)> &onStep = {});
  sl::Engine &engine() { return *engine_; }

  // sizes = orvane_rx(0, [], [], 0, p...) as typed in MATLAB.
  host::CallResult sizesQuery(const std::vector<const mxArray *> &parameters);
  // The 29 parameters the dialog passes for its default fields, in order.
  static std::vector<host::ArrayPtr> defaultParameters();
  static std::vector<const mxArray *> borrowed(const std::vector<host::ArrayPtr> &arrays);

  std::string transcriptSinceStart() const { return host::transcriptSince(transcriptMark_); }

  int consoleCalls_ = 0;

 private:
  std::shared_ptr<sl::Model> model_;
  std::unique_ptr<sl::Engine> engine_;
  size_t liveArrays_ = 0;
  size_t leakedTemporaries_ = 0;
  size_t transcriptMark_ = 0;
};

}  // namespace rxtest

#endif
