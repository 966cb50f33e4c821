/*
 * Tests switching start at login on and off through a desktop entry file in the user's
 * configuration folder. A Session supplies the environment and the program path, so a test runs
 * set_autostart and autostart_status against a temporary home and then reads the file back. The
 * status depends on both the entry and the program it names, which is why the fixture creates a
 * real executable file. Other tests cover the choice of configuration folder, refused program
 * locations and error texts.
 */
#include "kivo/desktop/autostart/autostart.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// A session with its own environment and executable.
struct Session {
  std::map<std::string, std::string> env;
  std::filesystem::path executable;
  // The returned functions capture this session by pointer, so it must outlive them. They read env
  // and executable when called, so a later change to the session is seen by a system made earlier.
  AutostartSystem system() const {
    AutostartSystem s;
    s.getenv = [this](const char* name) -> const char* {
      const auto it = env.find(name);
      // The pointer belongs to the map's string and holds until that entry is changed or removed.
      // Null stands for an unset variable, as with the real getenv.
      return it == env.end() ? nullptr : it->second.c_str();
    };
    s.executable = [this]() -> Result<std::filesystem::path, std::string> { return executable; };
    return s;
  }
};

void make_program(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n");
  chmod(p.c_str(), 0755);
}

// desktop-file-validate's verdict: empty when it accepts the file.
std::string validator_complaints(const std::filesystem::path& file) {
  // Output is captured even when the command succeeds, so a mere warning or hint also makes the
  // result non-empty and fails a comparison with "".
  const std::string out = file.string() + ".validate";
  const std::string cmd = "desktop-file-validate '" + file.string() + "' >'" + out + "' 2>&1";
  const int status = std::system(cmd.c_str());
  return status == 0 ? read_file(out) : "exit " + std::to_string(status) + ": " + read_file(out);
}

class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() {
    // HOME inside the temporary folder keeps the entry away from the real user's configuration.
    // XDG_CONFIG_HOME is left unset, so the path comes out as home/.config, matching entry()
    // below.
    session_.env["HOME"] = (dir_ / "home").string();
    session_.executable = dir_ / "opt" / "kivo";
    make_program(session_.executable);
  }
  std::filesystem::path entry() const { return dir_ / "home" / ".config" / "autostart" / "app.kivo.desktop.desktop"; }

  TempDir dir_;
  Session session_;
};

TEST_F(AutostartTest, EnableWritesAValidEntryTwiceTheSameAndDisableRemovesIt) {
  // Nothing has made the autostart folder yet, so enabling must create the missing parents as well
  // as the file.
  ASSERT_FALSE(std::filesystem::exists(entry().parent_path()));
  auto enabled = set_autostart(true, session_.system());
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(*enabled);
  const std::string first = read_file(entry());
  EXPECT_EQ(first, "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=kivo\n"
                   "Exec=\"" + session_.executable.string() + "\"\n"
                   "Terminal=false\n"
                   "X-GNOME-Autostart-enabled=true\n"
                   "# 登录时启动一次。刻意不设 X-GNOME-AutoRestart——\n"
                   "#   用户主动退出客户端之后，系统不该把它拉回来。\n");
  EXPECT_EQ(validator_complaints(entry()), "");

  // Enabling again has to leave the same bytes, with no second group or line appended.
  ASSERT_TRUE(set_autostart(true, session_.system()));
  EXPECT_EQ(read_file(entry()), first);
  EXPECT_EQ(*autostart_status(session_.system()), true);

  auto disabled = set_autostart(false, session_.system());
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(*disabled);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  auto again = set_autostart(false, session_.system());  // no file: no error
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(*autostart_status(session_.system()), false);
}

TEST_F(AutostartTest, PathsWithCharactersThatNeedQuotingReadBackTrue) {
  // Some of these characters are special to the shell-like quoting of Exec, such as the quote,
  // dollar, backtick and backslash. The percent sign starts a field code there, and a tab or line
  // break would damage the line-based file if written raw.
  for (const std::string folder : {"with space", "a&b", "a<b>c", "quote\"d", "it's", "dollar$HOME", "per%cent%%u",
                                   "back\\slash", "tick`date`", "semi;colon", "tab\there", "line\nbreak",
                                   "汉字 folder"}) {
    SCOPED_TRACE(folder);
    session_.executable = dir_ / "programs" / folder / "kivo";
    make_program(session_.executable);
    auto enabled = set_autostart(true, session_.system());
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_TRUE(*enabled);
    EXPECT_EQ(validator_complaints(entry()), "");
    // A round trip: what exec_value_for quotes, exec_program must read back to the very same path.
    EXPECT_EQ(exec_program(exec_value_for(session_.executable.string())), session_.executable.string());
    // The same path without the program behind it reads back false.
    std::filesystem::remove(session_.executable);
    // The entry file is still in place here, so the answer false comes from the missing program
    // alone.
    EXPECT_EQ(*autostart_status(session_.system()), false);
  }
}

TEST_F(AutostartTest, StateIsFalseUnlessTheEntryNamesAnExistingProgram) {
  std::filesystem::create_directories(entry().parent_path());
  const std::string program = session_.executable.string();
  // The accepted forms are quoted or bare programs, arguments after the program, blanks around the
  // equals sign and CRLF line ends. An Exec line counts in the [Desktop Entry] group and not in a
  // comment, and one invalid byte anywhere voids the file even though its Exec line is good.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Desktop Entry]\nExec=\"" + program + "\" --hidden\n", true},
      {"[Desktop Entry]\nExec = " + program + " --hidden\n", true},
      {"[Desktop Entry]\r\nExec=" + program + "\r\n", true},
      {"[Desktop Entry]\nExec=\"" + program + ".gone\"\n", false},
      {"[Desktop Entry]\nName=kivo\n", false},
      {"[Desktop Entry]\nExec=\n", false},
      {"[Desktop Entry]\nExec=\"\"\n", false},
      {"[Other Group]\nExec=\"" + program + "\"\n", false},
      {"[Desktop Entry]\n# Exec=\"" + program + "\"\n", false},
      {"[Desktop Entry]\nExec=\"" + program + "\"\n\xff\n", false},  // not UTF-8
  };
  for (const auto& [content, state] : cases) {
    SCOPED_TRACE(content);
    write_file(entry(), content);
    EXPECT_EQ(*autostart_status(session_.system()), state);
  }
  std::filesystem::remove(entry());
  std::filesystem::create_directory(entry());  // unreadable as a file
  // A folder in the entry's place answers plain false, not an error, so a caller sees autostart as
  // off.
  EXPECT_EQ(*autostart_status(session_.system()), false);
}

TEST_F(AutostartTest, ConfigurationHomeComesFromXdgConfigHomeThenHome) {
  const std::string abs = (dir_ / "xdg").string();
  struct Case {
    std::map<std::string, std::string> env;
    std::string home;  // empty: "读不到 HOME"
  };
  // A usable value is an absolute path in valid UTF-8. An XDG_CONFIG_HOME that fails this is
  // passed over in favour of HOME, while a HOME that fails it is an error. HOME gets .config
  // appended, XDG_CONFIG_HOME is taken as it is: /h gives /h/.config.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", abs}, {"HOME", "/elsewhere"}}, abs},
      {{{"XDG_CONFIG_HOME", "relative/xdg"}, {"HOME", "/h"}}, "/h/.config"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config"},
      {{{"XDG_CONFIG_HOME", "/bad\xff"}, {"HOME", "/h"}}, "/h/.config"},
      {{{"XDG_CONFIG_HOME", abs}}, abs},
      {{}, ""},
      {{{"HOME", "relative"}}, ""},
      {{{"HOME", ""}}, ""},
      {{{"HOME", "/home/\xff"}}, ""},
  };
  for (const auto& c : cases) {
    Session s{c.env, session_.executable};
    auto home = home_dir(s.system());
    if (c.home.empty()) {
      ASSERT_FALSE(home);
      EXPECT_EQ(home.error(), "读不到 HOME");
      EXPECT_EQ(set_autostart(true, s.system()).error(), "读不到 HOME");
      EXPECT_EQ(autostart_status(s.system()).error(), "读不到 HOME");
    } else {
      ASSERT_TRUE(home);
      EXPECT_EQ(*home, c.home);
      // The value from home_dir is already the configuration folder, so just autostart and the
      // file name are added to it.
      EXPECT_EQ(agent_plist_path(*home), std::filesystem::path(c.home) / "autostart" / "app.kivo.desktop.desktop");
    }
  }
}

TEST_F(AutostartTest, FailuresAnswerTheirTexts) {
  // The entry's place is taken by a folder: it can be neither written nor removed.
  std::filesystem::create_directories(entry() / "inside");
  // The folder is not empty, so it cannot be removed like a plain file either, and disabling fails
  // along with enabling.
  auto enabled = set_autostart(true, session_.system());
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("写入失败：")) << enabled.error();
  auto disabled = set_autostart(false, session_.system());
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(disabled.error().starts_with("写入失败：")) << disabled.error();

  // The autostart folder's place is taken by a file.
  std::filesystem::remove_all(entry().parent_path());
  // With a plain file where the parent folder belongs, the folder cannot be created and the write
  // fails at that earlier step.
  write_file(entry().parent_path(), "");
  enabled = set_autostart(true, session_.system());
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("写入失败：")) << enabled.error();

  AutostartSystem no_exe = session_.system();
  no_exe.executable = []() -> Result<std::filesystem::path, std::string> {
    return unexpected(std::string("No such file or directory"));
  };
  // The system's own message is kept and appended to the fixed text.
  EXPECT_EQ(set_autostart(true, no_exe).error(), "读不到程序路径：No such file or directory");
}

TEST_F(AutostartTest, TemporaryLocationsAreRefusedByWholeComponents) {
  EXPECT_EQ(kTranslocatedText.size(), 158u);
  // Components are compared whole: /Volumes/kivo is refused but /VolumesX is not. Volumes counts
  // at the root alone, so /home/u/Volumes passes, whereas AppTranslocation is refused in the
  // middle of a path.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/Volumes/kivo/kivo", false},
      {"/Volumes", false},
      {"/private/var/folders/x/AppTranslocation/y/kivo", false},
      {"/VolumesX/App/kivo", true},
      {"/home/u/Volumes/kivo", true},
      {"/opt/AppTranslocationX/kivo", true},
      {"/usr/bin/kivo", true},
  };
  for (const auto& [path, allowed] : cases) {
    SCOPED_TRACE(path);
    auto checked = check_not_translocated(path);
    EXPECT_EQ(checked.ok(), allowed);
    if (!allowed) {
      EXPECT_EQ(checked.error(), kTranslocatedText);
    }
  }
  session_.executable = "/Volumes/kivo/kivo";
  EXPECT_EQ(set_autostart(true, session_.system()).error(), kTranslocatedText);
  // The refusal comes before anything is written. Disabling below still works from the same
  // location, so a user can switch autostart off there.
  EXPECT_FALSE(std::filesystem::exists(entry()));
  auto disabled = set_autostart(false, session_.system());
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(*disabled);
}

TEST(ExecutablePath, TheRunningExecutableWithoutTheMarkOfAReplacedFile) {
  auto exe = current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  // Compares the files themselves, so a different spelling of the path or a symbolic link does not
  // matter.
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
  // Linux appends this mark to the target of /proc/self/exe once the running file was unlinked,
  // for example by an update. A path kept with the mark would name no program.
  EXPECT_EQ(without_deleted_mark("/opt/kivo (deleted)"), "/opt/kivo");
  EXPECT_EQ(without_deleted_mark("/opt/my kivo"), "/opt/my kivo");
}

}  // namespace
}  // namespace kivo::desktop
