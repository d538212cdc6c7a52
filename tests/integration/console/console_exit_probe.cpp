// A process that ends while orvane_console is loaded, as its argument says; console_exit_test.cpp
// runs it and reads what reached its standard output and error. The command window is echoed to
// the original standard output, as orvane-sim does.
//   exit-hook     an exit hook registered before the console was loaded writes at exit
//   after-clear   writes once the console is cleared, then leaves through _exit(5)
//   leak          leaks on purpose (LeakSanitizer's report at exit)
//   ubsan-at-exit an exit hook converts a double that no integer holds (UBSan's report at exit)
//   abort         writes numbered lines to stderr, in one large write and one by one, while a
//                 thread keeps writing to stdout, then its last words, and aborts
#include <orvane/matlab_host.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

namespace host = orvane::host;

void writeRaw(int fd, const char *text) {
  if (::write(fd, text, std::strlen(text)) < 0) std::abort();
}

void exitHookWrites() {
  writeRaw(2, "an exit hook writes to descriptor 2\n");
  std::fputs("and through stderr\n", stderr);
  std::fputs("and through stdout\n", stdout);
  std::fflush(stdout);
}

volatile double tooLarge = 1e300;
void exitHookConverts() {
  long long converted = static_cast<long long>(tooLarge);
  std::printf("%lld\n", converted);
}

void *volatile kept = nullptr;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string how = argv[1];
  // Registered before the console is loaded, so that it runs after the console's teardown, as
  // LeakSanitizer's check does.
  if (how == "exit-hook") std::atexit(exitHookWrites);
  if (how == "ubsan-at-exit") std::atexit(exitHookConverts);
  host::setMexFolder(ORVANE_MEX_DIR);
  host::setEcho(1);
  host::CallResult redirected = host::call("orvane_console", 1, {});
  if (!redirected.ok || !mxIsLogicalScalarTrue(redirected.outputs[0].get())) return 3;
  std::fputs("the command window's last text\n", stderr);
  if (how == "after-clear") {
    host::clear("orvane_console");
    writeRaw(2, "written after the console was cleared\n");
    ::_exit(5);
  }
  if (how == "abort") {
    // The other listener keeps the queue busy meanwhile.
    std::thread([] {
      for (;;) writeRaw(1, "other output\n");
    }).detach();
    std::string earlier;
    char line[32];
    for (int i = 0; i < 2000; ++i) {
      std::snprintf(line, sizeof line, "earlier output %04d\n", i);
      earlier += line;
    }
    std::fwrite(earlier.data(), 1, earlier.size(), stderr);
    for (int i = 2000; i < 2100; ++i) std::fprintf(stderr, "earlier output %04d\n", i);
    std::fputs("the last words\n", stderr);
    std::abort();
  }
  if (how == "leak") {
    kept = std::malloc(4242);
    kept = nullptr;
  }
  return 0;
}
