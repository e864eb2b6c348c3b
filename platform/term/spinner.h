// A terminal spinner: a label followed by an animated frame, drawn from a thread of its own
// between Start and Stop, only when standard output is a terminal. It draws under the console
// lock, and a running spinner is stopped by the fatal exit before the message is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace term {

// The frames of character set 9: | / - \ .
const std::vector<std::string>& CharSet9();

class Spinner {
 public:
  Spinner(std::vector<std::string> frames, std::chrono::milliseconds delay);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // The text before the frame; may change while the spinner runs.
  void SetLabel(std::string label);
  std::string Label() const;

  // Does nothing when already running or when standard output is not a terminal.
  void Start();
  // Erases the spinner's line; does nothing when not running.
  void Stop();
  bool Active() const;

 private:
  void Loop();
  void Draw();

  const std::vector<std::string> frames_;
  const std::chrono::milliseconds delay_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::string label_;
  std::size_t frame_ = 0;
  bool active_ = false;
  bool stopping_ = false;
  int hookId_ = 0;
  std::thread thread_;
  std::mutex startStop_;  // one Start or Stop at a time
};

}  // namespace term
