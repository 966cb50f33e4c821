// The window operations of the application handle on the real GTK shell under the test
// script's X server and window manager: where the quick panel lands, which windows take the
// focus, and which stay out of the taskbar.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After the test framework, whose names X11's macros would replace.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop_complete.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/app/task_pool.hpp"
#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/runs/panel.hpp"
#include "kivo/desktop/shell/context_bridge.hpp"
#include "kivo/desktop/shell/gtk_shell_services.hpp"
#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/shell.hpp"
#include "kivo/desktop/shell/x11_desktop_services.hpp"
#include "kivo/desktop/windows/openers.hpp"
#include "kivo/desktop/windows/placement.hpp"
#include "kivo_process.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using test_support::output_of;

class NoCommands final : public CommandDispatcher {
 public:
  bool has_command(std::string_view) const override { return false; }
  void dispatch(CommandRequest, Responder) override {}
};

// Runs the main loop until the condition holds or the limit passes.
// The default limit is one a loaded two-core machine meets; a state that comes returns at once.
bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}


// A plain X client (x_client) with a window of its own and its pid on the window.
class XClient {
 public:
  explicit XClient(const std::string& title) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(KIVO_X_CLIENT, "x_client", title.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f && std::fgets(line, sizeof line, f)) window_ = std::string(line, std::strcspn(line, "\n"));
    if (f) std::fclose(f);
  }
  ~XClient() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string pid_text() const { return std::to_string(pid_); }
  const std::string& window() const { return window_; }

 private:
  pid_t pid_ = -1;
  std::string window_;
};

// The pages whose web process ended, by their address. The shell reloads such a page and says so
// only on standard error, where nothing checks it; every web view's signal is caught here
// instead, for views the tests make and views the openers make alike.
std::vector<std::string>& ended_pages() {
  static std::vector<std::string> ended;
  return ended;
}

gboolean note_ended_page(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(g_value_get_object(&params[0])));
  ended_pages().push_back(uri ? uri : "(no address)");
  return TRUE;  // stays for every later emission
}

void activate(const std::string& window) { output_of("xdotool windowactivate --sync " + window + " 2>/dev/null"); }

class WindowsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return;
    init_main_thread();
    context_ = new AppContext(generate_context(embedded_assets()));
    pages_ = new ContextPageSource(*context_);
    gate_ = new AclCommandGate(*context_);
    shell_ = new Shell(*pages_, *gate_, commands_);
    desktop_ = new X11DesktopServices();
    // The signal exists once the web view's class does; the class stays for the whole run.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    ended_hook_ = g_signal_add_emission_hook(g_signal_lookup("web-process-terminated", WEBKIT_TYPE_WEB_VIEW), 0,
                                             note_ended_page, nullptr, nullptr);
  }

  void SetUp() override {
    if (!shell_) KIVO_SKIP_MISSING() << "no X display (scripts/test.sh starts one)";
    ASSERT_NE(ended_hook_, 0u) << "the ends of the pages' web processes are not watched";
    services = std::make_shared<GtkShellServices>(*shell_);
    app.emplace(std::make_shared<ManagedStates>(), services, desktop_->services(), std::make_shared<TaskPool>());
  }

  // A web process that ended while the test ran fails it, as the reload line in kivo's standard
  // error fails the end-to-end suites: the reload hides the crash from every other check.
  void TearDown() override {
    if (!shell_) return;
    while (gtk_events_pending()) gtk_main_iteration();
    EXPECT_THAT(ended_pages(), ::testing::IsEmpty()) << "the web process of these pages ended";
    ended_pages().clear();
  }

  // The frame's top-left corner on the screen, once the window manager has placed it.
  std::optional<ScreenPoint> frame_origin(std::string_view label) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell_->window(label)));
    if (!gdk) return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int s = gdk_window_get_scale_factor(gdk);
    return ScreenPoint{frame.x * s, frame.y * s};
  }

  std::string xid(std::string_view label) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell_->window(label)));
    return std::to_string(GDK_WINDOW_XID(gdk));
  }

  std::string active_window() { return output_of("xdotool getactivewindow 2>/dev/null"); }

  static inline AppContext* context_ = nullptr;
  static inline ContextPageSource* pages_ = nullptr;
  static inline AclCommandGate* gate_ = nullptr;
  static inline NoCommands commands_;
  static inline Shell* shell_ = nullptr;
  static inline X11DesktopServices* desktop_ = nullptr;
  static inline gulong ended_hook_ = 0;
  std::shared_ptr<GtkShellServices> services;
  std::optional<AppHandle> app;
};

TEST_F(WindowsX11, QuickPanelLandsWhereComputedAndToggles) {
  const ScreenPoint click{1900, 5};
  open_quick_panel(*app, click);
  ASSERT_TRUE(services->has_window("quick"));
  const double scale = services->window_scale_factor("quick").value_or(kFallbackScale);
  auto area = services->work_area_at(click);
  ASSERT_TRUE(area);
  const auto expected = quick_panel_position(scale, click, area);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(settle_until([&] { return frame_origin("quick") == expected; }))
      << "at " << frame_origin("quick")->x << "," << frame_origin("quick")->y << ", expected "
      << expected->x << "," << expected->y;
  EXPECT_EQ(services->is_window_visible("quick"), std::optional<bool>(true));

  open_quick_panel(*app, click);
  EXPECT_EQ(services->is_window_visible("quick"), std::optional<bool>(false));

  // From the menu: the top right corner of the work area under the pointer.
  output_of("xdotool mousemove 200 300");
  open_quick_panel(*app, std::nullopt);
  const auto from_menu = quick_panel_position(scale, std::nullopt, services->work_area_at({200, 300}));
  EXPECT_TRUE(settle_until([&] { return frame_origin("quick") == from_menu; }));
  services->hide_window("quick");
}

TEST_F(WindowsX11, OpenersFocusTheirWindowAndThePanelLeavesTheFocusAlone) {
  ASSERT_TRUE(open_settings_window(*app));
  ASSERT_TRUE(settle_until([&] { return active_window() == xid("settings") + "\n"; }));

  ASSERT_TRUE(services->build_window("panel"));
  services->show_window_without_focus("panel");
  ASSERT_TRUE(settle_until([&] { return services->is_window_visible("panel") == true; }));
  settle_until([] { return false; }, 300ms);
  EXPECT_EQ(active_window(), xid("settings") + "\n");

  // Hidden, then opened again: the same window, shown and focused.
  GtkWindow* settings = shell_->window("settings");
  services->hide_window("settings");
  ASSERT_TRUE(open_settings_window(*app));
  EXPECT_EQ(shell_->window("settings"), settings);
  EXPECT_TRUE(settle_until([&] { return active_window() == xid("settings") + "\n"; }));
  services->hide_window("panel");
  services->hide_window("settings");
}

TEST_F(WindowsX11, ThePanelOpensBesideThePointerInsideTheScreenWithoutTakingTheFocus) {
  test_support::Sandbox box;
  app->managed().manage(build_app_state(box.config(), StoredRecords{}, nullptr, PreparedHistory{}));
  XClient user("kivo test client panel");
  ASSERT_FALSE(user.window().empty());
  ASSERT_TRUE(services->build_window("panel"));
  activate(user.window());
  ASSERT_TRUE(settle_until([&] { return active_window() == user.window() + "\n"; }));

  output_of("xdotool mousemove 300 400");
  show_panel(*app);
  EXPECT_TRUE(settle_until([&] { return frame_origin("panel") == ScreenPoint{314, 418}; }))
      << "at " << frame_origin("panel")->x << "," << frame_origin("panel")->y;
  EXPECT_EQ(services->is_window_visible("panel"), std::optional<bool>(true));
  settle_until([] { return false; }, 300ms);
  EXPECT_EQ(active_window(), user.window() + "\n") << "the panel leaves the focus where it was";
  EXPECT_EQ(*app->state().panel_owner.lock(), std::optional<std::string>(user.pid_text()));

  // Near the bottom right corner it moves left and up just enough to stay on the screen.
  const ScreenPoint corner{1915, 1075};
  output_of("xdotool mousemove 1915 1075");
  show_panel(*app);
  const auto area = services->work_area_at(corner);
  const auto size = services->window_size("panel");
  ASSERT_TRUE(area && size);
  const ScreenPoint expected = panel_position(corner, area, size);
  EXPECT_TRUE(settle_until([&] { return frame_origin("panel") == expected; }))
      << "at " << frame_origin("panel")->x << "," << frame_origin("panel")->y << ", expected " << expected.x << ","
      << expected.y;
  EXPECT_LE(expected.x + size->width, area->x + area->width);
  EXPECT_LE(expected.y + size->height, area->y + area->height);
  EXPECT_LT(expected.x, corner.x);
  EXPECT_EQ(active_window(), user.window() + "\n");
  services->hide_window("panel");
}

TEST_F(WindowsX11, ComposeIsCentredAndStaysOutOfTheTaskbar) {
  ASSERT_TRUE(services->build_window("compose"));
  toggle_compose_window(*app);
  ASSERT_TRUE(settle_until([&] { return services->is_window_visible("compose") == true; }));
  ASSERT_TRUE(settle_until([&] {
    return output_of("xprop -id " + xid("compose") + " _NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") !=
           std::string::npos;
  }));
  auto size = services->window_size("compose");
  auto area = services->work_area_at({0, 0});
  ASSERT_TRUE(size && area);
  const ScreenPoint centred{area->x + (area->width - size->width) / 2, area->y + (area->height - size->height) / 2};
  EXPECT_TRUE(settle_until([&] {
    auto at = frame_origin("compose");
    return at && std::abs(at->x - centred.x) <= 2 && std::abs(at->y - centred.y) <= 2;
  }));
  toggle_compose_window(*app);
  EXPECT_EQ(services->is_window_visible("compose"), std::optional<bool>(false));
}

// The watcher's two questions come from its own thread twice a second: they are answered
// without the main loop turning (so a hidden panel's poll does not wake it), and the answer
// follows every show, hide and close, including a show that bypasses the services.
TEST_F(WindowsX11, WindowVisibilityIsAnsweredOffTheMainThreadWithoutItsHelp) {
  using Answer = std::pair<bool, std::optional<bool>>;
  auto asked_elsewhere = [&](std::string_view label) {
    auto answer = std::async(std::launch::async, [&] {
      return Answer(services->has_window(label), services->is_window_visible(label));
    });
    if (answer.wait_for(2s) != std::future_status::ready) {
      ADD_FAILURE() << label << ": the answer waited for the main loop";
      settle_until([&] { return answer.wait_for(0s) == std::future_status::ready; });
    }
    return answer.get();
  };
  const Answer none{false, std::nullopt}, hidden{true, false}, shown{true, true};

  EXPECT_EQ(asked_elsewhere("history"), none);
  ASSERT_TRUE(services->build_window("history"));  // shown as it is built
  EXPECT_EQ(asked_elsewhere("history"), shown);
  services->hide_window("history");
  EXPECT_EQ(asked_elsewhere("history"), hidden);
  shell_->show("history");
  EXPECT_EQ(asked_elsewhere("history"), shown);
  // A window that is not kept is destroyed when closed, its web view with it; a kept one only hides.
  // The view's data goes when the view is finalized (a weak pointer would go when the window's
  // destruction disposes of it, whoever still holds it); the flag outlives the test.
  static bool view_finalized;
  view_finalized = false;
  g_object_set_data_full(G_OBJECT(shell_->web_view("history")), "kivo-test-finalized", &view_finalized,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });
  services->close_window("history");
  EXPECT_TRUE(settle_until([&] { return !shell_->window("history"); }));
  EXPECT_EQ(asked_elsewhere("history"), none);
  EXPECT_TRUE(settle_until([] { return view_finalized; })) << "the closed window's web view is still held";

  ASSERT_TRUE(services->build_window("compose"));
  services->show_and_focus_window("compose");
  EXPECT_EQ(asked_elsewhere("compose"), shown);
  services->close_window("compose");
  EXPECT_TRUE(settle_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(shell_->window("compose"))); }));
  EXPECT_EQ(asked_elsewhere("compose"), hidden);
}

TEST_F(WindowsX11, TheWatcherHidesThePanelOnlyWhenTheUserMovesToAnotherApplication) {
  test_support::Sandbox box;
  auto state = build_app_state(box.config(), StoredRecords{}, nullptr, PreparedHistory{});
  app->managed().manage(state);
  XClient first("kivo test client one"), second("kivo test client two");
  ASSERT_FALSE(first.window().empty());
  ASSERT_FALSE(second.window().empty());
  ASSERT_TRUE(services->build_window("panel"));
  ASSERT_TRUE(services->build_window("compose"));

  std::atomic<bool> stop{false};
  std::thread watcher(panel_owner_watch_thread, *app, std::cref(stop), kPanelWatchInterval);
  auto panel_for_first = [&](std::optional<std::string> owner) {
    activate(first.window());
    *state->panel_owner.lock() = std::move(owner);
    services->show_window_without_focus("panel");
    settle_until([&] { return services->is_window_visible("panel") == true; });
  };
  auto panel_hides_within = [&](std::chrono::milliseconds limit) {
    return settle_until([&] { return services->is_window_visible("panel") == false; }, limit);
  };

  // Another application takes the focus: the panel goes (within about a second on an idle
  // machine; how soon is the benchmarks' business, not this test's).
  panel_for_first(first.pid_text());
  activate(second.window());
  EXPECT_TRUE(panel_hides_within(30s));

  // Our own compose window in front, a pinned panel, an unknown owner: it stays. Each case
  // ends with the owner back in front before what kept the panel is undone, so the watcher never
  // sees a moment in which it should hide the panel that the next case shows again.
  panel_for_first(first.pid_text());
  services->show_and_focus_window("compose");
  activate(xid("compose"));
  EXPECT_FALSE(panel_hides_within(1200ms));
  activate(first.window());
  services->hide_window("compose");

  panel_for_first(first.pid_text());
  state->panel_pinned->store(true);
  activate(second.window());
  EXPECT_FALSE(panel_hides_within(1200ms));
  activate(first.window());
  state->panel_pinned->store(false);

  panel_for_first(std::nullopt);
  activate(second.window());
  EXPECT_FALSE(panel_hides_within(1200ms));
  services->hide_window("panel");

  stop = true;
  settle_until([] { return false; }, kPanelWatchInterval + 200ms);
  watcher.join();

  // The compose toggle records the application in front, and none while kivo is in front.
  activate(first.window());
  toggle_compose_window(*app);
  EXPECT_EQ(*state->compose_target.lock(), std::optional<std::string>(first.pid_text()));
  toggle_compose_window(*app);
  ASSERT_TRUE(open_settings_window(*app));
  settle_until([&] { return active_window() == xid("settings") + "\n"; });
  toggle_compose_window(*app);
  EXPECT_EQ(*state->compose_target.lock(), std::nullopt);
  toggle_compose_window(*app);
  services->hide_window("settings");
}

}  // namespace
}  // namespace kivo::desktop
