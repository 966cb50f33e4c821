// gtest first: Xlib defines None, a name gtest uses.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "desktop_complete.hpp"
#include "kivo/platform/maim_region_tool.hpp"
#include "kivo/platform/posix_processes.hpp"
#include "kivo/platform/tesseract_recognizer.hpp"
#include "rendered_text.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

// A window without decorations at a known place: a blue band over white with a line of text.
class PaintedWindow {
 public:
  static constexpr int kX = 60, kY = 80, kWidth = 480, kHeight = 200, kBand = 40;

  PaintedWindow() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), kX, kY, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XSelectInput(display_, window_, ExposureMask);
    XMapRaised(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != Expose);
    paint();
  }
  ~PaintedWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

 private:
  void paint() {
    auto* surface = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)),
                                              kWidth, kHeight);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, kWidth, kBand);
    cairo_fill(cr);
    test_text::draw_lines(cr, {"Capture the screen 截图"}, 24, kBand + 50, 28);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

class RegionCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("DISPLAY") == nullptr) KIVO_SKIP_MISSING() << "no X server";
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-maim-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    if (const char* old = getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (tmp_.empty()) return;
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }

  void xdotool(std::initializer_list<const char*> args) {
    std::vector<std::string> argv{"xdotool"};
    for (const char* arg : args) argv.emplace_back(arg);
    auto ran = launcher_.run_captured(argv);
    ASSERT_TRUE(ran.ok()) << ran.error();
    ASSERT_EQ(ran->exit_status, 0) << ran->standard_error;
    std::this_thread::sleep_for(100ms);
  }

  // maim takes the pointer when its selection begins: wait until our own grab is refused.
  static bool wait_for_selection(Display* display) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                 GrabModeAsync, None, None, CurrentTime);
      if (grabbed == AlreadyGrabbed) return true;
      if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
      XSync(display, False);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits for a capture; one that hangs is ended with Escape so the test fails instead.
  template <typename Future>
  bool finishes(Future& capture) {
    if (capture.wait_for(60s) == std::future_status::ready) return true;
    while (capture.wait_for(1s) != std::future_status::ready) xdotool({"key", "Escape"});
    return false;
  }

  std::filesystem::path tmp_;
  std::optional<std::string> old_tmpdir_;
  PosixProcessLauncher launcher_;
};

TEST_F(RegionCaptureTest, AFixedRegionGivesThePaintedPixelsAndText) {
  PaintedWindow window;
  ASSERT_TRUE(window.ok());
  MaimRegionTool tool(launcher_, {PaintedWindow::kX, PaintedWindow::kY, PaintedWindow::kWidth, PaintedWindow::kHeight});
  auto captured = capture_region(tool);
  ASSERT_TRUE(captured.ok()) << captured.error().text;
  ASSERT_TRUE(captured->has_value());
  const auto& image = **captured;
  ASSERT_EQ(image.width, std::size_t{PaintedWindow::kWidth});
  ASSERT_EQ(image.height, std::size_t{PaintedWindow::kHeight});
  auto pixel = [&](std::size_t x, std::size_t y) {
    const auto* p = &image.rgba[y * image.bytes_per_row + 4 * x];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(5, 5), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(PaintedWindow::kWidth - 1, PaintedWindow::kBand - 1), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(5, PaintedWindow::kBand), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(PaintedWindow::kWidth - 1, PaintedWindow::kHeight - 1), (std::vector<int>{255, 255, 255, 255}));

  TesseractRecognizer recognizer;
  auto text = recognize_text(recognizer, image);
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text->text, "Capture the screen 截图");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(RegionCaptureTest, TheUserDragsOutARegionOrPressesEscape) {
  PaintedWindow window;
  ASSERT_TRUE(window.ok());
  MaimRegionTool tool(launcher_);

  auto dragged = std::async(std::launch::async, [&] { return capture_region(tool); });
  EXPECT_TRUE(wait_for_selection(window.display()));
  // maim takes the keyboard a moment after the pointer and can lose a press that comes before:
  // a drag it did not take leaves it waiting, and the user drags again. At a person's pace: maim
  // reads where the pointer is when it gets to an event, and on a loaded machine a quick drag
  // reads as a click at its end.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::this_thread::sleep_for(300ms);
    xdotool({"mousemove", "300", "300"});
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    xdotool({"mousemove", "400", "360"});
    xdotool({"mousemove", "500", "420"});
    std::this_thread::sleep_for(200ms);
    xdotool({"mouseup", "1"});
    if (dragged.wait_for(15s) == std::future_status::ready) break;
  }
  ASSERT_TRUE(finishes(dragged)) << "maim missed the drag";
  auto image = dragged.get();
  ASSERT_TRUE(image.ok()) << image.error().text;
  ASSERT_TRUE(image->has_value());
  // maim counts both edges of the drag.
  EXPECT_NEAR(static_cast<double>((*image)->width), 201, 1);
  EXPECT_NEAR(static_cast<double>((*image)->height), 121, 1);

  int panel_messages = 0;
  auto escaped = std::async(std::launch::async, [&] {
    return capture_screenshot(tool, [&](std::string_view, std::optional<std::string_view>) { ++panel_messages; });
  });
  EXPECT_TRUE(wait_for_selection(window.display()));
  // The keyboard is taken a moment after the pointer; a key pressed before
  // that goes elsewhere, so press again until the selection ends.
  for (int i = 0; i < 30 && escaped.wait_for(1s) != std::future_status::ready; ++i) xdotool({"key", "Escape"});
  auto none = escaped.get();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(panel_messages, 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

}  // namespace
}  // namespace kivo::platform
