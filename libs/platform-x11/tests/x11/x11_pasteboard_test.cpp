// Runs under the test script's X server (DISPLAY); skipped without one.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/platform/capture.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "x11_test_window.hpp"

extern char** environ;

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    testing::sleep_ms(5);
  }
  return done();
}

// Output of a short command, or none when it fails.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

bool have_xclip() { return run("command -v xclip >/dev/null && echo yes").has_value(); }

PasteboardItem rich_item() {
  return PasteboardItem{{"text/html", "<b>previous</b>"},
                        {"UTF8_STRING", "previous ✓"},
                        {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)}};
}

TEST(X11PasteboardTest, OurTextIsServedToOtherClients) {
  if (!have_display() || !have_xclip()) GTEST_SKIP() << "no X display or xclip";
  X11Pasteboard board;
  ASSERT_TRUE(board.is_available());
  const auto before = board.change_count();
  ASSERT_TRUE(copy_to_clipboard(board, "héllo 世界\n").ok());
  EXPECT_NE(board.change_count(), before);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "héllo 世界\n");
  auto targets = run("xclip -selection clipboard -t TARGETS -o");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("UTF8_STRING"), std::string::npos);
  EXPECT_EQ(board.read_string(), "héllo 世界\n");
}

TEST(X11PasteboardTest, CopiesOfOtherClientsMoveTheCountAndAreRead) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard other;
  ASSERT_TRUE(ours.is_available() && other.is_available());
  ASSERT_TRUE(copy_to_clipboard(ours, "mine").ok());

  const auto baseline = ours.change_count();
  other.clear_contents();
  ASSERT_TRUE(other.write_items({rich_item()}));
  ASSERT_TRUE(wait_until([&] { return ours.change_count() != baseline; }));
  EXPECT_EQ(ours.read_string(), "previous ✓");

  auto types = ours.item_types();
  ASSERT_EQ(types.size(), 1u);
  for (const char* type : {"text/html", "UTF8_STRING", "image/png"}) {
    EXPECT_NE(std::find(types[0].begin(), types[0].end(), type), types[0].end()) << type;
  }
  EXPECT_EQ(ours.data_for_type(0, "image/png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  EXPECT_EQ(ours.data_for_type(0, "application/x-nothing"), std::nullopt);
}

TEST(X11PasteboardTest, SnapshotAndRestoreKeepEveryTypeAndByte) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  X11Pasteboard ours;
  X11Pasteboard other;
  other.clear_contents();
  ASSERT_TRUE(other.write_items({rich_item()}));

  auto snapshot = snapshot_pasteboard(ours);
  ASSERT_EQ(snapshot.items.size(), 1u);
  ASSERT_TRUE(copy_to_clipboard(ours, "scratch").ok());
  EXPECT_EQ(other.read_string(), "scratch");

  restore_pasteboard(ours, snapshot);
  // The other client now reads our restored contents as it had them.
  EXPECT_EQ(snapshot_pasteboard(other), snapshot);
  for (const auto& entry : rich_item()) {
    EXPECT_EQ(other.data_for_type(0, entry.type), entry.data) << entry.type;
  }

  // An empty snapshot leaves the clipboard owned by us and empty.
  restore_pasteboard(ours, PasteboardSnapshot{});
  EXPECT_EQ(other.read_string(), std::nullopt);
  EXPECT_TRUE(other.item_types().empty() || other.item_types()[0].empty());
}

TEST(X11PasteboardTest, ReadsWhatAnotherProgramCopied) {
  if (!have_display() || !have_xclip()) GTEST_SKIP() << "no X display or xclip";
  X11Pasteboard board;
  const auto baseline = board.change_count();

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  const char* argv[] = {"xclip", "-selection", "clipboard", "-i", "-quiet", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  const std::string text = "copied by xclip  ";
  ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(input[1]);

  EXPECT_TRUE(wait_until([&] { return board.change_count() != baseline; }));
  EXPECT_EQ(board.read_string(), text);

  // Taking the clipboard back ends xclip, which serves only while it owns it.
  board.clear_contents();
  int status = 0;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// An application on the X server that copies its selection when it gets
// Ctrl+C, after an optional delay, through a clipboard connection of its own.
class CopyingApp {
 public:
  CopyingApp(std::vector<PasteboardItem> copies, std::chrono::milliseconds delay)
      : copies_(std::move(copies)), delay_(delay) {
    window_.select(KeyPressMask);
    focused_ = window_.focus();
    thread_ = std::thread([this] { loop(); });
  }
  ~CopyingApp() {
    stop_ = true;
    thread_.join();
  }
  bool focused() const { return focused_; }

 private:
  void loop() {
    Display* d = window_.display();
    while (!stop_) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress && (event.xkey.state & ControlMask) &&
            XLookupKeysym(&event.xkey, 0) == XK_c) {
          std::this_thread::sleep_for(delay_);
          board_.clear_contents();
          (void)board_.write_items(copies_);
        }
      }
      pollfd pfd{ConnectionNumber(d), POLLIN, 0};
      poll(&pfd, 1, 20);
    }
  }

  testing::TestWindow window_;
  X11Pasteboard board_;
  std::vector<PasteboardItem> copies_;
  std::chrono::milliseconds delay_;
  bool focused_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(X11PasteboardTest, SelectionCaptureThroughTheRealClipboard) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  struct Case {
    const char* name;
    std::vector<PasteboardItem> copies;
    std::chrono::milliseconds delay;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"text copy", {PasteboardItem{{"UTF8_STRING", "the selected words"}}}, 0ms,
       "the selected words"},
      {"image-only copy", {PasteboardItem{{"image/png", "png-bytes"}}}, 0ms, std::nullopt},
      {"copy arriving at 700 ms", {PasteboardItem{{"UTF8_STRING", "late"}}}, 700ms, std::nullopt},
  };
  for (const auto& c : cases) {
    X11Pasteboard board;
    X11KeyEvents keys;
    testing::SimDesktop no_accessibility;  // the focused element exposes no selection
    ASSERT_TRUE(copy_to_clipboard(board, "previous").ok());
    {
      CopyingApp app(c.copies, c.delay);
      ASSERT_TRUE(app.focused());
      Desktop desktop{no_accessibility, board, keys, system_clock()};
      auto result = capture_selection(desktop);
      if (c.want) {
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(*result, *c.want) << c.name;
      } else {
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), PlatformError::no_selection()) << c.name;
      }
      // What the user had is back on the clipboard, for other clients too.
      X11Pasteboard observer;
      EXPECT_EQ(observer.read_string(), "previous") << c.name;
    }
  }
}

}  // namespace
}  // namespace kivo::platform
