// A path this run is writing and must not leave behind half-written: removed when its guard goes
// or is told so, and also when the run ends through a fatal error or an interrupt first (which
// skip destructors). The removal on such an end comes after the run's children are killed and
// reaped, so no tool started later writes the path again afterwards.
#pragma once

#include <memory>
#include <string>

namespace files {

class PathGuard {
 public:
  enum class Kind {
    File,    // one file (or an empty folder)
    Folder,  // a folder, removed whole with everything below it
  };

  // Guards nothing.
  PathGuard() = default;
  // Guards the path from now on; it need not exist yet.
  explicit PathGuard(std::string path, Kind kind = Kind::File);
  // Removes the path unless kept.
  ~PathGuard();
  // The guard goes with the move; the one moved from guards nothing.
  PathGuard(PathGuard&& other) noexcept;
  PathGuard& operator=(PathGuard&& other) noexcept;
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

  // The guarded path, empty when none.
  const std::string& path() const;
  bool armed() const { return state_ != nullptr; }

  // The owner keeps the result: the path stays, now and on any later end.
  void Keep();
  // Removes the path now (a missing path is no failure) and guards nothing more.
  void Remove();

 private:
  struct State;
  void finish(bool remove);
  std::shared_ptr<State> state_;
  int hook_ = 0;
};

}  // namespace files
