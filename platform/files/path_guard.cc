#include "platform/files/path_guard.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/console/console.h"

namespace files {

// Shared with the fatal hook, which may run on the thread that ends the run while the owner's
// thread keeps or removes the path: the lock makes "removed or kept" one decision.
struct PathGuard::State {
  std::mutex mu;
  const std::string path;
  const Kind kind;
  bool done = false;

  State(std::string p, Kind k) : path(std::move(p)), kind(k) {}

  // Removes the path unless that was decided already; failures are ignored.
  void Finish(bool remove) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    if (!remove) return;
    std::error_code ec;
    if (kind == Kind::Folder) {
      std::filesystem::remove_all(path, ec);
    } else {
      std::filesystem::remove(path, ec);
    }
  }
};

PathGuard::PathGuard(std::string path, Kind kind) : state_(std::make_shared<State>(std::move(path), kind)) {
  // A late hook: it runs after the kill of the children.
  hook_ = console::AddLateFatalHook([s = state_] { s->Finish(true); });
}

PathGuard::~PathGuard() { Remove(); }

PathGuard::PathGuard(PathGuard&& other) noexcept
    : state_(std::move(other.state_)), hook_(std::exchange(other.hook_, 0)) {}

PathGuard& PathGuard::operator=(PathGuard&& other) noexcept {
  if (this != &other) {
    Remove();
    state_ = std::move(other.state_);
    hook_ = std::exchange(other.hook_, 0);
  }
  return *this;
}

const std::string& PathGuard::path() const {
  static const std::string none;
  return state_ ? state_->path : none;
}

void PathGuard::Keep() { finish(false); }

void PathGuard::Remove() { finish(true); }

void PathGuard::finish(bool remove) {
  if (!state_) return;
  state_->Finish(remove);
  console::RemoveFatalHook(hook_);
  state_.reset();
  hook_ = 0;
}

}  // namespace files
