/*
 * Records SIGINT, SIGTERM and SIGHUP with a handler that only stores the first signal and writes a
 * byte to a non-blocking pipe, which wakes anyone polling WakeFd. Exit and ExitIfPending do the
 * clean-up later, from ordinary code, through the console's fatal hooks, and end with status 128
 * plus the signal number.
 */
#include "platform/interrupt/interrupt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/console/console.h"

namespace interrupt {
namespace {

std::atomic<int> g_pending{0};
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};

void Wake() {
  int fd = g_wakeWrite.load();
  if (fd >= 0) {
    // write may change errno, and the code the signal interrupted may be about to read it.
    int saved = errno;
    char b = 1;
    // Non-blocking: a full pipe already wakes its readers.
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
    errno = saved;
  }
}

void Handler(int sig) {
  int none = 0;
  // The exchange succeeds only while the value is 0, so the first signal wins and later ones never
  // replace it.
  g_pending.compare_exchange_strong(none, sig);
  Wake();
}

}  // namespace

void Install() {
  if (g_wakeRead.load() < 0) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_wakeWrite.store(p[1]);
      g_wakeRead.store(p[0]);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = Handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // Ignored by whoever started us (nohup, a background job): it stays ignored, for our children too.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int Pending() { return g_pending.load(); }

int WakeFd() { return g_wakeRead.load(); }

int ExitStatus(int sig) { return 128 + sig; }

void Exit() {
  int sig = Pending();
  // With nothing recorded, Exit ends as for SIGINT, with status 130.
  const int status = ExitStatus(sig == 0 ? SIGINT : sig);
  console::BeginExit(status);
  console::RunFatalHooks();
  console::FlushAll();
  _exit(status);
}

void ExitIfPending() {
  if (Pending() != 0) Exit();
}

void Record(int sig) { Handler(sig); }

void ResetForTests() {
  g_pending.store(0);
  int fd = g_wakeRead.load();
  if (fd >= 0) {
    char buf[64];
    // Empties the pipe so that WakeFd is no longer readable; because the pipe is non-blocking, the
    // loop ends on EAGAIN instead of blocking.
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace interrupt
