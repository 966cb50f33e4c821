// Pictures of a program's windows from the X server, and the ink inside an area of one.

#include "x_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "kivo/platform/screen.hpp"

namespace kivo::e2e {
namespace {

// A window that goes away while it is asked about is not a reason to end the test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Gives a value only for exactly one 32-bit CARDINAL. An absent property leaves the format 0 and
// another type leaves the count 0, so both end as an empty optional.
std::optional<long> cardinal_property(Display* display, Window window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

// Accepts any 8-bit type, so STRING and UTF8_STRING both pass. The 256 is in 32-bit units, so at
// most 1024 bytes are read; an absent property gives an empty string.
std::string string_property(Display* display, Window window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, window, name, 0, 256, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8)
    value.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return value;
}

// Depth first below `parent` (a window manager puts each client window inside a frame).
Window find_below(Display* display, Window parent, pid_t pid, std::string_view label, Atom pid_atom, Atom role_atom,
                  int depth) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  // Fails when the parent has gone since it was listed; the search then goes on with that parent's
  // siblings.
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    const Window w = children[i];
    // A window without a pid property gives an empty optional, which never equals the wanted pid.
    // A window that matches but is not viewable is passed over without a look below it.
    if (cardinal_property(display, w, pid_atom) == std::optional<long>(pid) &&
        string_property(display, w, role_atom) == label) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable) found = w;
    } else if (depth > 0) {
      found = find_below(display, w, pid, label, pid_atom, role_atom, depth - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

// Picture of one window as PNG bytes, taken by the maim program through a pipe; empty on failure.
std::string capture(unsigned long window) {
  std::string png;
  const std::string command = "maim --hidecursor -i " + std::to_string(window) + " -f png 2>/dev/null";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) png.append(buffer, n);
    // A failed run (the window closed, or no maim to start) may have written part of a picture, so
    // its exit status decides whether the bytes count.
    if (pclose(pipe) != 0) png.clear();
  }
  return png;
}

}  // namespace

// The kernel lists children under the thread that started them, so each thread of the driver is
// looked at and the first child found is returned; -1 when there is none.
pid_t driven_program(pid_t driver) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(driver) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = -1;
    if (children >> child) return child;
  }
  return -1;
}

unsigned long x_window(pid_t pid, std::string_view label) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  // The handler is process-wide, not per display, so the earlier one is put back before returning.
  auto* previous = XSetErrorHandler(ignore_x_error);
  // Depth 3 reaches four levels below the root: its children are tested at depth 3, the last level
  // at 0.
  const Window found = find_below(display, DefaultRootWindow(display), pid, label,
                                  XInternAtom(display, "_NET_WM_PID", False),
                                  XInternAtom(display, "WM_WINDOW_ROLE", False), 3);
  // Waits until the server has answered everything, so that late errors still meet the ignoring
  // handler; Xlib's default one would end the process.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

// Captures until two successive pictures are byte for byte equal, which means the window has
// stopped changing. At the limit it returns the latest picture, settled or not, or an empty string
// if none was ever taken.
std::string x_window_png(pid_t pid, std::string_view label, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last;
  while (true) {
    const unsigned long window = x_window(pid, label);
    std::string png = window ? capture(window) : std::string();
    if (!png.empty() && png == last) return png;
    if (!png.empty()) last = std::move(png);
    // Tested after the capture, so even a zero limit gets one attempt.
    if (std::chrono::steady_clock::now() > deadline) return last;
    std::this_thread::sleep_for(150ms);
  }
}

// Looks only at direct children of the root: override-redirect windows, such as menus and
// tooltips, are not put inside a frame by the window manager.
std::vector<unsigned long> x_popups(pid_t pid) {
  std::vector<unsigned long> found;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return found;
  auto* previous = XSetErrorHandler(ignore_x_error);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
          attributes.map_state == IsViewable &&
          cardinal_property(display, children[i], pid_atom) == std::optional<long>(pid))
        found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

std::string x_png(unsigned long window) { return capture(window); }

// Background is the most frequent colour, ink the one with the highest contrast to it, so the
// blended edge pixels of text do not win over its full colour.
std::optional<AreaColours> area_colours(const std::string& png, PixelArea area) {
  auto image = kivo::platform::decode_screenshot_png(png);
  if (!image) return std::nullopt;
  // Clips the area to the picture: x = -5 with width 20 leaves columns 0 to 14.
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, static_cast<int>(image->width));
  const int y1 = std::min(area.y + area.height, static_cast<int>(image->height));
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  auto pixel = [&](int x, int y) {
    // Rows are stepped by bytes_per_row, not by width times 4; alpha is left out of the colour.
    const std::uint8_t* p = image->rgba.data() + static_cast<std::size_t>(y) * image->bytes_per_row + 4 * x;
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  std::map<std::uint32_t, std::size_t> counts;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++counts[pixel(x, y)];
  AreaColours colours;
  // On a tie the lowest RGB value wins, as the map is ordered: half black, half white gives a
  // black background.
  colours.background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  double farthest = 0;
  for (const auto& [colour, n] : counts) {
    // Contrast is at least 1, even of a colour with itself, so an area of one colour gets ink
    // equal to its background.
    if (const double c = contrast(colour, colours.background); c > farthest) {
      farthest = c;
      colours.ink = colour;
    }
  }
  if (farthest == 0) colours.ink = colours.background;
  return colours;
}

// WCAG contrast ratio, the same in either order: 1 for equal colours, and (1 + 0.05) / (0 + 0.05)
// = 21 for black and white.
double contrast(std::uint32_t a, std::uint32_t b) {
  const auto luminance = [](std::uint32_t rgb) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c) {
      const double v = ((rgb >> (16 - 8 * c)) & 0xff) / 255.0;
      // Undoes the sRGB curve, since the weights apply to linear light.
      sum += weights[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Counts the pixels that stand out from the area's most frequent colour. An undecodable picture or
// an area outside it also gives 0, just like a blank area.
std::size_t ink_pixels(const std::string& png, PixelArea area) {
  auto image = kivo::platform::decode_screenshot_png(png);
  if (!image) return 0;
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, static_cast<int>(image->width));
  const int y1 = std::min(area.y + area.height, static_cast<int>(image->height));
  if (x0 >= x1 || y0 >= y1) return 0;
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = image->rgba.data() + static_cast<std::size_t>(y) * image->bytes_per_row + 4 * x;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  std::map<std::array<int, 4>, std::size_t> counts;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++counts[pixel(x, y)];
  const auto background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  std::size_t ink = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const auto p = pixel(x, y);
      int difference = 0;
      for (int c = 0; c < 4; ++c) difference = std::max(difference, std::abs(p[c] - background[c]));
      // The largest single channel difference decides, alpha included: on white (255), grey 191
      // differs by 64 and is not ink, grey 190 is.
      if (difference > 64) ++ink;
    }
  return ink;
}

}  // namespace kivo::e2e
