/*
 * Checks what loading does with missing, damaged and valid files in the settings folder. One table
 * of damages is planted under each of the three file names in turn: settings and glossaries must
 * be renamed aside and replaced by defaults, while stats stay where they are until the next write.
 * The remaining tests make sure that valid files are read without being changed, that a temporary
 * file is ignored, and that written records read back equal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/settings/write.hpp"
#include "storage_test_support.hpp"

namespace kivo::desktop {
namespace {

using storage_test::names_in;
using storage_test::TempDir;
using storage_test::read_file;
using storage_test::write_file;

// What a damaged file looks like on disk: its content, or something else in its place.
struct Damage {
  enum class In { file, folder, fifo };
  const char* what;
  // Used only for In::file; a folder or FIFO is planted without it.
  std::string bytes;
  In in = In::file;
};

std::vector<Damage> damages() {
  // Builds an array of 36 strings, "openai" followed by 35 times "x". It is well-formed JSON, so
  // it has to be turned down after parsing, when the record is made from it.
  std::string too_long = "[";
  for (int i = 0; i < 36; ++i) too_long += i == 0 ? "\"openai\"" : ",\"x\"";
  too_long += "]";
  // The entries fail at different stages: some are no JSON at all, some have text before or after
  // a good value, and some parse but have the wrong shape. In the UTF-8 case \xC3 opens a two-byte
  // sequence that \x28 does not continue, and \xFF occurs in no valid text.
  return {
      {"empty", ""},
      {"whitespace only", " \r\n\t "},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"wrong JSON type", "42"},
      {"string", "\"settings\""},
      {"text after the value", "{}\n{}"},
      {"trailing word", "{} x"},
      {"syntax error", "{\"theme\": }"},
      {"record error", "{\"lists\": 7, \"theme\": null}"},
      {"array too long", too_long},
      {"invalid UTF-8", "{\"theme\": \"\xC3\x28\", \"lists\": [\"\xFF\"]}"},
      {"folder in place of the file", "", Damage::In::folder},
      // Opening a FIFO for reading would wait for a writer that never comes.
      {"FIFO in place of the file", "", Damage::In::fifo},
  };
}

void plant(const std::filesystem::path& path, const Damage& d) {
  if (d.in == Damage::In::folder) {
    std::filesystem::create_directory(path);
    // Something inside the folder lets the tests see that it was moved whole and not emptied or
    // deleted.
    write_file(path / "inside", "kept");
  } else if (d.in == Damage::In::fifo) {
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else {
    write_file(path, d.bytes);
  }
}

// The one quarantined name in `folder` that starts with `file`.corrupt-, checked for its form.
std::string quarantined_name(const std::filesystem::path& folder, const std::string& file) {
  // Stays empty when nothing matches, which callers use both to demand a quarantined file and to
  // rule one out.
  std::string found;
  for (const std::string& name : names_in(folder)) {
    const std::string prefix = file + ".corrupt-";
    // rfind with position 0 matches at the start only, so this is a prefix test.
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_NE(digits[0], '0') << name;
    // A second match means that one load set the same file aside twice.
    EXPECT_TRUE(found.empty()) << "quarantined twice";
    found = name;
  }
  return found;
}

TEST(LoadStoredFiles, NoFolderYetGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  const auto folder = dir / "app.kivo.desktop";
  const StoredRecords loaded = load_stored_files(folder);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_TRUE(loaded.stats.compare_picks.empty());
  EXPECT_TRUE(loaded.glossaries.lists.empty());
  // Loading must not create the folder as a side effect; the write below does that.
  EXPECT_FALSE(std::filesystem::exists(folder));

  ASSERT_TRUE(write_settings_file(loaded.settings, folder).ok());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(load_settings_file(folder), default_settings());
}

TEST(LoadStoredFiles, DamagedSettingsAndGlossariesAreSetAsideForDefaults) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    plant(dir / "settings.json", d);
    // The same damage goes into both files in one load, so one quarantine must not keep the other
    // file from being handled.
    plant(dir / "glossaries.json", d);

    const StoredRecords loaded = load_stored_files(dir.path());
    EXPECT_EQ(loaded.settings, default_settings());
    EXPECT_TRUE(loaded.glossaries.lists.empty());

    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "glossaries.json"));
    const std::string s = quarantined_name(dir.path(), "settings.json");
    const std::string g = quarantined_name(dir.path(), "glossaries.json");
    // Needed before the paths below: with an empty name they would point at the folder itself.
    ASSERT_FALSE(s.empty());
    ASSERT_FALSE(g.empty());
    if (d.in == Damage::In::folder) {
      EXPECT_EQ(read_file(dir / s / "inside"), "kept");
    } else if (d.in == Damage::In::fifo) {
      // Checked by type, since read_file on a FIFO would block just as the loader must not.
      EXPECT_TRUE(std::filesystem::is_fifo(dir / s));
      EXPECT_TRUE(std::filesystem::is_fifo(dir / g));
    } else {
      EXPECT_EQ(read_file(dir / s), d.bytes);  // kept byte for byte
      EXPECT_EQ(read_file(dir / g), d.bytes);
    }
  }
}

TEST(LoadStoredFiles, DamagedStatsAreLeftInPlaceAndReplacedByTheNextPick) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    plant(dir / "stats.json", d);
    EXPECT_TRUE(load_stats_file(dir.path()).compare_picks.empty());
    // Unlike settings and glossaries, damaged stats get no ".corrupt-" copy; the listing holds
    // just the original name.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"stats.json"});
    // Reading back and writing again is limited to plain files, because read_file would hang on
    // the FIFO.
    if (d.in == Damage::In::file) {
      EXPECT_EQ(read_file(dir / "stats.json"), d.bytes);
      Stats next;
      next.compare_picks["openai:gpt-4o"] = 1;
      ASSERT_TRUE(write_stats_file(next, dir.path()).ok());
      // Equality with the new record shows that nothing of the damaged content was merged into it.
      EXPECT_EQ(load_stats_file(dir.path()), next);
    }
  }
}

TEST(LoadStoredFiles, ValidFilesAreReadAndLeftAlone) {
  TempDir dir;
  Settings settings;
  settings.theme = "dark";
  settings.app_target_langs = {{"Mail", "ja"}};
  // White space after the value is accepted, unlike the "{}\n{}" and "{} x" cases above, which
  // count as damage.
  const std::string settings_text = settings_file_text(settings) + "\r\n\t ";
  write_file(dir / "settings.json", settings_text);
  // The writer uses "sourceLang", yet "source_lang" must be read too. The unknown "extra" is
  // ignored, and the absent target language and entries do not make the list invalid.
  const std::string glossaries_text =
      "{\"lists\": [{\"id\": \"g\", \"name\": \"N\", \"source_lang\": \"en\", \"extra\": {}}]}\n";
  write_file(dir / "glossaries.json", glossaries_text);
  write_file(dir / "stats.json", "{\"comparePicks\": {\"a:b\": 3}}");
  // An interrupted earlier write is never read.
  write_file(dir / "settings.json.tmp", "{\"theme\": \"from the temporary file\"}");

  const StoredRecords loaded = load_stored_files(dir.path());
  EXPECT_EQ(loaded.settings, settings);
  ASSERT_EQ(loaded.glossaries.lists.size(), 1u);
  EXPECT_EQ(loaded.glossaries.lists[0].source_lang, "en");
  EXPECT_EQ(loaded.stats.compare_picks.at("a:b"), 3u);

  // The temporary file is still listed: loading ignores it but does not delete it. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"glossaries.json", "settings.json",
                                                            "settings.json.tmp", "stats.json"}));
  // The odd spacing and key names are still there, so loading did not rewrite the files in its own
  // format.
  EXPECT_EQ(read_file(dir / "settings.json"), settings_text);
  EXPECT_EQ(read_file(dir / "glossaries.json"), glossaries_text);

  // A missing settings.json is a first start even with a left-over temporary file beside it.
  std::filesystem::remove(dir / "settings.json");
  EXPECT_EQ(load_settings_file(dir.path()), default_settings());
  EXPECT_TRUE(quarantined_name(dir.path(), "settings.json").empty());
}

TEST(LoadStoredFiles, WrittenFilesReadBack) {
  TempDir dir;
  Settings settings;
  // 1.5 here and 0.5f below are exact in binary, so plain equality holds after the trip through
  // decimal text.
  settings.ui_scale = 1.5;
  settings.selection_blacklist = {"Mail"};
  settings.custom_styles = {CustomStyle{"mine", "Mine", "Be terse.", 0.5f, {{"a", "b"}}, true}};
  const std::vector<Glossary> lists{Glossary{"g", "N", "", "ja", {GlossaryEntry{"x", "y"}}}};
  Stats stats;
  // The key has two colons, so a reader that split it at one of them could lose a part.
  stats.compare_picks = {{"ollama:llama3:8b", 7}};
  ASSERT_TRUE(write_settings_file(settings, dir.path()).ok());
  ASSERT_TRUE(write_glossaries_file(lists, dir.path()).ok());
  ASSERT_TRUE(write_stats_file(stats, dir.path()).ok());

  const StoredRecords loaded = load_stored_files(dir.path());
  EXPECT_EQ(loaded.settings, settings);
  EXPECT_EQ(loaded.glossaries.lists, lists);
  EXPECT_EQ(loaded.stats, stats);
}

}  // namespace
}  // namespace kivo::desktop
