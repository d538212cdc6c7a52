// A fake radio behind the layer's device interface: it answers as a configured radio (front ends,
// ranges, clocks, shared LO, formats) and records what the layer asked (specs, rates, gains,
// tunes, stream starts, samples sent); receive streams give counting samples, with the overflows
// and timeouts a test queues.
#ifndef ORVANE_TESTS_UHD_FAKE_DEVICE_H
#define ORVANE_TESTS_UHD_FAKE_DEVICE_H

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orvane/uhd_device.h"

namespace fake {

using namespace orvane::uhd_layer;

struct Tune {
  Direction direction;
  std::size_t channel;
  double target;
  double lo;
};

struct State {
  // What the radio is
  std::string serial = "F00D";
  std::string product = "E320";
  std::vector<FrontEnd> rxFrontEnds = {{"A", "0", "E3xx", 272}, {"A", "1", "E3xx", 272}};
  std::vector<FrontEnd> txFrontEnds = {{"A", "0", "E3xx", 272}, {"A", "1", "E3xx", 272}};
  Range clockRange{5e6, 61.44e6, 0};
  double clock = 122.88e6;
  double clockLimit = 0;  // set_master_clock_rate throws above it (0: no limit)
  bool sharedLo = true;
  bool hasSc8 = false;
  Range gains{0, 76, 1};
  Range frequencies{70e6, 6e9, 0};
  std::vector<std::string> antennas = {"RX2", "TX/RX"};
  double time = 5.0;

  // What the layer did
  std::vector<std::string> rxSpecs, txSpecs;
  double rxRate = 0, txRate = 0;
  std::vector<double> gainsSet;
  std::vector<Tune> tunes;
  std::vector<std::pair<bool, double> > starts;  // now, at
  int stops = 0;
  std::string wireFormat;
  std::vector<std::vector<Sample> > sent;      // per channel
  std::vector<std::pair<bool, bool> > bursts;  // start, end of each send
  int made = 0;

  // What the streams will do: per receive call, an error to report (none = data)
  std::deque<RxError> rxEvents;
  bool underflow = false;
  long long counter = 0;  // receive samples given so far
};

std::shared_ptr<Device> makeDevice(std::shared_ptr<State> state);

}  // namespace fake

#endif
