#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "kivo/desktop/startup/single_instance.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using test_files::TempDir;
using test_files::write_file;

using Guard = std::unique_ptr<InstanceGuard>;

Guard take_first(InstanceClaim claim) {
  if (!std::holds_alternative<Guard>(claim)) return nullptr;
  return std::move(std::get<Guard>(claim));
}

TEST(SingleInstance, PathsPreferTheRuntimeFolder) {
  const std::filesystem::path config = "/home/u/.config/app.kivo.desktop";
  auto in_run = instance_paths("/run/user/1000", config);
  EXPECT_EQ(in_run.lock, "/run/user/1000/app.kivo.desktop.lock");
  EXPECT_EQ(in_run.socket, "/run/user/1000/app.kivo.desktop.sock");
  for (auto runtime : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                       std::optional<std::string_view>("run/user")}) {
    auto paths = instance_paths(runtime, config);
    EXPECT_EQ(paths.lock, config / "app.kivo.desktop.lock");
    EXPECT_EQ(paths.socket, config / "app.kivo.desktop.sock");
  }
}

TEST(SingleInstance, ASecondStartAsksTheFirstToShowItsSettings) {
  TempDir dir;
  auto paths = instance_paths(dir.path().string(), dir.path());
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);

  // A start that arrives before the first listens waits and is answered once it does.
  auto early = std::async(std::launch::async, [&] { return claim_single_instance(paths, 5s); });
  std::this_thread::sleep_for(200ms);
  std::atomic<int> shown{0};
  guard->listen([&] { ++shown; });
  auto claim = early.get();
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered);

  auto again = claim_single_instance(paths, 5s);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(again));
  EXPECT_TRUE(std::get<AlreadyRunning>(again).answered);
  EXPECT_EQ(shown.load(), 2);

  // Once the first ends, the next start is the first.
  guard.reset();
  EXPECT_FALSE(std::filesystem::exists(paths.socket));
  EXPECT_NE(take_first(claim_single_instance(paths)), nullptr);
}

TEST(SingleInstance, AFirstThatNeverAnswersLetsTheSecondGiveUp) {
  TempDir dir;
  auto paths = instance_paths(dir.path().string(), dir.path());
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);
  auto start = std::chrono::steady_clock::now();
  auto claim = claim_single_instance(paths, 300ms);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_FALSE(std::get<AlreadyRunning>(claim).answered);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(SingleInstance, ASocketLeftByACrashIsReplaced) {
  TempDir dir;
  auto paths = instance_paths(std::nullopt, dir.path() / "config" / "app.kivo.desktop");
  std::filesystem::create_directories(paths.socket.parent_path());
  write_file(paths.socket, "left behind");
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);
  guard->listen([] {});
  auto claim = claim_single_instance(paths, 5s);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered);
}

TEST(SingleInstance, TheConfigurationFolderIsMadePrivateWhenTheLockCreatesIt) {
  TempDir dir;
  auto folder = dir.path() / "config" / "app.kivo.desktop";
  Guard guard = take_first(claim_single_instance(instance_paths(std::nullopt, folder)));
  ASSERT_NE(guard, nullptr);
  auto perms = std::filesystem::status(folder).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(SingleInstance, AnUnusableFolderIsReportedNotFatal) {
  auto claim = claim_single_instance(instance_paths("/proc/self/nowhere", "."));
  ASSERT_TRUE(std::holds_alternative<std::string>(claim));
  EXPECT_NE(std::get<std::string>(claim).find("/proc/self/nowhere"), std::string::npos);
}

}  // namespace
}  // namespace kivo::desktop
