// The toolkit of a program, told by the libraries its process maps: what decides whether its copy
// chord can show the selection now, and whether the accessibility switch would make it show its
// text. Each row is a few lines of a real program's /proc/<pid>/maps on Debian 12.
#include "x11_toolkit.hpp"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

// A maps line of a file mapped from `path`.
std::string mapped(const std::string& path) {
  return "7f3a91c00000-7f3a91c9e000 r--p 00000000 08:01 1835123                    " + path + "\n";
}
const std::string kAnonymous = "7ffd5e7d2000-7ffd5e7f3000 rw-p 00000000 00:00 0                          [stack]\n"
                               "55d0c1a3e000-55d0c1b60000 rw-p 00000000 00:00 0                          [heap]\n"
                               "7f3a91000000-7f3a91021000 rw-p 00000000 00:00 0 \n";
const std::string kLibc = mapped("/usr/lib/x86_64-linux-gnu/libc.so.6");

TEST(X11ToolkitTest, AProgramIsToldByTheLibrariesItsProcessMaps) {
  struct Case {
    const char* name;
    std::string maps;
    LoadedToolkits want;
    bool copies_only_selection;
    bool switch_shows_text;
  };
  const Case cases[] = {
      {"GNOME Text Editor (GTK 4)",
       kLibc + mapped("/usr/lib/x86_64-linux-gnu/libgtk-4.so.1.800.3") +
           mapped("/usr/lib/x86_64-linux-gnu/libgtksourceview-5.so.0.0.0") +
           mapped("/usr/lib/x86_64-linux-gnu/libadwaita-1.so.0") + kAnonymous + mapped("/usr/bin/gnome-text-editor"),
       {.gtk4 = true}, true, false},
      {"a GTK 4 program whose library an upgrade replaced",
       mapped("/usr/lib/x86_64-linux-gnu/libgtk-4.so.1.800.3 (deleted)"), {.gtk4 = true}, true, false},
      {"KWrite (Qt 5)", kLibc + mapped("/usr/lib/x86_64-linux-gnu/libQt5Gui.so.5.15.8") + mapped("/usr/bin/kwrite"),
       {.qt = true}, false, true},
      {"a Qt 6 program", mapped("/usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2"), {.qt = true}, false, true},
      {"Firefox ESR (Gecko, drawn with GTK 3)",
       kLibc + mapped("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32") + mapped("/usr/lib/firefox-esr/libmozgtk.so") +
           mapped("/usr/lib/firefox-esr/libxul.so") + mapped("/usr/lib/firefox-esr/omni.ja"),
       {.gecko = true}, true, true},
      {"Chromium (its browsers are told by their window class)",
       mapped("/usr/lib/chromium/chromium") + mapped("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32") +
           mapped("/usr/lib/chromium/icudtl.dat") + mapped("/usr/lib/chromium/chrome_100_percent.pak") +
           mapped("/usr/lib/chromium/resources.pak"),
       {.chromium = true}, false, false},
      {"an Electron editor that loaded GTK 4 for its dialogs",
       mapped("/usr/share/code/code") + mapped("/usr/share/code/icudtl.dat") +
           mapped("/usr/share/code/chrome_100_percent.pak") + mapped("/usr/lib/x86_64-linux-gnu/libgtk-4.so.1.800.3"),
       {.gtk4 = true, .chromium = true}, false, false},
      {"GNOME Console (GTK 4 and a terminal widget)",
       mapped("/usr/lib/x86_64-linux-gnu/libgtk-4.so.1.800.3") + mapped("/usr/lib/x86_64-linux-gnu/libvte-2.91-gtk4.so.0.7000.3") +
           mapped("/usr/bin/kgx"),
       {.gtk4 = true, .terminal = true}, false, false},
      {"a GTK 3 terminal", mapped("/usr/lib/x86_64-linux-gnu/libvte-2.91.so.0.7000.3"), {.terminal = true}, false, false},
      {"gedit (GTK 3)", kLibc + mapped("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32"), {}, false, false},
      {"names that only look like them: a folder, a longer name, a name inside another",
       mapped("/home/user/libxul.so.d/plugin.so") + mapped("/usr/lib/x86_64-linux-gnu/libgtk-40.so") +
           mapped("/tmp/notes on libQt5Gui.so") + mapped("/opt/app/libgtk-4.so-wrapper/app"),
       {}, false, false},
      {"nothing mapped", "", {}, false, false},
      {"a last line without its line break", "7f3a91c00000-7f3a91c9e000 r--p 00000000 08:01 12 /usr/lib/libxul.so",
       {.gecko = true}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedToolkits toolkits = toolkits_in_maps(c.maps);
    EXPECT_EQ(toolkits, c.want);
    EXPECT_EQ(chord_copies_only_selection(toolkits), c.copies_only_selection);
    EXPECT_EQ(switch_shows_text(toolkits), c.switch_shows_text);
  }
}

// A process's own maps are read (this test maps no toolkit); one that is not there gives none, as
// does a pid that names no process, never an empty set of toolkits taken for a program without one.
TEST(X11ToolkitTest, AProcessIsReadFromItsMapsAndOneNotThereIsNone) {
  EXPECT_EQ(toolkits_of_process(getpid()), LoadedToolkits{});
  for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    EXPECT_EQ(toolkits_of_process(pid), std::nullopt) << pid;
  }
}

}  // namespace
}  // namespace kivo::platform
