// The dispatcher over a whole headless application: names matched exactly, arguments read in
// order before anything runs, exactly one answer per call, and the ordered queue keeping the
// effects of blocking commands in call order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using nlohmann::json;

class Recorded : public SettingsFollowUp {
 public:
  void reregister_hotkeys(const Settings&) override {}
  void emit_to_all(std::string_view event, std::string) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
  }
  void update_tray_icon(std::string_view, bool) override {}
  void follow_page_theme(std::string_view) override {}
  std::mutex mutex;
  std::vector<std::string> events;
};

struct Answer {
  bool ok = false;
  std::string json;
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch()
      : app_(dir_.path()),
        follow_up_(std::make_shared<Recorded>()),
        handler_(app_.handle, follow_up_) {}

  // Sends one call and waits for its one answer.
  Answer call(std::string command, json args = json::object()) {
    return send(std::move(command), std::move(args)).get();
  }
  std::future<Answer> send(std::string command, json args = json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Responder responder(command, [promise, answers](bool ok, std::string body) {
      if (answers->fetch_add(1) == 0) promise->set_value({ok, std::move(body)});
    });
    handler_.dispatch(CommandRequest{command, std::move(args), "settings", "settings"},
                      std::move(responder));
    return promise->get_future();
  }

  test_files::TempDir dir_;
  testing::TestApp app_;
  std::shared_ptr<Recorded> follow_up_;
  InvokeHandler handler_;
};

TEST_F(Dispatch, NamesAreMatchedExactly) {
  EXPECT_TRUE(handler_.has_command("get_settings"));
  EXPECT_TRUE(handler_.has_command("history_query"));
  for (const char* near : {"Get_settings", "get_settings ", " get_settings", "get", ""}) {
    EXPECT_FALSE(handler_.has_command(near)) << near;
  }
  EXPECT_FALSE(call("nope").ok);
}

// Every command the pages' client sends exists with the argument keys the client sends, and no
// name is registered twice (the later entry of a twice-registered name would never run).
TEST(CommandTable, NamesAndArgumentsMatchThePagesClient) {
  std::set<std::string_view> seen;
  for (auto group : {settings_command_entries(), data_command_entries(), window_command_entries(),
                     autostart_command_entries(), run_command_entries(), write_back_command_entries(),
                     desktop_command_entries()}) {
    for (const CommandEntry& entry : group) EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
  }
  const std::string client =
      test_files::read_file(std::filesystem::path(KIVO_TEST_DATA_DIR) / "../../web/src/app/ipc.ts");
  // The client's rows read  ["methodName", "command_name", ["key", ...]],  one to a line;
  // composeTranslate also sends the keys of its overrides, the fields of ComposeOverrides.
  const std::regex row(R"re(^\s*\[\s*"[A-Za-z]+",\s*"([a-z_]+)",\s*\[([^\]]*)\]\],)re");
  const std::regex quoted(R"re("(\w+)")re");
  const std::regex override_field(R"re(^\s*(\w+)\?:)re");
  std::string overrides;
  std::map<std::string, std::string> sent;  // command -> its keys, space-separated
  bool in_overrides = false;
  std::istringstream lines(client);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.starts_with("export interface ComposeOverrides")) in_overrides = true;
    if (in_overrides && line.starts_with("}")) in_overrides = false;
    if (in_overrides && std::regex_search(line, m, override_field)) overrides += " " + m[1].str();
    if (!std::regex_search(line, m, row)) continue;
    std::string keys;
    const std::string params = m[2].str();
    for (std::sregex_iterator k(params.begin(), params.end(), quoted), end; k != end; ++k)
      keys += (keys.empty() ? "" : " ") + (*k)[1].str();
    sent[m[1].str()] = keys;
  }
  ASSERT_GT(sent.size(), 50u);
  ASSERT_EQ(overrides, " sourceLang targetLang providerId model styleId");
  sent.at("compose_translate") += overrides;
  for (const auto& [command, keys] : sent) {
    const CommandEntry* entry = find_command(command);
    ASSERT_NE(entry, nullptr) << command;
    EXPECT_EQ(entry->arguments, keys) << command;
  }
}

TEST_F(Dispatch, ArgumentsAreReadInOrderBeforeAnythingRuns) {
  struct Case {
    const char* command;
    json args;
    const char* key;  // the argument the answer must name
  };
  const std::vector<Case> cases = {
      {"save_api_key", json::object(), "providerId"},
      {"save_api_key", {{"providerId", "openai"}}, "apiKey"},
      {"save_api_key", {{"providerId", 3}, {"apiKey", "k"}}, "providerId"},
      {"history_query", {{"limit", -1}, {"offset", 0}}, "limit"},
      {"history_query", {{"limit", 1.5}, {"offset", 0}}, "limit"},
      {"history_query", {{"limit", 4294967296}, {"offset", 0}}, "limit"},
      {"history_query", {{"limit", 5}}, "offset"},
      {"history_delete", json::object(), "id"},
      {"save_settings", {{"settings", "dark"}}, "settings"},
      {"glossary_save", {{"glossary", {{"name", "n"}}}}, "glossary"},
      {"glossary_import", {{"id", "g"}}, "text"},
      {"favorites_status", {{"texts", {"a", 1}}}, "texts"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_NE(a.json.find(std::string(c.command)), std::string::npos) << a.json;
    EXPECT_NE(a.json.find("`" + std::string(c.key) + "`"), std::string::npos) << a.json;
  }
  EXPECT_TRUE(app_.secrets.items.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

TEST_F(Dispatch, SettingsRoundTripAndEvents) {
  const Answer got = call("get_settings");
  ASSERT_TRUE(got.ok);
  json settings = json::parse(got.json);
  EXPECT_EQ(settings.size(), 35u);
  settings["theme"] = "dark";
  settings["styleId"] = "no-such-style";
  const Answer saved = call("save_settings", {{"settings", settings}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(json::parse(saved.json).at("styleId"), "standard");  // the normalised record
  EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.json"));
  EXPECT_EQ(json::parse(call("get_settings").json).at("theme"), "dark");
  std::lock_guard lock(follow_up_->mutex);
  EXPECT_EQ(follow_up_->events,
            (std::vector<std::string>{"settings://theme", "settings://locale", "settings://scale"}));
}

TEST_F(Dispatch, BlockingCommandsKeepTheOrderOfTheCalls) {
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 20; ++i) {
    answers.push_back(send("save_api_key", {{"providerId", "openai"}, {"apiKey", "k" + std::to_string(i)}}));
  }
  answers.push_back(send("key_status", {{"providerId", "openai"}}));
  for (auto& a : answers) ASSERT_TRUE(a.get().ok);
  EXPECT_EQ((app_.secrets.items[{"app.kivo.desktop", "openai"}]), "k19");
}

TEST_F(Dispatch, NoCommandWaitsOnTheMainThreadForALockHeldAcrossSlowWork) {
  // A hotkey recording is under way, so ending it copies the settings.
  *app_.state->hotkey_recording.lock() = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // Another thread holds the pasteboard (a selection capture waiting for a slow clipboard
  // owner), the settings (a save writing settings.json) and the comparison tally (a pick being
  // stored) until the test lets go.
  std::promise<void> let_go;
  std::shared_future<void> released = let_go.get_future().share();
  std::promise<void> holding;
  std::thread holder([&] {
    auto pasteboard = platform::lock_pasteboard();
    auto settings = app_.state->settings.settings.lock();
    auto stats = app_.state->stats.lock();
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();

  const std::vector<std::pair<std::string, json>> calls = {
      {"copy_text", {{"text", "copied"}}},  {"get_settings", json::object()},
      {"style_catalog", json::object()},    {"compare_picks", json::object()},
      {"set_hotkey_recording", {{"active", false}}},
  };
  // The calls come in on a thread standing for the main thread; each dispatch must return
  // while the locks are still held.
  std::vector<std::future<Answer>> answers;
  std::atomic<std::size_t> dispatched{0};
  std::thread main_thread([&] {
    for (const auto& [command, args] : calls) {
      answers.push_back(send(command, args));
      ++dispatched;
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dispatched < calls.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::size_t returned = dispatched;
  let_go.set_value();
  holder.join();
  main_thread.join();
  EXPECT_EQ(returned, calls.size()) << "the main thread waited in " << calls[returned].first;
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_TRUE(answers[i].get().ok) << calls[i].first;
  EXPECT_EQ(app_.desktop.pasteboard.read_string(), std::optional<std::string>("copied"));
}

TEST_F(Dispatch, SmallCommandsAnswerInline) {
  auto version = send("app_version");
  ASSERT_EQ(version.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(version.get().json, "\"0.1.21\"");
  EXPECT_EQ(json::parse(call("provider_catalog").json).size(), 12u);
  EXPECT_EQ(json::parse(call("style_catalog").json).size(), 7u);
}

// A command that meets a broken lock is not answered with the lock's text while the program
// goes on (every later command on that lock would fail the same way): the program ends.
TEST_F(Dispatch, ACommandMeetingABrokenLockEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  try {
    auto held = app_.state->glossaries.lock();
    throw std::runtime_error("failed while holding the glossaries");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EXIT(
      {
        (void)call("glossary_list");
        std::exit(0);
      },
      ::testing::ExitedWithCode(101), "kivo: 术语表锁不应中毒");
}

TEST_F(Dispatch, WithoutHistoryTheStoreCommandsSaySo) {
  const Answer a = call("history_query", {{"filter", nullptr}, {"limit", 20}, {"offset", 0}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json), "历史数据库不可用");
}

}  // namespace
}  // namespace kivo::desktop
