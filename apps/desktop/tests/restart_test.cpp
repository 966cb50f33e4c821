/*
 * Exercises a restart in which the installed executable takes over the running process, keeping
 * its pid and arguments. A successful exchange would replace the test runner itself, so the first
 * test performs it in a spawned child and compares the report file the child leaves behind. The
 * other tests run in this process: one checks that a missing executable is refused before the
 * release callback runs, the other that the current process can describe its own image.
 */
#include "kivo/desktop/updater/restart.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.hpp"

extern char** environ;

namespace kivo::desktop {
namespace {

using test_files::read_file;
using test_files::TempDir;

TEST(Restart, TheInstalledBuildTakesThisProcessPlaceWithItsArguments) {
  TempDir dir;
  const auto exe = dir / "my programs" / "kivo";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(KIVO_RESTART_STANDIN_V1, exe);
  std::filesystem::copy_file(KIVO_RESTART_STANDIN_V2, dir / "next");

  const std::vector<std::string> args = {"kivo", dir.path().string(), "--flag", "two words", ""};
  // These pointers borrow from the strings in args, so args must stay alive and unchanged until
  // the spawn; posix_spawn also needs the closing null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  // Waiting first means the report is complete when read. One wait covers both versions, since
  // they are expected to run under the same pid.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string report = read_file(dir / "report");
  ASSERT_TRUE(WIFEXITED(status)) << report;
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;

  const std::string p = std::to_string(pid);
  EXPECT_EQ(report, "version 1 pid " + p + "\n"
                    "version 2 pid " + p + "\n"
                    "exe " + exe.string() + "\n"
                    "arg kivo\n"
                    "arg " + dir.path().string() + "\n"
                    "arg --flag\n"
                    "arg two words\n"
                    "arg \n"
                    "inherited descriptors 0\n");
  EXPECT_EQ(read_file(exe), read_file(KIVO_RESTART_STANDIN_V2));
}

TEST(Restart, AnExecutableThatCannotRunIsRefusedBeforeAnythingIsReleased) {
  TempDir dir;
  bool released = false;
  const std::string why = restart_process({dir / "gone", {"gone"}}, {[&] { released = true; }});
  EXPECT_TRUE(why.starts_with("无法启动 ")) << why;
  EXPECT_FALSE(released);
}

TEST(Restart, ThisProcessImageIsTheTestBinaryWithItsArguments) {
  auto image = this_process_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(std::filesystem::equivalent(image->executable, "/proc/self/exe"));
  ASSERT_FALSE(image->args.empty());
  EXPECT_EQ(std::filesystem::path(image->args[0]).filename(), image->executable.filename());
}

}  // namespace
}  // namespace kivo::desktop
