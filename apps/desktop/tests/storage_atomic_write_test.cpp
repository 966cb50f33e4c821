/*
 * Checks on a real temporary folder that write_atomically either puts the whole new content in
 * place or leaves the old state alone, and that a corrupt file is renamed with its bytes intact.
 * The tests build a starting state in a TempDir, make the call, then read back bytes, modes and
 * the folder listing, where a left-over temporary file would show as an extra name. Failures come
 * from real obstacles on disk or from a hook that returns an errno value for a chosen WriteStep.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/desktop/settings/atomic_write.hpp"
#include "storage_test_support.hpp"

namespace kivo::desktop {
namespace {

using storage_test::mode_of;
using storage_test::names_in;
using storage_test::TempDir;
using storage_test::read_file;
using storage_test::write_file;

TEST(AtomicWrite, CreatesPrivateFoldersAndFileWithExactBytes) {
  TempDir dir;
  // Under mask 022 default creation modes would end as 0755 and 0644, so the 0700 and 0600
  // expected below must be asked for by the writer. The mask belongs to the whole process and is
  // put back before the first ASSERT, which could leave the test early.
  const auto old_mask = ::umask(022);
  const auto path = dir.path() / "a" / "b" / "settings.json";
  // The length 22 is the 21 bytes spelled out plus the literal's closing NUL. Without it the
  // string would end at the inner NUL, after 16 bytes, and embedded NULs would go untested.
  const std::string bytes("{\n  \"x\": \"\xE4\xB8\xAD\"\n}\0tail", 22);
  const auto result = write_atomically(path, bytes);
  ::umask(old_mask);

  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path() / "a" / "b"), std::vector<std::string>{"settings.json"});
}

TEST(AtomicWrite, ReplacesOldFileAndReusesLeftOverTemporaryFile) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // Longer than the new "{}", so overwriting without truncation would leave a visible tail; the
  // 4096 bytes in the temporary file do the same for that file.
  write_file(path, "old content that is longer than the new one");
  ::chmod(path.c_str(), 0644);
  write_file(dir / "settings.json.tmp", std::string(4096, 'x'));  // an interrupted earlier write
  ::chmod((dir / "settings.json.tmp").c_str(), 0644);

  ASSERT_TRUE(write_atomically(path, "{}").ok());
  EXPECT_EQ(read_file(path), "{}");
  // Both the old file and the left-over temporary file had mode 0644, so neither mode may carry
  // over to the result.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicWrite, FailedStepKeepsOldFileAndRemovesTemporaryFile) {
  struct Case {
    WriteStep step;
    int error;
  };
  for (const Case c : {Case{WriteStep::CreateTemporary, EACCES}, Case{WriteStep::Write, ENOSPC},
                       Case{WriteStep::Flush, EIO}, Case{WriteStep::Rename, EXDEV}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // With no old file the folder must end up empty; with one, its content must survive and stand
    // alone.
    for (const bool had_old : {true, false}) {
      TempDir dir;
      const auto path = dir / "glossaries.json";
      if (had_old) write_file(path, "{\"lists\": []}");
      // The hook is asked per step: 0 lets the step go on, any other value makes it fail with that
      // errno. With Rename chosen, the earlier steps really run, so a temporary file exists to be
      // removed.
      const auto result =
          write_atomically(path, "new", [&](WriteStep s) { return s == c.step ? c.error : 0; });
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), std::error_code(c.error, std::system_category()));
      if (had_old) {
        EXPECT_EQ(read_file(path), "{\"lists\": []}");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"glossaries.json"});
      } else {
        EXPECT_TRUE(names_in(dir.path()).empty());
      }
    }
  }
}

TEST(AtomicWrite, FailedFolderCreationDoesNothingElse) {
  TempDir dir;
  write_file(dir / "blocker", "a file where a folder should be");
  // A regular file cannot hold "sub", so the system itself reports ENOTDIR here, without a hook.
  const auto real = write_atomically(dir / "blocker" / "sub" / "settings.json", "{}");
  ASSERT_FALSE(real.ok());
  EXPECT_EQ(real.error(), std::error_code(ENOTDIR, std::system_category()));

  const auto injected = write_atomically(dir / "new" / "settings.json", "{}", [](WriteStep s) {
    return s == WriteStep::CreateFolders ? EROFS : 0;
  });
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().value(), EROFS);
  // Neither "new" nor a temporary file may appear: a failure at the folder step ends the write.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blocker"});
}

TEST(AtomicWrite, RenameOntoFolderFailsWithSystemErrorAndCleansUp) {
  TempDir dir;
  // A file cannot be renamed over a folder, so this fails at the last step, after the temporary
  // file was written.
  std::filesystem::create_directory(dir / "settings.json");
  write_file(dir / "settings.json" / "inside", "kept");
  const auto result = write_atomically(dir / "settings.json", "{}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(io_error_text(result.error()), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "settings.json" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicWrite, LinkInPlaceOfTemporaryFileIsNotFollowed) {
  TempDir dir;
  write_file(dir / "elsewhere", "must stay");
  // If the writer opened this link and followed it, "{}" would land in "elsewhere", outside the
  // file it was asked to write.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "settings.json.tmp");
  EXPECT_FALSE(write_atomically(dir / "settings.json", "{}").ok());
  EXPECT_EQ(read_file(dir / "elsewhere"), "must stay");
  // The link is gone, so the next write goes through.
  ASSERT_TRUE(write_atomically(dir / "settings.json", "{}").ok());
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
  EXPECT_EQ(read_file(dir / "elsewhere"), "must stay");
}

TEST(AtomicWrite, PathWithoutFolderWritesIntoCurrentFolder) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The current folder is shared by the whole process, so it is restored before the assertions and
  // before TempDir removes the folder.
  std::filesystem::current_path(dir.path());
  const auto result = write_atomically("stats.json", "{}");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(read_file(dir / "stats.json"), "{}");
}

TEST(Quarantine, RenamesWithMillisecondStamp) {
  using namespace std::chrono;
  // The extra 999 microseconds show that the stamp is cut down to whole milliseconds: it stays at
  // ...123 and is not rounded up to ...124.
  const system_clock::time_point t(
      duration_cast<system_clock::duration>(milliseconds(1700000000123)) + microseconds(999));
  EXPECT_EQ(quarantine_path("/c/settings.json", t), "/c/settings.json.corrupt-1700000000123");
  // Times before the epoch are held at 0, so the name never contains a minus sign.
  EXPECT_EQ(quarantine_path("/c/settings.json", system_clock::time_point(seconds(-5))),
            "/c/settings.json.corrupt-0");
  EXPECT_EQ(quarantine_path("/c/settings.json", system_clock::time_point()),
            "/c/settings.json.corrupt-0");

  TempDir dir;
  write_file(dir / "settings.json", "\xEF\xBB\xBF{}");
  // The real call takes its own time, so the stamp is only bounded by clock readings just before
  // and after it.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  quarantine_corrupt_file(dir / "settings.json");
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string prefix = "settings.json.corrupt-";
  ASSERT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
  const std::string digits = names[0].substr(prefix.size());
  ASSERT_FALSE(digits.empty());
  // A leading zero would mean the stamp fell back to 0 or was padded.
  EXPECT_NE(digits[0], '0');
  const long long stamp = std::stoll(digits);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(read_file(dir / names[0]), "\xEF\xBB\xBF{}");
}

TEST(Quarantine, MissingFileIsIgnored) {
  TempDir dir;
  // The call returns nothing to check, so it must neither throw nor create a file.
  quarantine_corrupt_file(dir / "absent.json");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace kivo::desktop
