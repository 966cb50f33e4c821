#pragma once
// A user's click that lands while kivo looks at the selection: at a point of the screen, the
// moment a program's process takes the CLIPBOARD for the nth time from now on (its copy of the
// selection, which kivo asks for with the copy chord). Heard through XFixes on a thread of its own,
// the taker told by the X-Resource extension, the click made with XTest.

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace kivo::journeys {

class ClickOnCopy {
 public:
  ClickOnCopy(pid_t taker, int nth, int x, int y);
  ~ClickOnCopy();
  ClickOnCopy(const ClickOnCopy&) = delete;
  ClickOnCopy& operator=(const ClickOnCopy&) = delete;

  // Whether it watches the CLIPBOARD (waited for, bounded).
  bool ready() const;
  // Whether it has clicked.
  bool clicked() const { return clicked_; }

 private:
  void run(pid_t taker, int nth, int x, int y);

  int wake_[2] = {-1, -1};
  std::atomic<int> state_{0};  // 0 starting, 1 watching, -1 failed
  std::atomic<bool> clicked_{false};
  std::thread thread_;
};

}  // namespace kivo::journeys
