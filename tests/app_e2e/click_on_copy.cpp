// A click made the moment a program takes the CLIPBOARD for the nth time.

#include "click_on_copy.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace kivo::journeys {
namespace {

// The process of the client that made the window; -1 when the server cannot tell.
pid_t client_pid(Display* d, Window window) {
  // The server finds a client by any resource it created, so the window's id is enough to ask for
  // its pid.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = -1;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

}  // namespace

ClickOnCopy::ClickOnCopy(pid_t taker, int nth, int x, int y) {
  // On failure both ends stay -1 and no thread starts, so ready() returns false at once and the
  // destructor has nothing to wake, join or close.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    state_ = -1;
    return;
  }
  thread_ = std::thread([=, this] { run(taker, nth, x, y); });
}

ClickOnCopy::~ClickOnCopy() {
  if (wake_[1] >= 0) {
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }
  // Joined before the pipe is closed, because run() may still be polling its read end.
  if (thread_.joinable()) thread_.join();
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

// Call this before causing the copies to be counted: a take before the thread has subscribed goes
// unseen.
bool ClickOnCopy::ready() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state_ == 0 && std::chrono::steady_clock::now() < until) usleep(10'000);
  return state_ == 1;
}

void ClickOnCopy::run(pid_t taker, int nth, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0;
  if (!d || !XFixesQueryExtension(d, &event_base, &error_base)) {
    if (d) XCloseDisplay(d);
    state_ = -1;
    return;
  }
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), XInternAtom(d, "CLIPBOARD", False),
                             XFixesSetSelectionOwnerNotifyMask);
  // The round trip makes sure the server has the subscription before ready() can return true.
  XSync(d, False);
  state_ = 1;
  int taken = 0;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (!clicked_) {
    // Emptied before each poll, since events Xlib has already read into its queue no longer show
    // on the socket.
    while (XPending(d) > 0 && !clicked_) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != event_base + XFixesSelectionNotify) continue;
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      // The order matters: only takes by the taker reach the counter. With nth = 2, its first take
      // gives 1 < 2 and is skipped; its second gives 2 and clicks.
      if (notice.owner == None || client_pid(d, notice.owner) != taker || ++taken < nth) continue;
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      clicked_ = true;
    }
    if (clicked_ || poll(fds, 2, -1) < 0 || fds[1].revents != 0) break;
  }
  XCloseDisplay(d);
}

}  // namespace kivo::journeys
