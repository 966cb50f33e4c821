// A watcher of the CLIPBOARD's owner changes as clipboard managers and browsers follow them
// (XFixes selection notices). Prints "ready" once it watches. A line "changes" on its standard
// input is answered with one line, "changes" and the owner (0x<window>) of each change told
// since the last answer, once every change made before the question is among them (a change of
// a selection of its own, told after them, marks where they end). Ends when its standard input
// closes.
// Usage: kivo_test_owner_watch

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom marker = XInternAtom(display, "KIVO_OWNER_WATCH_MARKER", False);
  for (Atom selection : {clipboard, marker})
    XFixesSelectSelectionInput(display, window, selection, XFixesSetSelectionOwnerNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string input, told;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != event_base + XFixesSelectionNotify) continue;
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notice.selection == clipboard) {
        char owner[32];
        std::snprintf(owner, sizeof owner, " 0x%lx", notice.owner);
        told += owner;
      }
      if (notice.selection == marker) {
        std::printf("changes%s\n", told.c_str());
        std::fflush(stdout);
        told.clear();
      }
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents != 0) {
      char buffer[64];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      input.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
        if (input.compare(0, end, "changes") == 0) XSetSelectionOwner(display, marker, window, CurrentTime);
      }
      XFlush(display);
    }
  }
  XCloseDisplay(display);
  return 0;
}
