// A plain X client for the window tests: one mapped top-level window with the title given on
// the command line and its process id in _NET_WM_PID, until it is ended.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display || argc < 2) return 1;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 200, 0, 0,
                                      WhitePixel(display, DefaultScreen(display)));
  XStoreName(display, window, argv[1]);
  long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  XMapWindow(display, window);
  XFlush(display);
  std::printf("%lu\n", window);
  std::fflush(stdout);
  for (XEvent event;;) XNextEvent(display, &event);
}
