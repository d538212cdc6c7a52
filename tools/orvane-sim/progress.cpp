// The progress line: "orvane-sim: step 1200 of 5000 (24%), 3 s; Ctrl-C stops the run", rewritten
// in place a few times a second and erased at the end.
#include "progress.h"

#include "orvane/matlab_host.h"

namespace orvane::sim {

Progress::Progress(const Terminal &term, int64_t total)
    : term_(term), total_(total), start_(Clock::now()), last_(start_) {
  // With no terminal at all, stream_ stays None: the host keeps its own echo, and step() and
  // finish() return at once.
  stream_ = term.errIsTerminal() ? Stream::Err : term.outIsTerminal() ? Stream::Out : Stream::None;
  if (stream_ == Stream::None) return;
  sameScreen_ = term.outIsTerminal();
  host::setEcho(-1);
  // The lambda holds this, so finish() has to remove the listener before the object goes; the
  // destructor sees to that.
  host::setTranscriptListener([this](const std::string &text) { echo(text); });
}

Progress::~Progress() { finish(); }

void Progress::write(const std::string &text) const {
  if (stream_ == Stream::Err)
    term_.err(text);
  else
    term_.out(text);
}

void Progress::erase() {
  if (shown_) write("\r\033[K");
  shown_ = false;
}

// Erases first, or the text would run on behind the progress line; the next step() that is due
// draws it again.
void Progress::echo(const std::string &text) {
  if (sameScreen_) erase();
  term_.out(text);
  if (!text.empty()) midLine_ = text.back() != '\n';
}

void Progress::step(int64_t done) {
  if (stream_ == Stream::None) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
    return;
  last_ = now;
  std::string line = "\r";
  // Below the command window's unfinished line ("uOuO"), not over it.
  if (sameScreen_ && midLine_ && !shown_) line = "\n";
  midLine_ = false;
  // Cut down, not rounded: 4999 of 5000 is 99.98 and shows 99%. A total of 0 shows 100% without
  // dividing.
  const int percent =
      total_ > 0 ? static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total_))
                 : 100;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  line += "orvane-sim: step " + std::to_string(done) + " of " + std::to_string(total_) + " (" +
          std::to_string(percent) + "%), " + std::to_string(seconds) +
          " s; Ctrl-C stops the run\033[K";
  write(line);
  shown_ = true;
}

void Progress::finish() {
  // stream_ becomes None at the end, so the destructor does nothing after an explicit finish().
  if (stream_ == Stream::None) return;
  erase();
  host::setTranscriptListener(nullptr);
  host::setEcho(term_.outDescriptor());
  stream_ = Stream::None;
}

}  // namespace orvane::sim
