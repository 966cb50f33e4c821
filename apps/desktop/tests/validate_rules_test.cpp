#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo/core/providers.hpp"
#include "kivo/desktop/settings/rules.hpp"

namespace kivo::desktop {
namespace {

const core::BuiltinProvider& provider(std::string_view id) {
  const core::BuiltinProvider* p = core::find_builtin_provider(id);
  if (p == nullptr) throw std::runtime_error("no provider " + std::string(id));
  return *p;
}

TEST(BaseUrlFor, EntryThenKeyPolicy) {
  Settings s;
  s.custom_base_url = "  https://my.example/v1 ";
  s.provider_base_urls = {{"openai", " https://gateway.example/v1 "},
                          {"azure", "https://res.openai.azure.com"},
                          {"deepseek", "  "}};

  // A non-blank entry wins, also over the Azure and custom-endpoint rules.
  EXPECT_EQ(*base_url_for(s, provider("openai")), "https://gateway.example/v1");
  EXPECT_EQ(*base_url_for(s, provider("azure")), "https://res.openai.azure.com");
  s.provider_base_urls["custom"] = "https://override.example";
  EXPECT_EQ(*base_url_for(s, provider("custom")), "https://override.example");
  s.provider_base_urls.erase("custom");
  EXPECT_EQ(*base_url_for(s, provider("custom")), "https://my.example/v1");

  // A blank entry falls back to the policy: the catalogue default for most.
  EXPECT_EQ(*base_url_for(s, provider("deepseek")), std::nullopt);
  EXPECT_EQ(*base_url_for(s, provider("ollama")), std::nullopt);

  s.provider_base_urls.clear();
  const auto azure = base_url_for(s, provider("azure"));
  ASSERT_FALSE(azure.ok());
  EXPECT_EQ(azure.error().kind(), core::CoreErrorKind::MissingAzureEndpoint);
  s.custom_base_url = " \t";
  const auto custom = base_url_for(s, provider("custom"));
  ASSERT_FALSE(custom.ok());
  EXPECT_EQ(custom.error().kind(), core::CoreErrorKind::MissingBaseUrl);
}

TEST(RememberAppTargetLang, ChangesOnlyWhenThePairIsNew) {
  Settings s;
  EXPECT_TRUE(remember_app_target_lang(s, "Mail", "ja"));
  EXPECT_FALSE(remember_app_target_lang(s, "Mail", "ja"));
  EXPECT_TRUE(remember_app_target_lang(s, "Mail", "en"));
  // Exact keys: no trimming, no case folding.
  EXPECT_TRUE(remember_app_target_lang(s, "mail ", "en"));
  EXPECT_TRUE(remember_app_target_lang(s, "Alpha", "de"));
  const std::map<std::string, std::string> want{{"Alpha", "de"}, {"Mail", "en"}, {"mail ", "en"}};
  EXPECT_EQ(s.app_target_langs, want);
}

TEST(AppNameMatches, ContainmentEitherWayIgnoringCase) {
  const std::vector<std::string> list{"1password", " KeePassXC ", "钥匙串"};
  struct Case {
    const char* app;
    bool want;
  };
  for (const Case c : {Case{"1Password 7", true}, Case{"Pass", true}, Case{"keepassxc", true},
                       Case{"  KEEPASS ", true}, Case{"钥匙串访问", true}, Case{"Safari", false},
                       Case{"", false}, Case{" \u3000\t", false}}) {
    EXPECT_EQ(app_name_matches(list, c.app), c.want) << c.app;
  }
  // Full Unicode lower-casing on both sides.
  EXPECT_TRUE(app_name_matches(std::vector<std::string>{"ΣΟΦΙΑ"}, "σοφια"));
}

TEST(AppNameMatches, BlankEntryMatchesNothing) {
  // Only a hand-edited settings.json can hold one; it must not blacklist every application.
  const std::vector<std::string> list{"", "  ", "bitwarden"};
  EXPECT_FALSE(app_name_matches(list, "Terminal"));
  EXPECT_TRUE(app_name_matches(list, "Bitwarden"));
}

}  // namespace
}  // namespace kivo::desktop
