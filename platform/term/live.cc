/*
 * Keeps a block of text redrawn in place. Update stores the newest text under mu_ and marks it
 * dirty. DrawLocked, run with drawMu_ held, takes that text and writes it; on a terminal it first
 * erases the rows the previous draw left. Start records whether output is a terminal, registers
 * Stop as a fatal hook and, on a terminal, starts Loop. Stop ends the loop, joins it and draws
 * what is still pending before clearing active_.
 */
#include "platform/term/live.h"

#include <unistd.h>

#include "platform/console/console.h"
#include "platform/term/width.h"

namespace term {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[2K";
constexpr std::string_view kUpErase = "\x1b[1A\x1b[2K";

}  // namespace

LiveArea::LiveArea(std::chrono::milliseconds interval) : interval_(interval) {}

LiveArea::~LiveArea() { Stop(); }

bool LiveArea::Active() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_;
}

void LiveArea::Start() {
  std::lock_guard<std::mutex> guard(startStop_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (active_) return;
    active_ = true;
    stopping_ = false;
    terminal_ = console::IsTerminal(console::Stream::Out);
  }
  hookId_ = console::AddFatalHook([this] { Stop(); });
  {
    std::lock_guard<std::mutex> lock(drawMu_);
    shownBreaks_ = -1;
  }
  if (terminal_) thread_ = std::thread([this] { Loop(); });
}

// Only the latest text is kept, so text replaced before a draw is never shown. Without a terminal
// a running area draws at once on the caller's thread; before Start the text just stays pending.
void LiveArea::Update(std::string text) {
  bool plain;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = std::move(text);
    dirty_ = true;
    plain = active_ && !terminal_;
  }
  if (plain) {
    Flush();
  } else {
    wake_.notify_all();
  }
}

void LiveArea::Flush() {
  std::lock_guard<std::mutex> lock(drawMu_);
  DrawLocked();
}

void LiveArea::DrawLocked() {
  std::string text;
  bool terminal;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dirty_ || !active_) return;
    text = std::move(pending_);
    pending_.clear();
    dirty_ = false;
    terminal = terminal_;
  }
  if (!terminal) {
    console::Write(console::Stream::Out, text);
    return;
  }
  std::string out;
  // Clear the current line, then move up and clear once per row break of the previous draw. After
  // "a\nb\n", with two breaks, two up-and-erase steps follow.
  if (shownBreaks_ >= 0) {
    out.append(kEraseLine);
    for (int i = 0; i < shownBreaks_; ++i) out.append(kUpErase);
  }
  out.append(text);
  console::Write(console::Stream::Out, out);
  shownBreaks_ = RowBreaks(text, TerminalColumns(STDOUT_FILENO));
}

void LiveArea::Loop() {
  while (true) {
    Flush();
    // The lock is released at the end of each pass, so Flush can take mu_ again in DrawLocked.
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait_for(lock, interval_, [this] { return stopping_ || dirty_; });
    if (stopping_) return;
  }
}

void LiveArea::Stop() {
  std::lock_guard<std::mutex> guard(startStop_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // This must run before active_ is cleared, since DrawLocked draws nothing once the area is
  // inactive.
  Flush();
  console::RemoveFatalHook(hookId_);
  hookId_ = 0;
  std::lock_guard<std::mutex> lock(mu_);
  active_ = false;
}

}  // namespace term
