// The real kivo under the test script's X server: what a start does with no files, with a
// finished guide and with proxy settings, and what a second start does. Every kivo runs with
// HOME and the XDG folders in a temporary folder of its own, so runs never meet each other's
// files or single-instance lock.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "kivo_process.hpp"
#include "status_tray.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kivo::test_support;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class StartupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) KIVO_SKIP_MISSING() << "DISPLAY is not set (scripts/test.sh starts an X server)";
    if (output_of("command -v xdotool").empty()) KIVO_SKIP_MISSING() << "xdotool is not installed";
    // A desktop with a panel: the status item finds its tray and says nothing.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) panel.emplace();
  }
  Sandbox box;
  std::optional<StatusWatcher> panel;
};

// What kivo reported, without the automatic update check's line: ten seconds after the start
// that check fails in a build without an update server, and a slow run may get that far.
std::string reported(const Kivo& kivo) {
  std::istringstream lines(kivo.standard_error());
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("kivo: 检查更新失败：")) kept += line + "\n";
  return kept;
}

TEST_F(StartupE2E, AFirstStartWithoutFilesWritesNothingAndOpensTheGuide) {
  Kivo kivo(box, "first");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto ready = Clock::now();
  EXPECT_EQ(kivo.ready_line(), "ready; welcome guide opening\n");
  ASSERT_TRUE(kivo.wait_visible("欢迎使用 kivo", 60s));
  // The guide waits about 400 ms after set-up started it.
  EXPECT_GE(Clock::now() - ready, 250ms);

  // The kept windows exist, hidden.
  for (const char* title : {"kivo 撰写", "kivo 对比"}) {
    EXPECT_EQ(kivo.windows(title, false).size(), 1u) << title;
    EXPECT_TRUE(kivo.windows(title, true).empty()) << title;
  }
  // Nothing printed, and of the configuration folder only the history database and the
  // single-instance lock exist.
  EXPECT_EQ(reported(kivo), "");
  for (const auto& entry : fs::directory_iterator(box.config())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "app.kivo.desktop.lock" || name.starts_with("history.db")) << name;
  }
  EXPECT_FALSE(fs::exists(box.config() / "settings.json"));
}

// The configuration folder was copied in (`cp -r`, a dotfile repository): its lock file is
// readable by all, as the copy made it.
TEST_F(StartupE2E, ASecondStartShowsTheFirstOnesSettingsAndEnds) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  write_file(box.config() / "app.kivo.desktop.lock", "");
  fs::permissions(box.config() / "app.kivo.desktop.lock", fs::perms(0644));
  Kivo first(box, "first");
  ASSERT_TRUE(first.wait_ready()) << first.standard_error();
  EXPECT_EQ(reported(first), "");
  EXPECT_TRUE(first.windows("kivo 设置", false).empty());

  Kivo second(box, "second");
  EXPECT_EQ(second.wait_exit(60s), std::optional<int>(0)) << second.standard_error();
  EXPECT_TRUE(first.wait_visible("kivo 设置", 60s));
  EXPECT_TRUE(alive(first.pid()));

  // A start from a login script or cron, without XDG_RUNTIME_DIR, runs on the same files: it
  // meets the same kivo.
  box.with_runtime_dir = false;
  Kivo without_runtime_dir(box, "without-runtime-dir");
  EXPECT_EQ(without_runtime_dir.wait_exit(60s), std::optional<int>(0)) << without_runtime_dir.standard_error();
  EXPECT_EQ(without_runtime_dir.standard_error(), "");
  EXPECT_TRUE(alive(first.pid()));
}

TEST_F(StartupE2E, AFinishedGuideIsNotShownAgain) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  Kivo kivo(box, "first");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  // Set-up has decided, and says so: a guide it meant to show would open only after its delay.
  EXPECT_EQ(kivo.ready_line(), "ready; welcome guide not shown\n");
  EXPECT_TRUE(kivo.windows("欢迎使用 kivo", false).empty());
}

// kivo draws nothing with GL: its own process loads no GL driver, and its web process, which
// draws with EGL, starts without the settings that keep GL out of kivo; it runs without JIT.
TEST_F(StartupE2E, OnlyTheWebProcessLoadsAGlDriverAndItRunsWithoutJit) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  Kivo kivo(box, "first");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  pid_t web = -1;
  ASSERT_TRUE(eventually(
      [&] {
        for (pid_t p : process_tree(kivo.pid()))
          if (read_file("/proc/" + std::to_string(p) + "/comm").starts_with("WebKitWebProc")) web = p;
        return web > 0;
      },
      60s));
  const std::string maps = read_file("/proc/" + std::to_string(kivo.pid()) + "/maps");
  for (const char* driver : {"libEGL_mesa", "libGLX_mesa", "_dri.so"}) EXPECT_THAT(maps, Not(HasSubstr(driver)));
  const std::string environment = read_file("/proc/" + std::to_string(web) + "/environ");
  EXPECT_THAT(environment, Not(HasSubstr("__EGL_VENDOR_LIBRARY_FILENAMES=")));
  EXPECT_THAT(environment, Not(HasSubstr("GDK_GL=")));
  EXPECT_THAT(environment, HasSubstr(std::string("JSC_useJIT=0") + '\0'));
}

TEST_F(StartupE2E, HotkeysAndDoubleTapsRunTheirActions) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  Kivo kivo(box, "first");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  // The compose hotkey (Alt+Cmd+A) toggles the compose window.
  output_of("xdotool key alt+super+a");
  EXPECT_TRUE(kivo.wait_visible("kivo 撰写", 60s));
  output_of("xdotool key alt+super+a");
  bool hidden = false;
  for (int i = 0; i < 1200 && !hidden; ++i) {
    hidden = kivo.windows("kivo 撰写", true).empty();
    if (!hidden) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(hidden);
  EXPECT_EQ(reported(kivo), "");
  // Left Control tapped twice translates the selection: with none, the panel says so. The taps
  // are timed by when kivo sees them; on a loaded machine xdotool's pauses may stretch past the
  // limits, so the user's second try is allowed.
  for (int attempt = 0; attempt < 3 && reported(kivo).empty(); ++attempt) {
    output_of("xdotool keydown Control_L sleep 0.03 keyup Control_L sleep 0.08 keydown Control_L sleep 0.03 "
              "keyup Control_L");
    for (int i = 0; i < 80 && reported(kivo).empty(); ++i) std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(reported(kivo), StartsWith("kivo: 取词耗时"));
  EXPECT_TRUE(kivo.wait_visible("kivo", 60s));
}

TEST_F(StartupE2E, ProxySettings) {
  // A custom proxy without an address: one line, then the system proxy.
  write_file(box.config() / "settings.json",
             R"({"onboardingDone": true, "proxyMode": "custom", "proxyUrl": ""})");
  {
    Kivo kivo(box, "blank");
    ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
    std::string err = kivo.standard_error();
    EXPECT_THAT(err, StartsWith("kivo: 代理设置有问题，这次按「跟随系统」处理："));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  // An address the client cannot use ends the start.
  write_file(box.config() / "settings.json",
             R"({"onboardingDone": true, "proxyMode": "custom", "proxyUrl": "http://"})");
  Kivo kivo(box, "unusable");
  EXPECT_EQ(kivo.wait_exit(30s), std::optional<int>(101));
  std::string err = kivo.standard_error();
  EXPECT_THAT(err, StartsWith("kivo 启动失败"));
  EXPECT_THAT(err, HasSubstr("网络不可达：代理地址不可用："));
}

}  // namespace
