// What the console redirection needs from the operating system: a mutex, threads, and for each
// standard stream a pipe that the stream is pointed into and that a listener thread reads. One
// implementation per platform (console_posix.cpp now; a Windows one fills in the same names); the
// steps, the slots, the messages and the hand-over queue live in console.cpp.
#ifndef ORVANE_CONSOLE_CONSOLE_PLATFORM_H
#define ORVANE_CONSOLE_CONSOLE_PLATFORM_H

#include <cstddef>

namespace OrvaneConsole {
namespace platform {

// Error code of the call that just failed on this thread (errno, or GetLastError on Windows), as
// the messages print it after "Last error code".
unsigned lastErrorCode();
unsigned processId();

// Format of the pipe name, filled with the stream index and then the process id. On Windows the
// name is the pipe's own; an anonymous pipe has none, and the name only tells the pipes apart in
// messages.
extern const char kPipeNameFormat[];

// The slot mutex: created not owned. wait/release report failure (a null mutex fails).
struct Mutex;
Mutex *createMutex();
bool waitMutex(Mutex *mutex);
bool releaseMutex(Mutex *mutex);
void destroyMutex(Mutex *mutex);

// Listener threads. The body runs at once on a new thread with the default stack size.
using ThreadBody = unsigned (*)(void *argument);
struct Thread;
Thread *startThread(ThreadBody body, void *argument);  // nullptr on failure
bool threadEnded(const Thread *thread);                // without waiting
// Waits without a time limit; on success the handle is released, on failure it stays valid.
bool joinThread(Thread *thread);

// The pipe of one stream (index 0 standard output, 1 standard error). Created and destroyed on
// MATLAB's thread; the listener thread uses only waitForWriter, readPipe and closeReadEnd.
struct Pipe;
Pipe *createPipe(unsigned index, const char *name);  // nullptr on failure
unsigned pipeHandleValue(const Pipe *pipe);          // the read end, for messages

// Listener side. waitForWriter: until the writing end is attached (at once when the pipe is
// born connected). readPipe: blocks until bytes are there and returns their count, 0 at the end
// (every writer gone, or finishReading was asked and nothing is left), -1 on failure.
bool waitForWriter(Pipe *pipe);
long readPipe(Pipe *pipe, char *buffer, size_t size);
bool closeReadEnd(Pipe *pipe);

// MATLAB's thread. reopenStream points the C runtime stream of the pipe's index (and the
// descriptor under it) into the pipe; unbufferStream makes every write reach it at once.
bool reopenStream(Pipe *pipe);
bool unbufferStream(unsigned index);
// Whether the stream of the pipe's index still writes into this pipe.
bool streamWritesInto(const Pipe *pipe);
// Asks the listener to read what the pipe holds and end, whoever else may still hold a writing
// end; a listener that waits for its writer stops waiting.
void finishReading(Pipe *pipe);
void destroyPipe(Pipe *pipe);  // once its listener has ended
bool closeStream(unsigned index);
// Gives back what the redirection kept of the streams as they were (at teardown).
void releaseOriginalStreams();

// While the queue is printed into the command window, a host whose command window writes to the
// process's own standard streams (a terminal session) must reach the streams as they were, not
// the pipes: otherwise its output would come back through the listeners. The scope holds the
// writers of the C streams and swaps the originals in for the redirected streams given.
class HandOver {
 public:
  explicit HandOver(Pipe *const pipes[2]);
  ~HandOver();
  HandOver(const HandOver &) = delete;
  HandOver &operator=(const HandOver &) = delete;

 private:
  int held_[2];
};

}  // namespace platform
}  // namespace OrvaneConsole

#endif
