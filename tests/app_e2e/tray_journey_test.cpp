// The tray journey: kivo started as the user's session starts it (no WebDriver), its status
// item driven as a panel drives it. Each menu entry does its job, a left click toggles the quick
// panel, and the quit entry ends kivo with status 0. (The update entry has a journey of its own
// against a local update host: update_journey_test.cpp.)

#include <string>

#include <gtest/gtest.h>

#include "journey.hpp"
#include "kivo/platform/secret_service.hpp"
#include "kivo_process.hpp"
#include "screen_reader.hpp"

namespace kivo::journeys {
namespace {

using test_support::Kivo;
using test_support::Sandbox;
using test_support::StatusItemClient;

// The quick panel is the one 340 x 420 window of kivo titled "kivo" (the translation panel
// shares the title).
bool quick_panel_shown(const Kivo& kivo) {
  for (const std::string& id : kivo.windows("kivo", true))
    if (sh("xdotool getwindowgeometry " + id + " 2>/dev/null").find("Geometry: 340x420") != std::string::npos)
      return true;
  return false;
}

TEST_F(Journey, Tray) {
  Sandbox box;
  json settings = base_settings();
  // A local server needs no key; the comparison asks the two providers whose keys the session's
  // keyring holds (this kivo runs without the pages that would save them).
  settings.merge_patch({{"providerId", "ollama"}, {"model", "fake-model"}, {"compareProviders", {"openai", "anthropic"}}});
  test_support::write_file(box.config() / "settings.json", settings.dump(2));
  for (const auto& [provider, key] : {std::pair{"openai", "sk-e2e-openai"}, {"anthropic", "sk-ant-e2e"}})
    ASSERT_TRUE(kivo::platform::store_api_key(provider, key).ok()) << provider;
  Kivo kivo(box, "tray");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto service = tray->wait_for_item(20s);
  ASSERT_TRUE(service) << "the status item did not register: " << kivo.standard_error();
  StatusItemClient item(*service);

  // "静默 OCR（只复制原文）": the text of the dragged region goes to the clipboard, nothing to a
  // provider. (First, while none of kivo's windows covers the screen.)
  {
    Child poster({KIVO_POSTER, "300", "300", "900", "200", "Copied from the tray", "托盘复制的文字"});
    ASSERT_EQ(poster.line(), std::optional<std::string>("ready"));
    ASSERT_TRUE(item.click("静默 OCR（只复制原文）"));
    ASSERT_TRUE(drag_region(290, 290, 1210, 510)) << "the region tool did not start";
    const std::string copied = clipboard_holding("托盘复制的文字");
    EXPECT_NE(copied.find("托盘复制的文字"), std::string::npos) << copied << kivo.standard_error();
    EXPECT_NE(copied.find("Copied from the tray"), std::string::npos) << copied;
    EXPECT_TRUE(chat_requests(openai_fake).empty());
  }

  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("The tray menu translates this sentence.");

  // "翻译选中文本": the selection of the application in front, in the panel.
  openai_fake.push(openai_answer({"托盘菜单", "翻译了这句话。"}), kivo::fake::RouteFilter::Chat);
  ASSERT_TRUE(item.click("翻译选中文本"));
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() == 1; })) << kivo.standard_error();
  EXPECT_NE(chat_requests(openai_fake)[0].body.find("The tray menu translates this sentence."), std::string::npos);
  EXPECT_EQ(chat_requests(openai_fake)[0].path, "/local/v1/chat/completions");
  EXPECT_TRUE(kivo.wait_visible("kivo", 60s));
  // The answer reached the panel: its page says it to a screen reader.
  EXPECT_TRUE(eventually([&] { return shows_text(kivo.pid(), "kivo", "托盘菜单翻译了这句话。"); }, 60s))
      << testing::PrintToString(accessible_texts(kivo.pid(), "kivo")) << " kivo " << kivo.pid() << "; its windows:\n"
      << accessible_outline(kivo.pid(), "kivo") << "on the bus:\n"
      << accessible_applications();

  // "输入框原地替换": the field holds the translation.
  openai_fake.push(openai_answer({"已替换。"}), kivo::fake::RouteFilter::Chat);
  ASSERT_TRUE(app.select_all_of("Replace me from the tray."));
  ASSERT_TRUE(item.click("输入框原地替换"));
  EXPECT_TRUE(eventually([&] { return app.entry() == "已替换。"; })) << app.entry() << "\n" << kivo.standard_error();

  // The windows the menu opens.
  for (const auto& [entry, title] : std::vector<std::pair<std::string, std::string>>{
           {"撰写窗", "kivo 撰写"}, {"翻译历史", "kivo 翻译历史"}, {"设置…", "kivo 设置"}}) {
    ASSERT_TRUE(item.click(entry)) << entry;
    EXPECT_TRUE(kivo.wait_visible(title, 60s)) << entry;
  }
  // "截图翻译" starts the region selection; Escape ends it and nothing is asked of a provider.
  ASSERT_TRUE(item.click("截图翻译"));
  EXPECT_TRUE(eventually([] { return !sh("pgrep -x maim").empty(); }, 60s)) << "the region tool did not start";
  EXPECT_TRUE(eventually(
      [] {
        xdotool("key Escape");
        return sh("pgrep -x maim").empty();
      },
      60s));
  EXPECT_EQ(chat_requests(openai_fake).size(), 2u);

  // "多模型对比": the selection goes to both providers, and their window shows.
  openai_fake.push(openai_answer({"对比的", "答案"}), kivo::fake::RouteFilter::Chat);
  app.select_all_of("Compare this from the tray.");
  ASSERT_TRUE(item.click("多模型对比"));
  EXPECT_TRUE(kivo.wait_visible("kivo 对比", 60s)) << "the compare window is not shown";
  ASSERT_TRUE(eventually([&] { return chat_requests(openai_fake).size() == 3 && chat_requests(anthropic_fake).size() == 1; }))
      << kivo.standard_error();
  EXPECT_EQ(chat_requests(openai_fake)[2].path, "/v1/chat/completions");
  EXPECT_EQ(chat_requests(openai_fake)[2].header("authorization").value_or(""), "Bearer sk-e2e-openai");
  EXPECT_NE(chat_requests(openai_fake)[2].body.find("Compare this from the tray."), std::string::npos);
  EXPECT_NE(chat_requests(anthropic_fake)[0].body.find("Compare this from the tray."), std::string::npos);

  // "快捷面板…" opens the quick panel; each left click on the icon toggles it.
  ASSERT_TRUE(item.click("快捷面板…"));
  EXPECT_TRUE(eventually([&] { return quick_panel_shown(kivo); }, 60s)) << "the quick panel is not shown";
  ASSERT_TRUE(item.activate(960, 540));
  EXPECT_TRUE(eventually([&] { return !quick_panel_shown(kivo); }, 60s)) << "a left click left the quick panel up";
  ASSERT_TRUE(item.activate(960, 540));
  EXPECT_TRUE(eventually([&] { return quick_panel_shown(kivo); }, 60s)) << "a left click did not open the quick panel";

  ASSERT_TRUE(item.click("退出 kivo"));
  EXPECT_EQ(kivo.wait_exit(30s), std::optional<int>(0)) << kivo.standard_error();
}

}  // namespace
}  // namespace kivo::journeys
