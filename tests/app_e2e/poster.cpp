// A window of printed text for the screen-region journeys: undecorated, at a known place, black
// lines on white in a large font, repainted whenever it is exposed. Prints "ready" once shown
// and stays until its standard input closes.
// Usage: kivo_test_poster X Y WIDTH HEIGHT LINE...

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rendered_text.hpp"

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const std::vector<std::string> lines(argv + 5, argv + argc);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect, &attributes);
  XSelectInput(display, window, ExposureMask);
  XMapRaised(display, window);
  bool announced = false;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != Expose || event.xexpose.count != 0) continue;
      cairo_surface_t* surface =
          cairo_xlib_surface_create(display, window, DefaultVisual(display, DefaultScreen(display)), width, height);
      cairo_t* cr = cairo_create(surface);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      kivo::platform::test_text::draw_lines(cr, lines, 24, 24, 40);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      XSync(display, False);
      if (!announced) {
        announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
      }
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
