// The glossary commands: pasted tables read as the settings page's users paste them, the CSV
// export, and the list and file after each change.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/glossary_commands.hpp"
#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/json/read.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using test_files::read_file;
using test_files::TempDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Reduces entries to plain pairs, which the tables of expected values can spell out with braces.
Entries pairs(const std::vector<GlossaryEntry>& entries) {
  Entries out;
  for (const auto& e : entries) out.emplace_back(e.source, e.target);
  return out;
}

TEST(GlossaryTable, ReadsPastedTables) {
  struct Case {
    const char* name;
    std::string text;
    Entries want;
  };
  // The delimiter is the more frequent of tab and comma, and a tie goes to the comma. A quote
  // opens a quoted field only at its start, so ab"c stays as it is. The byte order mark must be
  // dropped before the header is recognised, or the header row would become an entry.
  const std::vector<Case> cases = {
      {"bom, header and CRLF rows", "\xEF\xBB\xBF原文,译文\r\napple,苹果\r\npear,梨\r\n",
       {{"apple", "苹果"}, {"pear", "梨"}}},
      {"spreadsheet paste: tab wins, header skipped", "Source\tTarget\nred\t红\nblue\t蓝",
       {{"red", "红"}, {"blue", "蓝"}}},
      {"one comma and one tab: comma", "a,b\tc\nd,e", {{"a", "b\tc"}, {"d", "e"}}},
      {"quoted comma, doubled quotes, quote mid-field",
       "\"a,b\",x\n\"say \"\"hi\"\"\",y\nab\"c,z", {{"a,b", "x"}, {"say \"hi\"", "y"}, {"ab\"c", "z"}}},
      {"comment line skipped, '#' with a second field kept", "# note\n#tag,标签",
       {{"#tag", "标签"}}},
      {"unknown header is an entry", "English,中文\ncat,猫", {{"English", "中文"}, {"cat", "猫"}}},
      {"quoted line feed stays in the term", "\"two\nlines\",两行\n", {{"two\nlines", "两行"}}},
      {"unclosed quote runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
      {"blank and one-column rows give nothing", "\n  \nonly\n,x\nk, v \n", {{"k", "v"}}},
      {"header alone", "term,translation\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs(read_glossary_table(c.text)), c.want) << c.name;
  }
}

TEST(GlossaryTable, DelimiterCountsOnlyTheFirstDataLine) {
  // The comment and the blank line are skipped. The line that counts has two tabs against one
  // comma, so the tab wins.
  EXPECT_EQ(choose_glossary_delimiter("# a,b,c\n\nx\ty\tz,w\n"), '\t');
  EXPECT_EQ(choose_glossary_delimiter("\"a\tb\tc\",d\n"), '\t');  // tabs count inside quotes
  EXPECT_EQ(choose_glossary_delimiter("\"a,b,c\"\td\n"), '\t');   // quoted commas do not
  // With no line to count, the comma is the default.
  EXPECT_EQ(choose_glossary_delimiter(""), ',');
}

class GlossaryCommands : public ::testing::Test {
 protected:
  GlossaryCommands() : lists_(std::string(kGlossariesLockPoisoned), {make("g1", "one")}) {}

  // The languages and entries stay empty, which is why the expected JSON below shows them so.
  static Glossary make(std::string id, std::string name) {
    Glossary g;
    g.id = std::move(id);
    g.name = std::move(name);
    return g;
  }
  // A new store is made for each call over the same lists and folder. Changes carry over between
  // calls, while a fault affects only the call it was given to.
  GlossaryStore store(WriteFault fault = {}) { return GlossaryStore{lists_, dir_.path(), fault}; }
  // Reads the stored file with the import reader, so it must also be well formed. An unreadable
  // file fails the test and yields an empty list, which lets the remaining checks run.
  std::vector<Glossary> on_disk() {
    auto read = read_glossaries_from_import(read_file(dir_ / std::string(kGlossariesFileName)));
    EXPECT_TRUE(read.ok());
    return read ? read->lists : std::vector<Glossary>{};
  }
  // Only the write step fails, with ENOSPC, which is error 28 on Linux. That number is looked for
  // in the message below.
  static WriteFault failing() {
    return [](WriteStep step) { return step == WriteStep::Write ? ENOSPC : 0; };
  }

  TempDir dir_;
  PoisonableMutex<std::vector<Glossary>> lists_;
};

TEST_F(GlossaryCommands, SaveReplacesInPlaceOrAppendsAndStores) {
  ASSERT_TRUE(glossary_save(store(), make("g2", "two")).ok());
  // Saving g1 after g2 was appended shows that a known id keeps its place: g1 is still first in
  // the reply, under its new name.
  auto renamed = glossary_save(store(), make("g1", "uno"));
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(*renamed,
            R"([{"id":"g1","name":"uno","sourceLang":"","targetLang":"","entries":[]},)"
            R"({"id":"g2","name":"two","sourceLang":"","targetLang":"","entries":[]}])");
  EXPECT_EQ(on_disk(), *lists_.lock());
}

TEST_F(GlossaryCommands, RemoveOfAnUnknownIdStillWritesTheFile) {
  auto removed = glossary_remove(store(), "nope");
  ASSERT_TRUE(removed.ok());
  // No file existed before the removal, so finding one list on disk proves that it was written.
  EXPECT_EQ(on_disk().size(), 1u);
  ASSERT_TRUE(glossary_remove(store(), "g1").ok());
  EXPECT_TRUE(on_disk().empty());
}

TEST_F(GlossaryCommands, FailedWriteKeepsTheChangeInMemoryAndSaysWhy) {
  auto saved = glossary_save(store(failing()), make("g2", "two"));
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("os error 28"), std::string::npos) << saved.error();
  // There is no rollback here: the new glossary stays in memory although the file could not be
  // stored.
  EXPECT_EQ(lists_.lock()->size(), 2u);
}

TEST_F(GlossaryCommands, ListsTooLargeToStoreAreRefusedWhole) {
  // What memory holds must fit glossaries.json, and so an export that an import reads back.
  ASSERT_TRUE(glossary_import(store(), "g1", "a,1").ok());
  const std::vector<Glossary> before = *lists_.lock();
  const std::string text_before = read_file(dir_ / std::string(kGlossariesFileName));
  // One term is already as long as the whole file may be, so the JSON around it is certain to pass
  // the cap.
  const std::string huge(kGlossariesFileCap, 'x');
  const std::string refused = "术语表合计超过 32 MiB，没有保存";

  Glossary big = make("g2", "big");
  big.entries.push_back({huge, "y"});
  EXPECT_EQ(glossary_save(store(), big).error(), refused) << "a new glossary";
  // With the id of an existing glossary the save takes the replacing path, which needs the same
  // size check as appending.
  big.id = "g1";
  EXPECT_EQ(glossary_save(store(), big).error(), refused) << "a replaced glossary";
  EXPECT_EQ(glossary_import(store(), "g1", huge + ",y\n").error(), refused) << "imported terms";

  // The size is checked before the change takes hold, so memory stays untouched too, unlike after
  // a failed write.
  EXPECT_EQ(*lists_.lock(), before);
  EXPECT_EQ(read_file(dir_ / std::string(kGlossariesFileName)), text_before);
}

TEST_F(GlossaryCommands, ImportReplacesEntriesOrChangesNothing) {
  EXPECT_EQ(glossary_import(store(), "missing", "a,b").error(), "找不到术语表 missing");
  // A header, a comment and a one-column row leave no entries. The import is refused instead of
  // emptying the glossary.
  EXPECT_EQ(glossary_import(store(), "g1", "原文,译文\n# c\nonly\n").error(),
            "没解析出任何术语，请检查是否为「原文,译文」两列");
  // Neither refusal reached the point of writing, so the file has not been created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / std::string(kGlossariesFileName)));

  auto count = glossary_import(store(), "g1", "a,1\na,1\nb,2");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, "3");  // duplicates stay
  EXPECT_EQ(on_disk().front().entries.size(), 3u);
}

TEST_F(GlossaryCommands, ExportThenImportGivesTheSameEntries) {
  EXPECT_EQ(*glossary_export(store(), "g1"), R"("原文,译文\n")");
  EXPECT_EQ(glossary_export(store(), "x").error(), "找不到术语表 x");

  // These terms hold the characters that could break a table: the delimiter, quotes, a line feed
  // and a tab.
  const Entries tricky = {{"a,b", "引号\"里\""}, {"line\nfeed", "tab\there"}, {"plain", "简单"}};
  {
    auto lists = lists_.lock();
    for (const auto& [s, t] : tricky) lists->front().entries.push_back({s, t});
  }
  auto exported = glossary_export(store(), "g1");
  ASSERT_TRUE(exported.ok());
  // The reply is a JSON string, so it must be decoded before it can be compared or imported as
  // CSV.
  auto csv = json::from_text<std::string>(*exported);
  ASSERT_TRUE(csv.ok());
  // The field with a tab needs no quotes. The header line has one comma and no tab, so the import
  // settles on the comma and leaves the tab inside the term.
  EXPECT_EQ(*csv, "原文,译文\n\"a,b\",\"引号\"\"里\"\"\"\n\"line\nfeed\",tab\there\nplain,简单\n");
  // Emptied first, so that the entries compared below come from the CSV.
  lists_.lock()->front().entries.clear();
  ASSERT_TRUE(glossary_import(store(), "g1", *csv).ok());
  EXPECT_EQ(pairs(lists_.lock()->front().entries), tricky);
}

}  // namespace
}  // namespace kivo::desktop
