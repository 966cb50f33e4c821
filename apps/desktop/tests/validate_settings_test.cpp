#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kivo/core/limits.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/desktop/settings/validate.hpp"

namespace kivo::desktop {
namespace {

CustomStyle style(std::string id, std::string label) {
  CustomStyle s;
  s.id = std::move(id);
  s.label = std::move(label);
  return s;
}

TEST(ValidateSettings, NormalisesCustomStylesInPlaceKeepingOrder) {
  Settings next;
  CustomStyle a = style("  mine  ", "  ");
  a.instruction = "  Be brief.  ";
  a.temperature = 7.5f;
  a.few_shot = {{" hi ", " 你好 "}, {"  ", "\t"}, {"", "only target"}};
  a.explain = true;
  CustomStyle b = style("second", "Second");
  b.temperature = std::numeric_limits<float>::quiet_NaN();
  next.custom_styles = {a, b};
  next.style_id = "second";

  ASSERT_TRUE(validate_settings(next, Settings{}).ok());
  ASSERT_EQ(next.custom_styles.size(), 2u);
  const CustomStyle& n = next.custom_styles[0];
  EXPECT_EQ(n.id, "mine");
  EXPECT_EQ(n.label, "未命名预设");
  EXPECT_EQ(n.instruction, "Be brief.");
  EXPECT_EQ(n.temperature, 2.0f);
  EXPECT_EQ(n.few_shot, (std::vector<FewShotExample>{{"hi", "你好"}, {"", "only target"}}));
  EXPECT_TRUE(n.explain);
  EXPECT_EQ(next.custom_styles[1].temperature, 0.2f);
  EXPECT_EQ(next.style_id, "second");
}

TEST(ValidateSettings, RefusedStyleNamesItsLabelAsReceived) {
  struct Case {
    CustomStyle style;
    const char* message;
  };
  const Case cases[] = {
      {style("standard", " Mine "),
       "预设「 Mine 」无法保存：「standard」是内置预设的 id，不能再被占用"},
      {style("   ", "Blank"), "预设「Blank」无法保存：预设 id 不能为空"},
      {style(std::string(65, 'x'), "Long"), "预设「Long」无法保存：预设 id 不能超过 64 个字符"},
  };
  for (const Case& c : cases) {
    Settings next;
    next.custom_styles = {style("ok", "fine"), c.style};
    const auto result = validate_settings(next, Settings{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(ValidateSettings, StyleChoiceFallsBackToStandard) {
  struct Case {
    const char* style_id;
    const char* want;
  };
  for (const Case c :
       {Case{"mine", "mine"}, Case{"casual", "casual"}, Case{"gone", "standard"},
        Case{"Standard", "standard"}, Case{" mine", "standard"}, Case{"", "standard"}}) {
    Settings next;
    next.custom_styles = {style(" mine ", "Mine")};
    next.style_id = c.style_id;
    ASSERT_TRUE(validate_settings(next, Settings{}).ok());
    EXPECT_EQ(next.style_id, c.want) << c.style_id;
  }
}

TEST(ValidateSettings, BlacklistIsSplitTrimmedAndDeduplicated) {
  Settings next;
  next.selection_blacklist = {"1Password", " 1password ", "", "a\nb", "KeePassXC\r\n\u3000B\u3000",
                              "keepassxc"};
  ASSERT_TRUE(validate_settings(next, Settings{}).ok());
  EXPECT_EQ(next.selection_blacklist,
            (std::vector<std::string>{"1Password", "a", "b", "KeePassXC"}));

  next.selection_blacklist = {};
  ASSERT_TRUE(validate_settings(next, Settings{}).ok());
  EXPECT_TRUE(next.selection_blacklist.empty());
}

TEST(ValidateSettings, ProxyMustBeUsableByTheClient) {
  struct Case {
    const char* mode;
    const char* url;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"system", "garbage", nullptr},
      {" none ", "garbage", nullptr},
      {"custom", " socks5h://127.0.0.1:1080 ", nullptr},
      {"custom", "http://user:pw@proxy.example:3128", nullptr},
      {"custom", "  ", "选了自定义代理，但地址是空的。"},
      {"custom", "HTTP://proxy.example",
       "代理地址要以 http:// / https:// / socks5:// / socks5h:// 开头（当前填的是「HTTP://"
       "proxy.example」）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Settings next;
    next.proxy_mode = c.mode;
    next.proxy_url = c.url;
    const auto result = validate_settings(next, Settings{});
    if (c.message == nullptr) {
      EXPECT_TRUE(result.ok()) << result.error();
      // What the check accepts, the client built at start-up accepts too.
      EXPECT_TRUE(core::HttpClient::build(*core::parse_proxy_setting(c.mode, c.url)).ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.message);
    }
  }
  // The prefix is right but the client cannot read the address: refused now, not at the next
  // start, where it would keep the program from starting.
  for (const char* url : {"http://proxy.example:99999", "http://", "socks5://[::1"}) {
    SCOPED_TRACE(url);
    Settings next;
    next.proxy_mode = "custom";
    next.proxy_url = url;
    const auto result = validate_settings(next, Settings{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("代理地址不可用：", 0), 0u) << result.error();
  }
}

TEST(ValidateSettings, OnlyChangedEndpointsAreChecked) {
  Settings current;
  current.custom_base_url = "http://example.com";  // would fail today
  current.provider_base_urls = {{"deepseek", "http://old.example"}};

  Settings next;
  next.custom_base_url = "  http://example.com\t";
  next.provider_base_urls = {{"deepseek", " http://old.example "}};
  EXPECT_TRUE(validate_settings(next, current).ok());

  next.custom_base_url = "http://example.com/v1";
  const auto custom = validate_settings(next, current);
  ASSERT_FALSE(custom.ok());
  EXPECT_NE(custom.error().find("自定义端点 的地址必须以 https://"), std::string::npos);
}

TEST(ValidateSettings, ProviderEndpointsInKeyOrderWithLocalProvidersOnPlainHttp) {
  Settings next;
  next.provider_base_urls = {{"ollama", "http://192.168.1.5:11434/v1"},
                             {"lmstudio", "http://gpu-box:1234/v1"},
                             {"openai", "   "},
                             {"unknown-provider", "https://proxy.example/v1"}};
  EXPECT_TRUE(validate_settings(next, Settings{}).ok());

  next.provider_base_urls["zhipu"] = "not a url";
  next.provider_base_urls["deepseek"] = "http://api.deepseek.example";
  const auto first = validate_settings(next, Settings{});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(),
            "deepseek 的地址必须以 https:// 开头（本机 localhost / 127.0.0.1 除外），否则 API Key "
            "会以明文发出（当前填的是「http://api.deepseek.example」）。");
}

TEST(ValidateSettings, StepsRunInOrder) {
  // A bad style is reported before a bad proxy, a bad proxy before a bad endpoint.
  Settings next;
  next.custom_styles = {style("standard", "S")};
  next.proxy_mode = "custom";
  next.custom_base_url = "nope";
  auto r = validate_settings(next, Settings{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("预设「S」", 0), 0u);

  next.custom_styles.clear();
  r = validate_settings(next, Settings{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "选了自定义代理，但地址是空的。");

  next.proxy_mode = "system";
  r = validate_settings(next, Settings{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "自定义端点 的地址不是有效的 URL（当前填的是「nope」）。");
}

}  // namespace
}  // namespace kivo::desktop
