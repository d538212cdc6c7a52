// A second process for the console tests on Windows, trying to get at orvane_console's pipes:
//   pipe_squatter create NAME...  creates the names first, prints "ready", and once its standard
//                                 input ends prints "received N" (bytes that reached its pipes)
//   pipe_squatter open NAME       tries once to open NAME as a client and write to it, and prints
//                                 "opened" or "refused <error code>"
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "create") == 0) {
    std::vector<HANDLE> pipes, events;
    std::vector<OVERLAPPED> waits(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
      HANDLE pipe = CreateNamedPipeA(argv[i], PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 1024, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("cannot create %s: %lu\n", argv[i], GetLastError());
        return 1;
      }
      OVERLAPPED &wait = waits[static_cast<size_t>(i - 2)];
      wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (!ConnectNamedPipe(pipe, &wait) && GetLastError() == ERROR_PIPE_CONNECTED)
        SetEvent(wait.hEvent);
      pipes.push_back(pipe);
      events.push_back(wait.hEvent);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    // What reached the pipes: nothing may.
    DWORD received = 0;
    for (HANDLE pipe : pipes) {
      DWORD available = 0;
      if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) received += available;
    }
    std::printf("received %lu\n", received);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    HANDLE pipe = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::printf("refused %lu\n", GetLastError());
      return 0;
    }
    DWORD written = 0;
    WriteFile(pipe, "INTRUDER", 8, &written, nullptr);
    CloseHandle(pipe);
    std::printf("opened\n");
    return 0;
  }
  std::fprintf(stderr, "usage: pipe_squatter create NAME... | open NAME\n");
  return 2;
}
