// The descriptors orvane-sim prints its own lines on. They are duplicates of fd 1 and 2 taken at
// startup: once orvane_console has redirected fd 1 and 2 into the command window, anything written
// there would come back as command-window text instead of reaching the user.
#ifndef ORVANE_SIM_TERMINAL_H
#define ORVANE_SIM_TERMINAL_H

#include <string>

namespace orvane::sim {

class Terminal {
 public:
  // Duplicates fd 1 and 2 (close-on-exec). Call before anything can redirect them.
  Terminal();
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  void out(const std::string &text) const;  // standard output as it was at startup
  void err(const std::string &text) const;  // standard error as it was at startup
  bool errIsTerminal() const { return errIsTerminal_; }
  bool outIsTerminal() const { return outIsTerminal_; }
  int outDescriptor() const { return out_; }  // for the host's echo of the command window

 private:
  int out_ = -1;
  int err_ = -1;
  bool errIsTerminal_ = false;
  bool outIsTerminal_ = false;
};

}  // namespace orvane::sim

#endif
