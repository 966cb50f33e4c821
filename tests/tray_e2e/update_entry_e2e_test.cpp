// The status menu's update entry in the update test build: a manual check against the local
// update host, the download and install of a newer signed version over the running executable,
// and the restart into it.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "kivo_process.hpp"
#include "status_tray.hpp"
#include "update_host.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kivo::test_support;

// The update entry's place in the menu; its text changes.
constexpr std::size_t kUpdateRow = 10;

std::string update_entry(const StatusItemClient& tray) {
  const auto rows = tray.menu();
  return rows.size() == 12 ? rows[kUpdateRow].label : "<no menu>";
}

TEST(UpdateEntryE2E, ChecksInstallsTheSignedVersionAndRestartsIntoIt) {
  if (!std::getenv("DISPLAY")) KIVO_SKIP_MISSING() << "DISPLAY is not set (scripts/test.sh starts an X server)";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) KIVO_SKIP_MISSING() << "no private session bus";
  Sandbox box;
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  // The update replaces the running executable: a copy of the test build.
  const fs::path program = box.root() / "bin/kivo";
  fs::create_directories(program.parent_path());
  fs::copy_file(KIVO_UPDATE_TEST_BINARY, program);
  TestUpdateHost host;
  host.publish("0.1.21", "the running version");

  StatusWatcher watcher;
  Kivo kivo(box, "update", program.string());
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto service = watcher.wait_for_item(60s);
  ASSERT_TRUE(service);
  StatusItemClient tray(*service);
  // The automatic check (ten seconds after the start) finds the running version and leaves
  // the entry as it was.
  ASSERT_TRUE(eventually([&] { return host.manifest_requests() == 1; }, 30s)) << kivo.standard_error();
  EXPECT_TRUE(eventually([&] { return update_entry(tray) == "检查更新…"; }, 60s)) << update_entry(tray);
  // A manual one says so.
  ASSERT_TRUE(tray.click(kUpdateRow));
  EXPECT_TRUE(eventually([&] { return update_entry(tray) == "已是最新版本（再次检查）"; }, 60s))
      << update_entry(tray) << "\n" << kivo.standard_error();
  EXPECT_EQ(host.manifest_requests(), 2);

  // A newer version: the served bytes (the same program with a mark after it) replace the
  // running executable.
  const std::string served = read_file(KIVO_UPDATE_TEST_BINARY) + "\nkivo 0.1.22\n";
  host.publish("0.1.22", served);
  ASSERT_TRUE(tray.click(kUpdateRow));
  ASSERT_TRUE(eventually([&] { return update_entry(tray) == "重启以更新到 0.1.22"; }, 60s))
      << update_entry(tray) << "\n" << kivo.standard_error();
  EXPECT_TRUE(read_file(program) == served);
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const auto& entry : fs::directory_iterator(program.parent_path()))
    EXPECT_EQ(entry.path(), program) << "left behind";

  // The entry restarts: the same process runs the installed program and registers anew.
  const int before = watcher.registrations();
  ASSERT_TRUE(tray.click(kUpdateRow));
  ASSERT_TRUE(eventually([&] { return watcher.registrations() > before; }, 30s)) << kivo.standard_error();
  EXPECT_TRUE(alive(kivo.pid()));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(kivo.pid()) + "/exe"), program);
  StatusItemClient restarted(watcher.items().back());
  EXPECT_EQ(update_entry(restarted), "检查更新…");
}

}  // namespace
