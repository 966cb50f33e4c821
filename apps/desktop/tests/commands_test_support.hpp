#pragma once
// A headless application behind the command dispatcher, for the tests of the pages' commands:
// each call names the window it comes from and waits for its one answer.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop::commands_test {

struct Answer {
  bool ok = false;
  std::string json;  // the reply, or the error as a JSON string
  // The error text of a rejected call.
  std::string error() const { return ok ? std::string() : nlohmann::json::parse(json).get<std::string>(); }
};

class NoFollowUp final : public SettingsFollowUp {
 public:
  void reregister_hotkeys(const Settings&) override {}
  void emit_to_all(std::string_view, std::string) override {}
  void update_tray_icon(std::string_view, bool) override {}
  void follow_page_theme(std::string_view) override {}
};

class CommandsTest : public ::testing::Test {
 protected:
  explicit CommandsTest(testing::TestAppParts parts = {}, Settings settings = default_settings())
      : app(dir.path(), std::move(settings), std::move(parts)),
        handler(app.handle, std::make_shared<NoFollowUp>()) {}

  Answer call(std::string command, nlohmann::json args = nlohmann::json::object(),
              std::string window = "panel") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Responder responder(command, [promise, answers](bool ok, std::string body) {
      if (answers->fetch_add(1) == 0) promise->set_value({ok, std::move(body)});
    });
    handler.dispatch(CommandRequest{command, std::move(args), window, window}, std::move(responder));
    return promise->get_future().get();
  }

  // Waits for the pool to hand over what the commands started.
  std::vector<testing::HandedTranslation> handed(std::size_t count) {
    for (int i = 0; i < 15000 && app.runs->translations().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return app.runs->translations();
  }

  test_files::TempDir dir;
  testing::TestApp app;
  InvokeHandler handler;
};

}  // namespace kivo::desktop::commands_test
