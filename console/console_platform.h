// What the console redirection needs from the operating system: a mutex, threads, and for each
// standard stream a pipe that the stream is pointed into and that a listener thread reads. One
// implementation per platform (console_posix.cpp, console_win32.cpp) fills in these names; the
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
// Waits without a time limit until the thread has ended or has become the drain of its pipe (see
// drainToOriginal); on success the handle is released, on failure it stays valid.
enum class Joined { ended, draining, failed };
Joined joinThread(Thread *thread);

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
// After a readPipe that returned bytes, once they are queued. Bytes taken out of a pipe and not
// yet queued belong to no one the last words can read: holdListenerReads waits for them.
void readQueued();
bool closeReadEnd(Pipe *pipe);
// After readPipe ended on a finish request: whether a writing end is still open somewhere (a
// descriptor that other code duplicated, a child process, a write still in progress). Closing
// the read end then would kill such a writer with SIGPIPE at its next write.
bool writersRemain(const Pipe *pipe);
// Listener thread, in place of closeReadEnd when writers remain: lets go of everything the module
// shares (joinThread returns), keeps the module loaded, and forwards whatever is still written
// into the pipe to the stream's original descriptor until the last writing end is closed; then
// closes and frees the pipe. The listener must not touch the module's state afterwards.
void drainToOriginal(Pipe *pipe);

// MATLAB's thread. reopenStream points the C runtime stream of the pipe's index (and the
// descriptor under it) into the pipe; unbufferStream makes every write reach it at once.
bool reopenStream(Pipe *pipe);
bool unbufferStream(unsigned index);
// Whether the stream of the pipe's index still writes into this pipe.
bool streamWritesInto(const Pipe *pipe);
// Asks the listener to read what the pipe holds and end, whoever else may still hold a writing
// end; a listener that waits for its writer stops waiting.
void finishReading(Pipe *pipe);
// Once its listener has ended; never for a pipe whose listener became its drain.
void destroyPipe(Pipe *pipe);
// Ends the stream's writing into its pipe (at teardown), which ends the pipe for its listener.
// POSIX points descriptor 1 or 2 back at the stream's original and leaves the C stream open on
// it, so that whatever is written there afterwards (a static destructor's or an exit hook's text,
// a sanitizer's report at exit) reaches where it went before the redirection. Windows closes the
// C stream.
bool endRedirection(unsigned index);
// Gives back what the redirection kept of the streams as they were (at teardown).
void releaseOriginalStreams();

// Prints bytes into the command window with `print`. A host whose command window writes to the
// process's own standard streams (a terminal session) must reach the streams as they were, not
// the pipes, while it prints: otherwise its output would come back through the listeners. Where
// the host is seen not to write there, the redirection stays as it is meanwhile, and what other
// threads write goes on into the pipes.
using Printer = void (*)(const char *bytes, size_t count);
void handOver(Pipe *const pipes[2], const char *bytes, size_t count, Printer print);

// Last words. Once a stream is redirected, a fatal signal or an abort must not lose what the
// redirection holds: armLastWords installs handlers that run `words` (async-signal-safe) and then
// pass the signal on to whatever handled it before, as if the console were not there.
// disarmLastWords puts the previous handlers back (at teardown). The helpers below are what
// `words` may use; all are async-signal-safe.
using LastWords = void (*)();
void armLastWords(LastWords words);
void disarmLastWords();
void writeToOriginalError(const char *bytes, size_t count);
void restBriefly();  // about a millisecond
// First of the last words: no listener takes bytes out of its pipe any more, and those a listener
// has taken are queued (a bounded wait), so that every byte written before is either queued or
// still in its pipe, and the queue and then the pipes give them in the order written. Where the
// listeners must go on reading (Windows), it does nothing. resumeListenerReads undoes it for a
// process that lived on.
void holdListenerReads();
void resumeListenerReads();
// What the pipes hold and the listeners have not read, onto the original standard error.
void spillPipes();
// The redirected descriptors back onto the originals, for whatever the dying code writes next.
void pointStreamsAtOriginals();

}  // namespace platform
}  // namespace OrvaneConsole

#endif
