// The process's console: where output and error text go, one lock shared by every writer
// (print operations, spinner, live areas) so that lines never interleave, and the hooks that
// must run before the process ends at once (stop animations, restore the terminal).
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace console {

enum class Stream { Out, Err };

// Held while writing to the console. Recursive so that a hook or a writer may print while
// already holding it.
std::recursive_mutex& Mutex();

// The current streams: std::cout / std::cerr unless a test replaced them.
std::ostream& Out();
std::ostream& Err();

// Writes the text under the console lock and flushes it. Write failures are ignored.
void Write(Stream s, std::string_view text);

// True when the stream is the real one and that one is a terminal, or when a test said so.
bool IsTerminal(Stream s);

// Replaces a stream (nullptr restores the default). `terminal` tells animations whether to
// draw on it.
void SetStream(Stream s, std::ostream* stream, bool terminal = false);

// Captures both streams for the life of the object (tests).
class ScopedCapture {
 public:
  explicit ScopedCapture(bool terminal = false);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  std::string out() const;
  std::string err() const;

 private:
  struct Buffers;
  Buffers* b_;
};

// Hooks run, newest first, before the process ends through FatalExit. Returns an id for
// RemoveFatalHook.
int AddFatalHook(std::function<void()> hook);
// Hooks of the second phase: they run after every hook of the first, the kill of the children
// among them, so no child is left to write to a path such a hook removes. Removed by
// RemoveFatalHook too.
int AddLateFatalHook(std::function<void()> hook);
void RemoveFatalHook(int id);

// Runs the fatal hooks once, newest first, then the late ones, newest first (each is forgotten
// once taken).
void RunFatalHooks();

// Flushes both streams and every C stream.
void FlushAll();

// Claims the end of the process for this thread before its clean-up: a second thread that
// ends the run waits here for the first to finish; the same thread ending it again (from a
// hook) runs the last hook (SetLastHook), then the late hooks not yet taken, and exits at once
// with `status`.
void BeginExit(int status);

// True once a thread has begun to end the run (BeginExit).
bool ExitBegun();

// Threads waiting in BeginExit for another thread's clean-up (tests).
int ExitWaiters();

// Run also when a hook ends the run again (the other hooks of the first phase are gone with the
// taken list), before the late hooks. One slot: the process layer kills its children there.
void SetLastHook(void (*hook)());

// Runs the fatal hooks, writes the text to the error stream, flushes both streams and ends
// the process with status 1 at once: no destructors, no unwinding, no deferred work.
[[noreturn]] void FatalExit(std::string_view text);

// The standard logger's fatal end: the local date and time ("2006/01/02 15:04:05 "), the
// text and a line end when it has none, then as FatalExit.
[[noreturn]] void LogFatal(std::string_view text);

}  // namespace console
