#include "platform/console/console.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/format/format.h"

namespace console {
namespace {

struct State {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool outTerminal = false;
  bool errTerminal = false;
};

State& St() {
  // Never destroyed: FatalExit and late writers may run after static destruction started.
  static State* s = new State;
  return *s;
}

struct Hooks {
  std::mutex mu;
  int next = 1;
  std::vector<std::pair<int, std::function<void()>>> list;
  std::vector<std::pair<int, std::function<void()>>> late;
};

Hooks& HookList() {
  static Hooks* h = new Hooks;
  return *h;
}

}  // namespace

std::recursive_mutex& Mutex() {
  static std::recursive_mutex* mu = new std::recursive_mutex;
  return *mu;
}

std::ostream& Out() {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  return St().out ? *St().out : std::cout;
}

std::ostream& Err() {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  return St().err ? *St().err : std::cerr;
}

void Write(Stream s, std::string_view text) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  std::ostream& o = s == Stream::Out ? Out() : Err();
  o.write(text.data(), static_cast<std::streamsize>(text.size()));
  o.flush();
  o.clear();
}

bool IsTerminal(Stream s) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  if (s == Stream::Out) return St().out ? St().outTerminal : isatty(STDOUT_FILENO) == 1;
  return St().err ? St().errTerminal : isatty(STDERR_FILENO) == 1;
}

void SetStream(Stream s, std::ostream* stream, bool terminal) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  if (s == Stream::Out) {
    St().out = stream;
    St().outTerminal = stream && terminal;
  } else {
    St().err = stream;
    St().errTerminal = stream && terminal;
  }
}

struct ScopedCapture::Buffers {
  std::ostringstream out, err;
  std::ostream* oldOut;
  std::ostream* oldErr;
  bool oldOutTerminal, oldErrTerminal;
};

ScopedCapture::ScopedCapture(bool terminal) : b_(new Buffers) {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  b_->oldOut = St().out;
  b_->oldErr = St().err;
  b_->oldOutTerminal = St().outTerminal;
  b_->oldErrTerminal = St().errTerminal;
  SetStream(Stream::Out, &b_->out, terminal);
  SetStream(Stream::Err, &b_->err, terminal);
}

ScopedCapture::~ScopedCapture() {
  {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    St().out = b_->oldOut;
    St().err = b_->oldErr;
    St().outTerminal = b_->oldOutTerminal;
    St().errTerminal = b_->oldErrTerminal;
  }
  delete b_;
}

std::string ScopedCapture::out() const {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  return b_->out.str();
}

std::string ScopedCapture::err() const {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  return b_->err.str();
}

namespace {

int addHook(std::vector<std::pair<int, std::function<void()>>> Hooks::*which, std::function<void()> hook) {
  Hooks& h = HookList();
  std::lock_guard<std::mutex> lock(h.mu);
  int id = h.next++;
  (h.*which).emplace_back(id, std::move(hook));
  return id;
}

// Takes the hooks of one phase, newest first, so that each runs once and without the lock.
std::vector<std::function<void()>> takeHooks(std::vector<std::pair<int, std::function<void()>>> Hooks::*which) {
  std::vector<std::function<void()>> hooks;
  Hooks& h = HookList();
  std::lock_guard<std::mutex> lock(h.mu);
  auto& list = h.*which;
  for (auto it = list.rbegin(); it != list.rend(); ++it) hooks.push_back(std::move(it->second));
  list.clear();
  return hooks;
}

void runLateHooks() {
  for (auto& hook : takeHooks(&Hooks::late)) hook();
}

}  // namespace

int AddFatalHook(std::function<void()> hook) { return addHook(&Hooks::list, std::move(hook)); }

int AddLateFatalHook(std::function<void()> hook) { return addHook(&Hooks::late, std::move(hook)); }

void RemoveFatalHook(int id) {
  Hooks& h = HookList();
  std::lock_guard<std::mutex> lock(h.mu);
  for (auto* list : {&h.list, &h.late}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (it->first == id) {
        list->erase(it);
        return;
      }
    }
  }
}

void RunFatalHooks() {
  for (auto& hook : takeHooks(&Hooks::list)) hook();
  runLateHooks();
}

void FlushAll() {
  {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    Out().flush();
    Err().flush();
  }
  std::fflush(nullptr);
}

namespace {
std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exitOwner{};
std::atomic<int> g_exitWaiters{0};
std::atomic<void (*)()> g_lastHook{nullptr};
}  // namespace

void BeginExit(int status) {
  // Several threads may end the run at once (a child wait on another thread, a signal seen by
  // two waits): the first runs the clean-up and ends the process, the others wait for that. A
  // hook that ends the run again on the same thread ends it at once, after the last hook.
  if (g_exiting.exchange(true)) {
    if (g_exitOwner.load() == std::this_thread::get_id()) {
      // The hooks still to run went with the taken list; the children must not outlive us, and
      // the paths of the late hooks are removed only once they are gone.
      if (auto last = g_lastHook.load()) last();
      runLateHooks();
      _exit(status);
    }
    g_exitWaiters.fetch_add(1);
    for (;;) ::pause();
  }
  g_exitOwner.store(std::this_thread::get_id());
}

bool ExitBegun() { return g_exiting.load(); }

int ExitWaiters() { return g_exitWaiters.load(); }

void SetLastHook(void (*hook)()) { g_lastHook.store(hook); }

void FatalExit(std::string_view text) {
  BeginExit(1);
  // Hooks stop animations first, so nothing draws over the message.
  RunFatalHooks();
  {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    Write(Stream::Err, text);
  }
  FlushAll();
  _exit(1);
}

void LogFatal(std::string_view text) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  std::string line = format::Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  FatalExit(line);
}

}  // namespace console
