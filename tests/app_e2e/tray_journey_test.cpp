// The tray journey: kivo started as the user's session starts it (no WebDriver), its status
// item driven as a panel drives it. Each menu entry does its job, a left click opens the quick
// panel, and the quit entry ends kivo with status 0.

#include <string>

#include <gtest/gtest.h>

#include "journey.hpp"
#include "kivo_process.hpp"

namespace kivo::journeys {
namespace {

using test_support::Kivo;
using test_support::Sandbox;
using test_support::StatusItemClient;

TEST_F(Journey, Tray) {
  Sandbox box;
  json settings = base_settings();
  // A local server needs no key: this kivo runs without the pages that would save one.
  settings.merge_patch({{"providerId", "ollama"}, {"model", "fake-model"}});
  test_support::write_file(box.config() / "settings.json", settings.dump(2));
  Kivo kivo(box, "tray");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto service = tray->wait_for_item(20s);
  ASSERT_TRUE(service) << "the status item did not register: " << kivo.standard_error();
  StatusItemClient item(*service);
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("The tray menu translates this sentence.");

  // "翻译选中文本": the selection of the application in front, in the panel.
  openai_fake.push(openai_answer({"托盘菜单", "翻译了这句话。"}), kivo::fake::RouteFilter::Chat);
  ASSERT_TRUE(item.click("翻译选中文本"));
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() == 1; })) << kivo.standard_error();
  EXPECT_NE(chat_requests(openai_fake)[0].body.find("The tray menu translates this sentence."), std::string::npos);
  EXPECT_EQ(chat_requests(openai_fake)[0].path, "/local/v1/chat/completions");
  EXPECT_TRUE(kivo.wait_visible("kivo", 15s));

  // "输入框原地替换": the field holds the translation.
  openai_fake.push(openai_answer({"已替换。"}), kivo::fake::RouteFilter::Chat);
  app.select_all_of("Replace me from the tray.");
  ASSERT_TRUE(item.click("输入框原地替换"));
  EXPECT_TRUE(eventually([&] { return app.entry() == "已替换。"; })) << app.entry();

  // The windows the menu opens.
  for (const auto& [entry, title] : std::vector<std::pair<std::string, std::string>>{
           {"撰写窗", "kivo 撰写"}, {"翻译历史", "kivo 翻译历史"}, {"设置…", "kivo 设置"}}) {
    ASSERT_TRUE(item.click(entry)) << entry;
    EXPECT_TRUE(kivo.wait_visible(title, 15s)) << entry;
  }
  // "截图翻译" starts the region selection; Escape ends it and nothing is asked of a provider.
  ASSERT_TRUE(item.click("截图翻译"));
  EXPECT_TRUE(eventually([] { return !sh("pgrep -x maim").empty(); }, 15s)) << "the region tool did not start";
  EXPECT_TRUE(eventually(
      [] {
        xdotool("key Escape");
        return sh("pgrep -x maim").empty();
      },
      15s));
  EXPECT_EQ(chat_requests(openai_fake).size(), 2u);

  // A left click on the icon: the quick panel.
  ASSERT_TRUE(item.activate(960, 540));
  EXPECT_TRUE(eventually([&] { return kivo.windows("kivo", true).size() >= 1; }, 15s));

  ASSERT_TRUE(item.click("退出 kivo"));
  EXPECT_EQ(kivo.wait_exit(30s), std::optional<int>(0)) << kivo.standard_error();
}

}  // namespace
}  // namespace kivo::journeys
