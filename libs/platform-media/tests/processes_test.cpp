#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kivo/platform/posix_processes.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

TEST(PosixProcessLauncherTest, RunCapturedReadsBothOutputsAndTheStatus) {
  PosixProcessLauncher launcher;
  // More than a pipe holds on both outputs, so reading one while the other fills would hang.
  auto output = launcher.run_captured(
      {"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; "
                   "read line || echo no-input; exit 3"});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->standard_output, std::string(200000, 'o') + "no-input\n");
  EXPECT_EQ(output->standard_error, std::string(200000, 'e'));
  EXPECT_EQ(output->exit_status, 3);

  auto missing = launcher.run_captured({"kivo-no-such-tool"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(launcher.spawn({"kivo-no-such-tool"}, "text").ok());
}

TEST(PosixProcessLauncherTest, SpawnFeedsStandardInputWithoutBlockingTheCaller) {
  auto folder = std::filesystem::temp_directory_path() / ("kivo-spawn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto out = folder / "input";
  PosixProcessLauncher launcher;
  // A reader that reads nothing until the test says so (or half a minute passed): the 1 MB text
  // cannot fit a pipe, and spawn still returns while the reader waits.
  std::string text(1 << 20, 'x');
  const auto go = folder / "go";
  auto child = launcher.spawn(
      {"sh", "-c", "for i in $(seq 600); do [ -e \"$1\" ] && break; sleep 0.05; done; cat > \"$0\"", out.string(),
       go.string()},
      text);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE((*child)->running());
  EXPECT_FALSE(std::filesystem::exists(out));
  std::ofstream(go).put('\n');
  while ((*child)->running()) std::this_thread::sleep_for(20ms);
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str().size(), text.size());
  (*child)->kill_and_reap();  // already collected: nothing to kill
  std::filesystem::remove_all(folder);
}

TEST(PosixProcessLauncherTest, KillAndReapEndsAChildThatIgnoresItsInput) {
  PosixProcessLauncher launcher;
  auto child = launcher.spawn({"sleep", "30"}, std::string(1 << 20, 'x'));
  ASSERT_TRUE(child.ok()) << child.error();
  (*child)->kill_and_reap();  // also ends the writer stuck on the full pipe
  EXPECT_FALSE((*child)->running());
}

}  // namespace
}  // namespace kivo::platform
