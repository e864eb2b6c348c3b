// Interrupts (SIGINT, SIGTERM, SIGHUP). The handler only records the signal and wakes whoever
// polls `WakeFd`; the clean-up (the same hooks a fatal error runs) happens outside it, at the
// places that wait: child waits, timed waits, prompt reads and HTTP transfers call
// `ExitIfPending`, and the program checks once more before it ends.
#pragma once

namespace interrupt {

// Installs the recording handlers (no SA_RESTART, so a blocked system call returns EINTR).
// A signal that is ignored when this runs (nohup) keeps being ignored. Safe to call more than once.
void Install();

// The recorded signal, or 0.
int Pending();

// Read end of a non-blocking pipe that becomes readable once a signal is recorded; for poll().
// -1 before Install.
int WakeFd();

// The exit status for a signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP (128 + number).
int ExitStatus(int sig);

// Runs the fatal hooks (children killed, temporary files removed, terminal restored), flushes
// and ends the process with ExitStatus(Pending()) at once.
[[noreturn]] void Exit();

// Exit() when a signal has been recorded; nothing otherwise.
void ExitIfPending();

// Records the signal as the handler would (tests, and code that reads a ^C itself).
void Record(int sig);

// Forgets a recorded signal (tests only).
void ResetForTests();

}  // namespace interrupt
