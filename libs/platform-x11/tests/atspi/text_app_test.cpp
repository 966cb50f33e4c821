// Reading and replacing text in a real GTK 3 program through AT-SPI, its
// PRIMARY selection, and the simulated copy on the real desktop. Runs on the
// private accessibility bus of with-atspi.sh under the test script's X server.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/replace.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"
#include "patient_desktop.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::wait_until;

// The GTK program, driven through its standard input and output.
class TextApp {
 public:
  struct Options {
    std::string mode = "editable";
    bool accessible = true;  // false: its AT-SPI bridge is off
    std::string window_class{};
    bool no_primary = false;  // the text view's selection stays off PRIMARY
  };

  explicit TextApp(Options options) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{KIVO_TEXT_APP, options.mode};
    if (!options.window_class.empty()) {
      args.push_back("--class");
      args.push_back(options.window_class);
    }
    if (options.no_primary) args.push_back("--no-primary");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("NO_AT_BRIDGE=", 0) != 0) env_text.emplace_back(*e);
    }
    if (!options.accessible) env_text.emplace_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ == 0 || read_line(30s) != "ready") return;
    // Its window, once the window manager shows it, made the active one.
    std::optional<std::string> ids;
    wait_until([&] {
      ids = run("xdotool search --sync --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null");
      return ids && !ids->empty();
    }, 30s);
    if (!ids || ids->empty()) return;
    window_ = ids->substr(0, ids->find('\n'));
    ready_ = activate();
  }
  ~TextApp() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TextApp(const TextApp&) = delete;
  TextApp& operator=(const TextApp&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string pid_text() const { return std::to_string(pid_); }
  bool activate() { return run("xdotool windowactivate --sync " + window_ + " 2>/dev/null").has_value(); }

  std::string command(const std::string& line) {
    std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write failed";
    return read_line(30s);
  }
  // The field's text as the program holds it.
  std::string contents(const std::string& field) {
    auto reply = command("print " + field);
    auto colon = reply.find(':');
    if (colon == std::string::npos) return "?";
    auto size = std::stoul(reply.substr(0, colon));
    std::string text = reply.substr(colon + 1);
    // The text may hold line breaks: read on until all its bytes are in.
    while (text.size() < size) text += "\n" + read_line(30s);
    return text;
  }

 private:
  std::string read_line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "timeout";
      pollfd pfd{from_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      auto n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "closed";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::string window_;
  bool ready_ = false;
};

// Puts text in a field, focuses it and selects characters [start, end), then
// waits until the accessibility layer reports that selection.
bool prepare(TextApp& app, Accessibility& ax, const std::string& field, const std::string& text,
             int start, int end, const std::optional<std::string>& want_selected) {
  std::string escaped;
  for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  if (app.command("set " + field + " " + escaped) != "ok") return false;
  if (app.command("focus " + field) != "ok") return false;
  if (app.command("select " + field + " " + std::to_string(start) + " " + std::to_string(end)) != "ok") {
    return false;
  }
  return wait_until([&] { return read_selected_text(ax) == want_selected; }, 30s);
}

class TextAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_display() || !testing::have_tool("xdotool")) KIVO_SKIP_MISSING() << "no X display or xdotool";
  }
  // These tests are about the text and what is done with it: each step may take what a loaded
  // machine needs.
  X11Accessibility ax{nullptr, testing::patient_accessibility()};
  X11Pasteboard board{nullptr, testing::patient_pasteboard()};
  X11KeyEvents keys;
  testing::StretchedClock clock{5};
  Desktop desktop() { return Desktop{ax, board, keys, clock}; }
};

TEST_F(TextAppTest, ReadsTheSelectionAndTheWholeValueExactly) {
  TextApp app({});
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(focused_app_pid(ax), app.pid_text());
  EXPECT_EQ(focused_app_name(ax), "Kivo-text-app");
  struct Case {
    const char* field;
    std::string text;
    int start, end;
    std::string want;
  };
  const Case cases[] = {
      {"entry", "naïve 日本語 😀 text", 6, 9, "日本語"},
      {"entry", "naïve 日本語 😀 text", 10, 16, "😀 text"},
      {"view", "première ligne\nsecond 行 here", 15, 23, "second 行"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(prepare(app, ax, c.field, c.text, c.start, c.end, c.want)) << c.want;
    EXPECT_EQ(read_focused_value(ax), c.text);
    EXPECT_EQ(is_attribute_settable(ax, kSelectedTextAttribute), Settability::Settable);
  }
}

TEST_F(TextAppTest, ReplacesTheSelectionOrTheWholeValue) {
  TextApp app({});
  ASSERT_TRUE(app.ready());
  const std::string pid = app.pid_text();
  ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
  EXPECT_TRUE(replace_selection(desktop(), pid, TextOrigin::SelectedText, "世界", "地球 globe").ok());
  EXPECT_EQ(app.contents("entry"), "hello 地球 globe world");

  ASSERT_TRUE(prepare(app, ax, "view", "line one\nline 二", 9, 15, "line 二"));
  EXPECT_TRUE(replace_selection(desktop(), pid, TextOrigin::SelectedText, "line 二", "línea dos").ok());
  EXPECT_EQ(app.contents("view"), "line one\nlínea dos");

  ASSERT_TRUE(prepare(app, ax, "entry", "whole value", 0, 5, "whole"));
  EXPECT_TRUE(replace_selection(desktop(), pid, TextOrigin::FocusedValue, "whole value", "整个值").ok());
  EXPECT_EQ(app.contents("entry"), "整个值");
}

TEST_F(TextAppTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    const char* mode;
    std::string recorded_pid;  // empty: the program's own
    std::string grabbed;
    core::CoreError want;
  };
  const auto write_back_failed = [](const PlatformError& e) {
    return core::CoreError::write_back_failed(platform_error_display(e));
  };
  const Case cases[] = {
      {"read-only", "readonly", "", "世界", write_back_failed(PlatformError::not_writable(kSelectionReadOnly))},
      {"selection changed meanwhile", "editable", "", "世", write_back_failed(PlatformError::other(kSelectionChangedMessage))},
      {"another application in front", "editable", "1", "世界", core::CoreError::target_app_changed()},
  };
  for (const auto& c : cases) {
    TextApp app({.mode = c.mode});
    ASSERT_TRUE(app.ready()) << c.name;
    ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界")) << c.name;
    const std::string pid = c.recorded_pid.empty() ? app.pid_text() : c.recorded_pid;
    auto result = replace_selection(desktop(), pid, TextOrigin::SelectedText, c.grabbed, "地球");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.want) << c.name;
    EXPECT_EQ(app.contents("entry"), "hello 世界 world") << c.name;
  }
}

// A field that takes only part of the translation has it in its text already: the write is
// refused, and nothing is pasted over the selection that is still there.
TEST_F(TextAppTest, AWriteTakenInPartIsNotFollowedByAPaste) {
  TextApp app({.mode = "limited"});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
  ASSERT_TRUE(copy_to_clipboard(board, "the user's clipboard").ok());
  const auto count = board.change_count();
  auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "世界", "地球 globe");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            core::CoreError::write_back_failed(platform_error_display(PlatformError::not_writable(kWriteRefused))));
  // The 20 characters the entry keeps: the part of the translation that fit, once.
  EXPECT_EQ(app.contents("entry"), "hello 世界地球 glo world");
  EXPECT_EQ(board.change_count(), count);
  EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
}

// A program that AT-SPI does not show gets the translation pasted over its selection (seen on
// PRIMARY), and the clipboard holds the user's contents again afterwards; a terminal gets none.
TEST_F(TextAppTest, PastesOverTheSelectionWhereNoTextCanBeWritten) {
  for (const bool terminal : {false, true}) {
    TextApp app({.accessible = false, .window_class = terminal ? "XTerm" : ""});
    ASSERT_TRUE(app.ready());
    ASSERT_TRUE(prepare(app, ax, "entry", "hello 世界 world", 6, 8, "世界"));
    ASSERT_TRUE(copy_to_clipboard(board, "the user's clipboard").ok());
    auto result = replace_selection(desktop(), app.pid_text(), TextOrigin::SelectedText, "世界", "地球 globe");
    if (terminal) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), core::CoreError::write_back_failed(
                                    platform_error_display(PlatformError::not_writable(kSelectionReadOnly))));
      EXPECT_EQ(app.contents("entry"), "hello 世界 world");
    } else {
      ASSERT_TRUE(result.ok()) << core::core_error_display(result.error());
      EXPECT_TRUE(wait_until([&] { return app.contents("entry") == "hello 地球 globe world"; }))
          << app.contents("entry");
    }
    EXPECT_EQ(run("xclip -selection clipboard -o"), "the user's clipboard");
  }
}

// PRIMARY stands in for a program that AT-SPI does not show, but only while
// the focused program owns it.
TEST_F(TextAppTest, PrimaryCountsOnlyWhenTheFocusedProgramOwnsIt) {
  TextApp app({.accessible = false});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "entry", "primary words here", 8, 13, "words"));
  testing::FedChild other({"xclip", "-selection", "primary", "-i", "-quiet"}, "someone else's");
  EXPECT_TRUE(wait_until([&] { return read_selected_text(ax) == std::nullopt; }, 30s));
}

std::string noise(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937 random(11);
  for (auto& c : data) c = static_cast<char>(random());
  return data;
}

TEST_F(TextAppTest, SimulatedCopyOnTheRealDesktopRestoresTheClipboard) {
  // Neither AT-SPI nor PRIMARY shows the selection: only the copy chord gets it.
  TextApp app({.accessible = false, .no_primary = true});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "view", "copy these words", 5, 10, std::nullopt));

  const std::string image = noise(10u << 20);
  const PasteboardItem previous{{"UTF8_STRING", "the user's clipboard"}, {"text/html", "<i>html</i>"},
                                {"image/png", image}};
  X11Pasteboard previous_owner(nullptr, testing::patient_pasteboard());
  previous_owner.clear_contents();
  ASSERT_TRUE(previous_owner.write_items({previous}));

  auto result = capture_selection(desktop());
  ASSERT_TRUE(result.ok()) << platform_error_display(result.error());
  EXPECT_EQ(*result, "these");
  for (const auto& entry : previous) {
    EXPECT_EQ(run("xclip -selection clipboard -t " + entry.type + " -o"), entry.data) << entry.type;
  }
}

TEST_F(TextAppTest, TerminalsGetNoCopyChord) {
  TextApp app({.accessible = false, .window_class = "XTerm", .no_primary = true});
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(prepare(app, ax, "view", "rm -rf build", 0, 2, std::nullopt));
  ASSERT_TRUE(copy_to_clipboard(board, "untouched").ok());
  const auto count = board.change_count();
  auto result = capture_selection(desktop());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), PlatformError::no_selection());
  EXPECT_EQ(board.change_count(), count);  // never cleared, no chord sent
  EXPECT_EQ(run("xclip -selection clipboard -o"), "untouched");
}

TEST_F(TextAppTest, BringsTheProgramToTheFront) {
  TextApp app({});
  ASSERT_TRUE(app.ready());
  testing::TestWindow other;
  ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(other.window())).has_value());
  ASSERT_TRUE(wait_until([&] { return focused_app_pid(ax) == std::to_string(getpid()); }));
  EXPECT_TRUE(ax.bring_to_front(app.pid()));
  EXPECT_TRUE(wait_until([&] { return focused_app_pid(ax) == app.pid_text(); }));
  EXPECT_FALSE(ax.bring_to_front(999999));
}

}  // namespace
}  // namespace kivo::platform
