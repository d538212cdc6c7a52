// The fuzz harnesses' setup and after-input checks.
#include "fuzz_support.h"

#include <unistd.h>
#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define ORVANE_HAVE_SANITIZER_INTERFACE 1
#endif
#endif

#include <cstdlib>
#include <filesystem>

#include "orvane/matlab_host.h"
#include "orvane/usrp_sim.h"

namespace orvane::fuzz {
namespace {

int g_stderr = -1;
size_t g_liveArrays = 0;
size_t g_leakedTemporaries = 0;
std::string g_workFolder;

}  // namespace

void initialize() {
  // orvane_console may take fd 1 and 2 over: reports go to a duplicate of the original.
  g_stderr = dup(2);
#if defined(ORVANE_HAVE_SANITIZER_INTERFACE) && \
    (defined(__SANITIZE_ADDRESS__) || defined(ORVANE_FUZZ_LIBFUZZER))
  __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(g_stderr)));
#endif
  host::setMexFolder(ORVANE_MEX_DIR);
  host::setEcho(-1);
  // A folder of this process's own for what the inputs write (the current folder stays, since
  // libFuzzer reads the corpus and dictionary paths it was given after this).
  std::error_code error;
  const auto dir = std::filesystem::temp_directory_path(error) /
                   ("orvane_fuzz_" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir, error);
  g_workFolder = dir.string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_workFolder, ignored);
  });
  takeBaseline();
}

void takeBaseline() {
  host::clearTranscript();
  g_liveArrays = host::liveArrays();
  g_leakedTemporaries = host::leakedTemporaries();
}

const std::string &workFolder() { return g_workFolder; }

void fail(const std::string &reason) {
  const std::string line = "orvane fuzz check failed: " + reason + "\n";
  if (write(g_stderr >= 0 ? g_stderr : 2, line.data(), line.size()) < 0) {
    // nothing more to tell
  }
  std::abort();
}

void checkClean(const char *what) {
  host::clearTranscript();
  const size_t live = host::liveArrays(), leaked = host::leakedTemporaries();
  if (live != g_liveArrays)
    fail(std::string(what) + ": " + std::to_string(live) + " arrays alive after the input, " +
         std::to_string(g_liveArrays) + " before");
  if (leaked != g_leakedTemporaries)
    fail(std::string(what) + ": " + std::to_string(leaked - g_leakedTemporaries) +
         " temporaries leaked by the input");
  const usrp_sim::OpenHandles open = usrp_sim::openHandles();
  if (open.rx != 0 || open.tx != 0)
    fail(std::string(what) + ": radio handles left open (" + std::to_string(open.rx) +
         " receive, " + std::to_string(open.tx) + " transmit)");
  if (usrp_sim::danglingHandleUses() != 0)
    fail(std::string(what) + ": a daughterboard handle was used after its radio was destroyed");
}

std::string text(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace orvane::fuzz
