// Shared by the fuzz harnesses: the setup every harness makes once (the MEX folder, a folder for
// the files inputs make, no echo of the command window) and the checks after every input (no array
// left alive or leaked, no radio handle left open, no use of a dead radio's handle). A check that
// fails writes its reason on the standard error the process started with and aborts, which
// libFuzzer reports as a crash with the input that caused it.
#ifndef ORVANE_TESTS_FUZZ_SUPPORT_H
#define ORVANE_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::fuzz {

// Once, before the first input (LLVMFuzzerInitialize calls it).
void initialize();
// Takes what is alive now as the state every input must leave behind (initialize() does; a
// harness that keeps arrays of its own calls it again after making them).
void takeBaseline();

// After every input: the host's live arrays and leaked temporaries are what they were after
// initialize(), no radio handle is open; clears the command window. `what` names the harness.
void checkClean(const char *what);

[[noreturn]] void fail(const std::string &reason);

// A folder of this process's own, for files the inputs make; removed at exit.
const std::string &workFolder();

// The harnesses' inputs are text, most of them lines of it.
std::string text(const uint8_t *data, size_t size);
std::vector<std::string> lines(const std::string &text);  // split at '\n', at least one

}  // namespace orvane::fuzz

#endif
