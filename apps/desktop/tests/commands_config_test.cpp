// Configuration export and import on real files: the round trip, the summary, and every
// refusal leaving settings, glossaries and their files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/config_transfer.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "storage_test_support.hpp"

namespace kivo::desktop {
namespace {

using storage_test::mode_of;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

// Every callback is empty, so an import can run through its follow-up steps without a desktop.
// These tests therefore cannot notice a missing hotkey, event or tray update. They check the
// reply, the memory and the files.
class NoShell : public SettingsFollowUp {
 public:
  void reregister_hotkeys(const Settings&) override {}
  void emit_to_all(std::string_view, std::string) override {}
  void update_tray_icon(std::string_view, bool) override {}
  void follow_page_theme(std::string_view) override {}
};

class ConfigTransfer : public ::testing::Test {
 protected:
  // Both stores start with content that differs from an empty setup, so an export or import that
  // lost something would show. The term "a,b" carries a comma and the list name is not ASCII,
  // which makes the round trip exercise the text handling as well.
  ConfigTransfer()
      : settings_(dir_ / "config"), glossaries_(std::string(kGlossariesLockPoisoned)) {
    std::filesystem::create_directories(home());
    Glossary g;
    g.id = "g1";
    g.name = "术语";
    g.entries.push_back({"a,b", "甲"});
    glossaries_.lock()->push_back(g);
    auto s = settings_.settings.lock();
    s->provider_base_urls["deepseek"] = "https://api.example.com/v1";
    s->target_lang = "ja";
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  // The fourth field stays empty, which sends the export to Downloads under home(), the place
  // export_path() expects. A fault given here strikes the writing of the export file.
  Reply do_export(WriteFault fault = {}) {
    return export_config(ExportSource{settings_, glossaries_, home().string(), std::nullopt, fault});
  }
  // The fault given here reaches the glossary file alone. A failing settings write is arranged
  // through settings_.write_fault instead, so a test can break either half of an import.
  Reply do_import(const std::filesystem::path& path, WriteFault glossary_fault = {}) {
    ImportTarget target{shell_, settings_, GlossaryStore{glossaries_, settings_.config_folder, glossary_fault}};
    return import_config(target, path);
  }
  std::filesystem::path export_path() const { return home() / "Downloads" / "kivo-config.json"; }
  // Joins the text of both stored files so that one comparison covers the pair.
  std::string files() const {
    return read_file(settings_.config_folder / "settings.json") + "|" +
           read_file(settings_.config_folder / "glossaries.json");
  }

  // Members are built in the order of declaration, so dir_ must stay ahead of settings_, whose
  // folder is made from it. It is also destroyed after them.
  TempDir dir_;
  NoShell shell_;
  SettingsState settings_;
  PoisonableMutex<std::vector<Glossary>> glossaries_;
};

TEST_F(ConfigTransfer, ExportThenImportChangesNothing) {
  auto path = do_export();
  ASSERT_TRUE(path.ok()) << path.error();
  // A reply holds JSON text, so the path arrives inside quotation marks.
  EXPECT_EQ(*path, "\"" + export_path().string() + "\"");
  // The export carries the user's settings, and 0600 keeps it from other accounts.
  EXPECT_EQ(mode_of(export_path()), 0600u);
  const std::string text = read_file(export_path());
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"appVersion\": \"0.1.21\",\n  \"settings\": {"));
  EXPECT_FALSE(text.ends_with("\n"));

  // The copy is taken before the import, because the comparison below needs the values that the
  // import might replace.
  const Settings before = clone_settings(*settings_.settings.lock());
  auto summary = do_import(export_path());
  ASSERT_TRUE(summary.ok()) << summary.error();
  // The summary compares the file with the settings in force. They are equal here, so the lists of
  // changes are empty even though a deepseek address is set.
  EXPECT_EQ(*summary,
            R"({"providerId":"openai","targetLang":"ja","customStyleCount":0,"glossaryCount":1,)"
            R"("bundleVersion":1,"endpointChanges":[],"blacklistAdded":[],"blacklistRemoved":[]})");
  EXPECT_EQ(*settings_.settings.lock(), before);
  EXPECT_EQ(glossaries_.lock()->front().entries.front().source, "a,b");
}

TEST_F(ConfigTransfer, AnExportOfTenMegabytesOfTermsImportsBack) {
  {
    // The lock lives in its own block and is released at the closing brace, before the lists are
    // locked again for the copy.
    auto lists = glossaries_.lock();
    for (int g = 0; g < 4; ++g) {
      Glossary glossary;
      glossary.id = "big-" + std::to_string(g);
      glossary.name = "大表 " + std::to_string(g);
      for (int i = 0; i < 25000; ++i) {
        // Steps of 100000 keep the numbers distinct between lists: list 0 ends at 24999 and list 1
        // begins at 100000.
        const std::string n = std::to_string(g * 100000 + i);
        // Without its number, an entry has 69 bytes of source and 27 of target. Over 100000
        // entries, with the digits counted twice, that is about 10.7 million bytes, already above
        // the 10485760 checked below before any JSON punctuation.
        glossary.entries.push_back({"source term number " + n + std::string(50, 's'), "译名" + n + "术语表里的条目"});
      }
      lists->push_back(std::move(glossary));
    }
  }
  const std::vector<Glossary> exported_lists = *glossaries_.lock();
  ASSERT_TRUE(do_export().ok());
  EXPECT_GT(std::filesystem::file_size(export_path()), std::size_t{10} << 20);

  // Memory is emptied first, so the equality below can only come from what the file brought back.
  glossaries_.lock()->clear();
  auto summary = do_import(export_path());
  ASSERT_TRUE(summary.ok()) << summary.error();
  // Five lists are the fixture's own g1 and the four big ones.
  EXPECT_NE(summary->find("\"glossaryCount\":5"), std::string::npos) << *summary;
  EXPECT_EQ(*glossaries_.lock(), exported_lists);
  EXPECT_EQ(load_glossaries_file(settings_.config_folder).lists, exported_lists);
}

TEST_F(ConfigTransfer, ExportGoesToTheXdgDownloadFolder) {
  // The comment line is passed over and $HOME is replaced by the given home folder.
  EXPECT_EQ(download_folder("/h", "# c\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"), "/h/下载");
  EXPECT_EQ(download_folder("/h", "XDG_DOWNLOAD_DIR=\"/data/dl\""), "/data/dl");
  // In user-dirs.dirs, a folder set to $HOME itself counts as switched off, so the default name is
  // used rather than the bare home folder.
  EXPECT_EQ(download_folder("/h", "XDG_DOWNLOAD_DIR=\"$HOME\""), "/h/Downloads");
  EXPECT_EQ(download_folder("/h", std::nullopt), "/h/Downloads");
}

TEST_F(ConfigTransfer, ExportFailures) {
  EXPECT_EQ(export_config(ExportSource{settings_, glossaries_, std::nullopt, std::nullopt}).error(),
            "读不到 HOME，无法确定导出位置");
  // A plain file occupies the folder's name, so creating the folder must fail. It is removed
  // afterwards to let the next export succeed.
  write_file(home() / "Downloads", "a file where the folder should be");
  EXPECT_TRUE(do_export().error().starts_with("创建目录失败："));
  std::filesystem::remove(home() / "Downloads");

  ASSERT_TRUE(do_export().ok());
  const std::string first = read_file(export_path());
  // The setting changes so that a second export would have different text. Otherwise a damaged or
  // replaced file could pass the comparison at the end.
  settings_.settings.lock()->target_lang = "fr";
  auto failed = do_export([](WriteStep s) { return s == WriteStep::Write ? ENOSPC : 0; });
  EXPECT_TRUE(failed.error().starts_with("写入失败：")) << failed.error();
  EXPECT_EQ(read_file(export_path()), first);  // the earlier export stays whole
}

TEST_F(ConfigTransfer, SummaryListsEndpointAndBlacklistChanges) {
  Settings current;
  // Only the surrounding spaces differ from the address in next, and trimming makes the two equal,
  // so no endpoint change is expected for it.
  current.custom_base_url = " https://a.example ";
  current.provider_base_urls = {{"zhipu", "https://z"}, {"azure", "https://az"}};
  current.selection_blacklist = {"Mail", "bank"};
  Settings next = current;
  next.custom_base_url = "https://a.example";
  next.provider_base_urls = {{"azure", "https://az2"}, {"qwen", " https://q "}};
  // "Mail" and "mail" count as the same entry because letter case is ignored, which leaves one
  // addition and one removal.
  next.selection_blacklist = {"mail", "notes"};
  const ImportSummary s = summarize_import(current, next, 2, 1);
  // The changes come sorted by provider: azure has a new address, qwen is new and trimmed, and
  // zhipu is listed because next no longer has it.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"azure", "https://az2"}, {"qwen", "https://q"}, {"zhipu", ""}};
  EXPECT_EQ(s.endpoint_changes, want);
  EXPECT_EQ(s.blacklist_added, std::vector<std::string>{"notes"});
  EXPECT_EQ(s.blacklist_removed, std::vector<std::string>{"bank"});
}

TEST_F(ConfigTransfer, RefusedImportsChangeNothing) {
  ASSERT_TRUE(do_export().ok());
  const std::string good = read_file(export_path());
  // Store both files once so "unchanged" covers the files too.
  ASSERT_TRUE(write_settings_file(*settings_.settings.lock(), settings_.config_folder).ok());
  ASSERT_TRUE(write_glossaries_file(*glossaries_.lock(), settings_.config_folder).ok());
  const std::string files_before = files();
  const Settings settings_before = clone_settings(*settings_.settings.lock());
  const auto glossaries_before = *glossaries_.lock();

  int files_made = 0;
  // Each call writes a new numbered file, so the cases built together in the table do not
  // overwrite one another.
  auto with = [&](std::string text) {
    const auto p = dir_ / ("in-" + std::to_string(++files_made) + ".json");
    write_file(p, text);
    return p;
  };
  // Works on a copy, so the good text stays intact. The searched text must occur in it: otherwise
  // find gives npos and replace throws.
  auto replace = [&](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Closes the list at once and moves its old content under the key "x", which the import passes
  // over. The result is a valid file with no glossaries.
  const std::string no_lists = replace(good, "\"lists\": [", "\"lists\": [], \"x\": [");
  ::mkfifo((dir_ / "fifo").c_str(), 0600);
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string want_prefix;
    WriteFault glossary_fault = {};
  };
  // The pipe has no writer, so an ordinary blocking open would hang the test instead of giving an
  // error. The last case has a valid file and fails only when the glossaries are written.
  const std::vector<Case> cases = {
      {"missing file", dir_ / "nope.json", "读取失败："},
      {"a directory", dir_.path(), "读取失败："},
      {"a pipe", dir_ / "fifo", "读取失败："},
      {"invalid UTF-8", with("{\"version\":1,\"appVersion\":\"\xff\"}"), "读取失败："},
      {"missing version", with(replace(good, "\"version\": 1,", "")),
       "不是有效的 kivo 配置文件：missing field `version`"},
      {"repeated key", with(replace(good, "\"version\": 1,", "\"version\": 1, \"version\": 1,")),
       "不是有效的 kivo 配置文件：duplicate field `version`"},
      {"trailing text", with(good + "x"), "不是有效的 kivo 配置文件："},
      {"version 0", with(replace(good, "\"version\": 1", "\"version\": 0")),
       "配置文件缺少版本号，可能不是 kivo 导出的。"},
      {"version 3", with(replace(good, "\"version\": 1", "\"version\": 3")),
       "这个配置文件来自更新的版本（格式 v3，本机最高支持 v1）。请先升级 kivo。"},
      {"invalid settings", with(replace(good, "\"proxyMode\": \"system\"", "\"proxyMode\": \"custom\"")),
       ""},
      {"glossaries not writable", with(good), "No space left on device",
       [](WriteStep s) { return s == WriteStep::Write ? ENOSPC : 0; }},
  };
  for (const auto& c : cases) {
    auto result = do_import(c.path, c.glossary_fault);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.want_prefix)) << c.name << ": " << result.error();
    // Checked after each case rather than once at the end, so a failure names the file that caused
    // the change.
    EXPECT_EQ(files(), files_before) << c.name;
    EXPECT_EQ(*settings_.settings.lock(), settings_before) << c.name;
    EXPECT_EQ(*glossaries_.lock(), glossaries_before) << c.name;
  }

  // The settings cannot be applied after the glossaries were stored: they go back too.
  settings_.write_fault = [](WriteStep s) { return s == WriteStep::Write ? EIO : 0; };
  // The empty lists matter: importing the good file would store the same glossaries again, and a
  // missing restore would go unnoticed.
  auto failed = do_import(with(no_lists));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(files(), files_before);
  EXPECT_EQ(*glossaries_.lock(), glossaries_before);

  // ...and when they cannot be put back either, the failure says so and memory follows the
  // file, which holds the imported (empty) lists.
  int glossary_writes = 0;
  // The first write stores the imported lists and succeeds. The second is the attempt to put the
  // old ones back, and it alone fails.
  failed = do_import(with(no_lists), [&](WriteStep s) {
    return s == WriteStep::Write && ++glossary_writes == 2 ? ENOSPC : 0;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("原来的术语表没能恢复：No space left on device"), std::string::npos)
      << failed.error();
  EXPECT_TRUE(glossaries_.lock()->empty());
  EXPECT_EQ(load_glossaries_file(settings_.config_folder).lists, *glossaries_.lock());

  settings_.write_fault = {};
  // The same file is accepted once the fault is gone, which shows that the two refusals above came
  // from the failed writes and not from its content.
  ASSERT_TRUE(do_import(with(no_lists)).ok());
  EXPECT_TRUE(glossaries_.lock()->empty());
}

}  // namespace
}  // namespace kivo::desktop
