// The progress line of a run on a terminal: shown once the run has taken a second, on standard
// error when that is a terminal, else on standard output when that is one, never in a file or a
// pipe (so what tests and scripts read stays exactly the same).
#ifndef ORVANE_SIM_PROGRESS_H
#define ORVANE_SIM_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

#include "terminal.h"

namespace orvane::sim {

class Progress {
 public:
  // While a line can be shown, the command window's echo goes through this object, which takes
  // the line away before the text and draws it again below, so that neither hides the other.
  Progress(const Terminal &term, int64_t total);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void step(int64_t done);  // `done` steps are complete; cheap while nothing is to be drawn
  void finish();            // erases the line and gives the echo back to the host

 private:
  enum class Stream { None, Out, Err };
  using Clock = std::chrono::steady_clock;
  void write(const std::string &text) const;
  void erase();
  void echo(const std::string &text);

  const Terminal &term_;
  const int64_t total_;
  Stream stream_ = Stream::None;
  bool sameScreen_ = false;  // the command window is echoed on a terminal too
  bool shown_ = false;
  bool midLine_ = false;  // the command window's last text ended without a line end
  Clock::time_point start_, last_;
};

}  // namespace orvane::sim

#endif
