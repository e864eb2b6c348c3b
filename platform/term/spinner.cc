/*
 * Animates a label followed by a cycling frame on standard output from a worker thread that Start
 * creates and Stop joins. Start, Stop and the fatal-exit hook run one at a time under startStop_,
 * while mu_ guards the label, frame index and flags shared with the worker. The worker's Loop
 * alternates Draw with a timed wait on wake_ until stopping_ is set.
 */
#include "platform/term/spinner.h"

#include "platform/console/console.h"

namespace term {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

const std::vector<std::string>& CharSet9() {
  // Never destroyed, so the returned reference stays valid even during static destruction.
  static const auto* frames = new std::vector<std::string>{"|", "/", "-", "\\"};
  return *frames;
}

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds delay)
    : frames_(frames.empty() ? CharSet9() : std::move(frames)), delay_(delay) {}

Spinner::~Spinner() { Stop(); }

void Spinner::SetLabel(std::string label) {
  std::lock_guard<std::mutex> lock(mu_);
  label_ = std::move(label);
}

std::string Spinner::Label() const {
  std::lock_guard<std::mutex> lock(mu_);
  return label_;
}

bool Spinner::Active() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_;
}

void Spinner::Start() {
  std::lock_guard<std::mutex> guard(startStop_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Leaves active_ false off a terminal, so a later Stop returns at once.
    if (active_ || !console::IsTerminal(console::Stream::Out)) return;
    active_ = true;
    stopping_ = false;
  }
  hookId_ = console::AddFatalHook([this] { Stop(); });
  thread_ = std::thread([this] { Loop(); });
}

void Spinner::Stop() {
  std::lock_guard<std::mutex> guard(startStop_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!active_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  console::RemoveFatalHook(hookId_);
  hookId_ = 0;
  // Written only after the join, so no frame can follow the erase.
  console::Write(console::Stream::Out, kEraseLine);
  std::lock_guard<std::mutex> lock(mu_);
  active_ = false;
}

void Spinner::Draw() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    line.reserve(kEraseLine.size() + label_.size() + 8);
    line.append(kEraseLine).append(label_).append(frames_[frame_]);
    frame_ = (frame_ + 1) % frames_.size();
  }
  console::Write(console::Stream::Out, line);
}

void Spinner::Loop() {
  while (true) {
    Draw();
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is read under mu_ before blocking, so a stop signalled between Draw and the
    // wait is not lost.
    if (wake_.wait_for(lock, delay_, [this] { return stopping_; })) return;
  }
}

}  // namespace term
