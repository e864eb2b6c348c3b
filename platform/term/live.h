// A block of lines redrawn in place on standard output: each update replaces what the block
// showed before. On a terminal a thread of its own draws pending updates at an interval (and
// at once after an update) under the console lock; a running area is stopped by the fatal
// exit before the message is written. When standard output is not a terminal every update is
// written as plain text, one after the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace term {

class LiveArea {
 public:
  explicit LiveArea(std::chrono::milliseconds interval = std::chrono::milliseconds(1));
  ~LiveArea();
  LiveArea(const LiveArea&) = delete;
  LiveArea& operator=(const LiveArea&) = delete;

  // Does nothing when already running.
  void Start();
  // The block's new content.
  void Update(std::string text);
  // Draws a pending update now.
  void Flush();
  // Flushes, then halts; does nothing when not running.
  void Stop();
  bool Active() const;

 private:
  void Loop();
  void DrawLocked();  // with drawMu_ held

  const std::chrono::milliseconds interval_;
  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable wake_;
  std::string pending_;
  bool dirty_ = false;
  bool active_ = false;
  bool terminal_ = false;
  bool stopping_ = false;
  int hookId_ = 0;
  std::thread thread_;
  std::mutex drawMu_;    // one draw at a time
  int shownBreaks_ = -1;  // row breaks of what is on screen; -1: nothing drawn yet
  std::mutex startStop_;
};

}  // namespace term
