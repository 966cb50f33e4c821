#include "kivo/core/limits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kivo::core {
namespace {

TEST(MonthlyLimitFor, FirstExactMatch) {
  const std::vector<ProviderLimit> limits = {{"openai", 10.0}, {"deepseek", 0.0}, {"openai", 99.0}};
  EXPECT_EQ(monthly_limit_for(limits, "openai"), 10.0);
  EXPECT_EQ(monthly_limit_for(limits, "deepseek"), 0.0);
  EXPECT_EQ(monthly_limit_for(limits, "OpenAI"), std::nullopt);
  EXPECT_EQ(monthly_limit_for(limits, " openai"), std::nullopt);
  EXPECT_EQ(monthly_limit_for({}, "openai"), std::nullopt);
}

TEST(CheckMonthlyLimit, ReachesAtTheLimitAndPicksTheFirstFreeFallback) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<LimitCandidate> candidates;
    std::string provider;
    bool failover;
    std::optional<std::string> hit_fallback;  // meaningful only when hit
    bool hit;
  };
  const std::vector<Case> cases = {
      {"at limit with failover",
       {{"openai", 10.0, 10.0}, {"deepseek", std::nullopt, 3.0}},
       "openai",
       true,
       "deepseek",
       true},
      {"at limit without failover",
       {{"openai", 10.0, 10.0}, {"deepseek", std::nullopt, 3.0}},
       "openai",
       false,
       std::nullopt,
       true},
      {"just below", {{"openai", 10.0, 9.999}}, "openai", true, std::nullopt, false},
      {"above the limit",
       {{"openai", 10.0, 12.5}, {"gemini", 5.0, 1.0}},
       "openai",
       true,
       "gemini",
       true},
      {"zero limit is reached at once",
       {{"openai", 0.0, 0.0}, {"gemini", 5.0, 1.0}},
       "openai",
       true,
       "gemini",
       true},
      {"everyone else at limit",
       {{"anthropic", 1.0, 1.0}, {"openai", 10.0, 10.0}, {"gemini", 0.0, 0.0}},
       "openai",
       true,
       std::nullopt,
       true},
      {"fallback in list order, skipping exhausted ones",
       {{"anthropic", 1.0, 2.0},
        {"gemini", 5.0, 4.0},
        {"openai", 10.0, 10.0},
        {"deepseek", std::nullopt, 0.0}},
       "openai",
       true,
       "gemini",
       true},
      {"provider not listed", {{"deepseek", 1.0, 5.0}}, "openai", true, std::nullopt, false},
      {"provider without limit",
       {{"openai", std::nullopt, 1e9}},
       "openai",
       true,
       std::nullopt,
       false},
      {"first entry of the provider decides",
       {{"openai", std::nullopt, 50.0}, {"openai", 1.0, 50.0}},
       "openai",
       true,
       std::nullopt,
       false},
      {"NaN spending never reaches", {{"openai", 10.0, kNaN}}, "openai", true, std::nullopt, false},
      {"NaN limit never reaches", {{"openai", kNaN, 10.0}}, "openai", true, std::nullopt, false},
      {"candidate with unknown spending is no fallback",
       {{"openai", 1.0, 1.0}, {"gemini", 5.0, kNaN}, {"qwen", 5.0, 0.0}},
       "openai",
       true,
       "qwen",
       true},
      {"duplicate of the provider is never its own fallback",
       {{"openai", 1.0, 1.0}, {"openai", std::nullopt, 0.0}},
       "openai",
       true,
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hit = check_monthly_limit(c.candidates, c.provider, c.failover);
    ASSERT_EQ(hit.has_value(), c.hit);
    if (!hit) continue;
    EXPECT_EQ(hit->fallback_provider, c.hit_fallback);
    EXPECT_EQ(hit->provider_id, c.provider);
  }
}

TEST(SpendingLimitNotice, TwoDecimalsAndEitherEnding) {
  const std::vector<LimitCandidate> candidates = {{"openai", 10.0, 10.0},
                                                  {"deepseek", std::nullopt, 0.0}};
  const auto with = check_monthly_limit(candidates, "openai", true);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->spent_usd, 10.0);
  EXPECT_EQ(with->limit_usd, 10.0);
  EXPECT_EQ(spending_limit_notice(*with),
            "openai 本月已花 $10.00（上限 $10.00），本次已改用 deepseek");

  const auto without = check_monthly_limit(candidates, "openai", false);
  ASSERT_TRUE(without);
  EXPECT_EQ(spending_limit_notice(*without),
            "openai 本月已花 $10.00（上限 $10.00），本次仍按原供应商发出");

  // The caller may name the provider it actually switched to, or none.
  EXPECT_EQ(spending_limit_notice(*without, std::string_view("gemini")),
            "openai 本月已花 $10.00（上限 $10.00），本次已改用 gemini");
  EXPECT_EQ(spending_limit_notice(*with, std::nullopt),
            "openai 本月已花 $10.00（上限 $10.00），本次仍按原供应商发出");
  EXPECT_EQ(spending_limit_notice(*with, with->fallback_provider), spending_limit_notice(*with));

  const LimitHit odd{std::nullopt, "gemini", 1234.567, 0.004};
  EXPECT_EQ(spending_limit_notice(odd),
            "gemini 本月已花 $1234.57（上限 $0.00），本次仍按原供应商发出");
  // The largest amounts are written out in full, not cut or switched to exponents.
  const LimitHit huge{std::nullopt, "openai", 1e20, 5.0};
  EXPECT_EQ(spending_limit_notice(huge),
            "openai 本月已花 $100000000000000000000.00（上限 $5.00），本次仍按原供应商发出");
}

TEST(PushUniqueModelRef, KeepsFirstAppearanceOrder) {
  const ModelRef main{"openai", "gpt-4o-mini"};
  const ModelRef other{"deepseek", "deepseek-chat"};
  std::vector<ModelRef> list;
  push_unique_model_ref(main, list);  // the scene pair, equal to the main pair
  push_unique_model_ref(main, list);
  push_unique_model_ref(std::nullopt, list);
  for (const auto& fallback : {main, other}) push_unique_model_ref(fallback, list);
  EXPECT_EQ(list, (std::vector<ModelRef>{main, other}));

  // Pairs are compared exactly: case and blanks make a different pair.
  push_unique_model_ref(ModelRef{"openai", "GPT-4o-mini"}, list);
  push_unique_model_ref(ModelRef{"openai ", "gpt-4o-mini"}, list);
  push_unique_model_ref(ModelRef{"deepseek", "gpt-4o-mini"}, list);
  EXPECT_EQ(list.size(), 5u);
}

TEST(ParseProxySetting, ModesAndUrls) {
  using Kind = ProxyChoice::Kind;
  const std::string schemes = "http:// / https:// / socks5:// / socks5h://";
  struct Case {
    std::string mode, url;
    std::optional<ProxyChoice> choice;  // none: refused with `message`
    std::string message;
  };
  const std::vector<Case> cases = {
      {"system", "http://ignored", ProxyChoice::system(), ""},
      {"", "", ProxyChoice::system(), ""},
      {"None", "", ProxyChoice::system(), ""},
      {"NONE", "", ProxyChoice::system(), ""},
      {"Custom", "http://h:1", ProxyChoice::system(), ""},
      {"none", "garbage", ProxyChoice::no_proxy(), ""},
      {" none\t", "", ProxyChoice::no_proxy(), ""},
      {" custom ", " http://127.0.0.1:7890 ", ProxyChoice::custom("http://127.0.0.1:7890"), ""},
      {"custom", "https://proxy.example:443", ProxyChoice::custom("https://proxy.example:443"), ""},
      {"custom", "socks5://127.0.0.1:1080", ProxyChoice::custom("socks5://127.0.0.1:1080"), ""},
      {"custom", "\u3000socks5h://h:1080\n", ProxyChoice::custom("socks5h://h:1080"), ""},
      {"custom", "http://user:secret@h:8080", ProxyChoice::custom("http://user:secret@h:8080"), ""},
      {"custom", "", std::nullopt, "选了自定义代理，但地址是空的。"},
      {"custom", " \t ", std::nullopt, "选了自定义代理，但地址是空的。"},
      {"custom", "HTTP://h:1", std::nullopt,
       "代理地址要以 " + schemes + " 开头（当前填的是「HTTP://h:1」）。"},
      {"custom", " 127.0.0.1:7890 ", std::nullopt,
       "代理地址要以 " + schemes + " 开头（当前填的是「127.0.0.1:7890」）。"},
      {"custom", "socks4://h:1", std::nullopt,
       "代理地址要以 " + schemes + " 开头（当前填的是「socks4://h:1」）。"},
      // A refused URL is echoed back with its password masked.
      {"custom", "HTTPS://bob:hunter2@proxy:3128", std::nullopt,
       "代理地址要以 " + schemes + " 开头（当前填的是「HTTPS://bob:***@proxy:3128」）。"},
      {"custom", "bob:hunter2@proxy:3128", std::nullopt,
       "代理地址要以 " + schemes + " 开头（当前填的是「bob:***@proxy:3128」）。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode [" + c.mode + "] url [" + c.url + "]");
    const auto got = parse_proxy_setting(c.mode, c.url);
    if (c.choice) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, *c.choice);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.message);
    }
  }
  EXPECT_EQ(parse_proxy_setting("none", "").value().kind, Kind::NoProxy);
}

TEST(MaskProxyCredentials, HidesOnlyThePassword) {
  struct Case {
    std::string url, masked;
  };
  const std::vector<Case> cases = {
      {"http://user:pass@host:8080", "http://user:***@host:8080"},
      {"socks5h://u:p%40ss@127.0.0.1:1080/", "socks5h://u:***@127.0.0.1:1080/"},
      {"http://user@host:8080", "http://user@host:8080"},
      {"http://user:@host", "http://user:@host"},
      {"http://host:8080", "http://host:8080"},
      {"http://host:8080/path", "http://host:8080/path"},
      {"", ""},
      {"u:secret@h", "u:***@h"},
      // Unescaped "@", "/" or "#" inside the password must not leak any of it.
      {"http://u:pa@ss@h:1", "http://u:***@h:1"},
      {"http://u:pa/ss@h:1", "http://u:***@h:1"},
      {"http://u:pa#ss@h:1", "http://u:***@h:1"},
      {"http://u:密码@h", "http://u:***@h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_proxy_credentials(c.url), c.masked);
  }
  // What diagnostics print of an accepted setting never holds the password.
  const auto choice = parse_proxy_setting("custom", "socks5://me:topsecret@10.0.0.1:1080");
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->url, "socks5://me:topsecret@10.0.0.1:1080");  // the client still needs it
  EXPECT_EQ(proxy_choice_display(*choice), "socks5://me:***@10.0.0.1:1080");
  EXPECT_EQ(proxy_choice_display(ProxyChoice::system()), "system");
  EXPECT_EQ(proxy_choice_display(ProxyChoice::no_proxy()), "none");
}

}  // namespace
}  // namespace kivo::core
