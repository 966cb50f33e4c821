/*
 * Covers where the stored files live and what exactly is written there. The folder choice is
 * tested as a pure function of three optional strings, without touching the environment. The
 * glossaries and stats writers run on a temporary folder and are compared byte for byte, so a
 * change in key names, indentation or order fails here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/settings/stored_files.hpp"
#include "storage_test_support.hpp"

namespace kivo::desktop {
namespace {

using storage_test::mode_of;
using storage_test::TempDir;
using storage_test::read_file;

TEST(ConfigFolder, XdgThenHomeThenAccountThenCurrentFolder) {
  using O = std::optional<std::string_view>;
  // The candidates in order of preference, and the folder expected from them.
  struct Case {
    O xdg, home, account;
    const char* want;
  };
  // An empty or relative value counts as absent and the next candidate is tried: "relative/cfg"
  // with home "/home/u" gives "/home/u/.config/app.kivo.desktop". The XDG value takes the
  // application folder directly, the two home values get ".config" in between, and the last resort
  // is a bare ".".
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/home/pw", "/x/cfg/app.kivo.desktop"},
      {"relative/cfg", "/home/u", "/home/pw", "/home/u/.config/app.kivo.desktop"},
      {"", "/home/u", std::nullopt, "/home/u/.config/app.kivo.desktop"},
      {std::nullopt, "", "/home/pw", "/home/pw/.config/app.kivo.desktop"},
      {std::nullopt, std::nullopt, "/home/pw", "/home/pw/.config/app.kivo.desktop"},
      {std::nullopt, "relative/home", "/home/pw", "/home/pw/.config/app.kivo.desktop"},
      {std::nullopt, "relative/home", std::nullopt, "."},
      {std::nullopt, std::nullopt, std::nullopt, "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_config_folder(c.xdg, c.home, c.account), std::filesystem::path(c.want));
  }
}

TEST(StoredFiles, GlossariesAndStatsFilesHoldThePrettyRecord) {
  TempDir dir;
  // Not created beforehand, so the first write has to make it, with mode 0700.
  const auto folder = dir / "fresh";
  // The second list has no entries and must still be written with "entries": [] on one line.
  const std::vector<Glossary> lists{
      Glossary{"g1", "Medical", "en", "", {GlossaryEntry{"aspirin", "阿司匹林"}}},
      Glossary{"g2", "Empty", "", "", {}}};
  ASSERT_TRUE(write_glossaries_file(lists, folder).ok());
  EXPECT_EQ(read_file(folder / "glossaries.json"),
            "{\n"
            "  \"lists\": [\n"
            "    {\n"
            "      \"id\": \"g1\",\n"
            "      \"name\": \"Medical\",\n"
            "      \"sourceLang\": \"en\",\n"
            "      \"targetLang\": \"\",\n"
            "      \"entries\": [\n"
            "        {\n"
            "          \"source\": \"aspirin\",\n"
            "          \"target\": \"阿司匹林\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"g2\",\n"
            "      \"name\": \"Empty\",\n"
            "      \"sourceLang\": \"\",\n"
            "      \"targetLang\": \"\",\n"
            "      \"entries\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "glossaries.json"), 0600u);

  // Empty picks still produce the key with an empty object, and the text has no final newline.
  ASSERT_TRUE(write_stats_file(Stats{}, folder).ok());
  EXPECT_EQ(read_file(folder / "stats.json"), "{\n  \"comparePicks\": {}\n}");
  Stats stats;
  // Given with openai first but expected with deepseek first, so the keys come out sorted.
  // 4294967295 is the largest 32-bit unsigned value and would turn into -1 if handled as a signed
  // one.
  stats.compare_picks = {{"openai:gpt-4o", 2}, {"deepseek:deepseek-chat", 4294967295u}};
  ASSERT_TRUE(write_stats_file(stats, folder).ok());
  EXPECT_EQ(read_file(folder / "stats.json"),
            "{\n  \"comparePicks\": {\n    \"deepseek:deepseek-chat\": 4294967295,\n"
            "    \"openai:gpt-4o\": 2\n  }\n}");
}

}  // namespace
}  // namespace kivo::desktop
