// Provider, key and style commands over the simulated keyring, and the model list fetched from
// the fake provider on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "kivo/core/providers.hpp"
#include "kivo/desktop/commands/provider_commands.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/platform/testing/sim_secret_store.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using platform::testing::SimSecretStore;

// Calls the key, catalogue and model-list commands directly, on a simulated keyring and settings
// kept in a temporary folder. ids_of flattens a successful reply's JSON array into ids followed by
// a space, so one string comparison covers both membership and order. The key tests follow a key
// from saving through status and the ready list to deletion. The ListModels fixture adds an HTTP
// client and a loopback server: a test first points a provider's base URL at the server, may
// script replies, then lists the models and looks at what was sent.
std::string ids_of(const Reply& reply) {
  std::string ids;
  const auto list = nlohmann::json::parse(*reply);
  for (const auto& row : list) ids += row.at("id").get<std::string>() + " ";
  return ids;
}

TEST(KeyCommands, KeysAreTrimmedAndBlankKeysCountAsNone) {
  SimSecretStore secrets;
  EXPECT_EQ(*configured_providers(secrets), *configured_providers(secrets));
  EXPECT_EQ(ids_of(configured_providers(secrets)), "ollama lmstudio ");

  // Ids are matched with their case, so "OpenAI" is unknown although "openai" is in the catalogue.
  EXPECT_EQ(save_api_key(secrets, "OpenAI", "sk").error(), "未知供应商：OpenAI");
  // Saving only spaces succeeds, yet the status stays false and openai does not join the ready
  // list. The local providers are listed without a key.
  ASSERT_TRUE(save_api_key(secrets, "openai", "   ").ok());
  EXPECT_EQ(*key_status(secrets, "openai"), "false");
  EXPECT_EQ(ids_of(configured_providers(secrets)), "ollama lmstudio ");

  ASSERT_TRUE(save_api_key(secrets, "deepseek", "  sk-1 \n").ok());
  // The item is filed under the pair of service name and provider id, and the spaces and line feed
  // around "sk-1" are gone before it is stored.
  EXPECT_EQ((secrets.items[{"app.kivo.desktop", "deepseek"}]), "sk-1");
  EXPECT_EQ(*key_status(secrets, "deepseek"), "true");
  EXPECT_EQ(ids_of(configured_providers(secrets)), "deepseek ollama lmstudio ");

  EXPECT_EQ(*delete_api_key(secrets, "deepseek"), "null");
  EXPECT_EQ(*delete_api_key(secrets, "deepseek"), "null");   // no item: still fine
  EXPECT_EQ(*delete_api_key(secrets, "not-a-row"), "null");  // no catalogue check
  EXPECT_EQ(*key_status(secrets, "deepseek"), "false");
}

TEST(KeyCommands, KeyringFailuresAreReportedExceptInTheReadyList) {
  SimSecretStore secrets;
  secrets.items[{"app.kivo.desktop", "openai"}] = "sk";
  secrets.fail_get = "locked";
  EXPECT_EQ(key_status(secrets, "openai").error(), "凭据存储不可用：locked");
  // The openai key is still in the keyring, but it can't be read, so the list leaves that provider
  // out and still succeeds. key_status reports the same failure as an error.
  EXPECT_EQ(ids_of(configured_providers(secrets)), "ollama lmstudio ");
  secrets.fail_set = "read-only";
  EXPECT_EQ(save_api_key(secrets, "openai", "x").error(), "凭据存储不可用：read-only");
  secrets.fail_delete = "gone";
  EXPECT_EQ(delete_api_key(secrets, "openai").error(), "凭据存储不可用：gone");
}

TEST(ProviderCommands, CatalogueAndStyles) {
  const std::string catalogue = *provider_catalog();
  EXPECT_EQ(nlohmann::json::parse(catalogue).size(), 12u);
  EXPECT_TRUE(catalogue.starts_with(R"([{"id":"openai",)"));
  EXPECT_TRUE(catalogue.ends_with(R"(,"defaultModel":"","suggestedModels":[],"keysUrl":"",)"
                                  R"("requiresKey":true,"requiresBaseUrl":true,"local":false}])"))
      << catalogue;

  test_files::TempDir dir;
  SettingsState settings(dir.path());
  {
    // The guard lives only to the end of this block, so the lock is released before style_catalog
    // gets the same settings.
    auto s = settings.settings.lock();
    CustomStyle mine;
    mine.id = "mine";
    mine.label = "Mine";
    mine.instruction = "Do {text}";
    CustomStyle broken;
    broken.label = "broken";  // no id: left out
    s->custom_styles = {mine, broken};
  }
  const std::string styles = *style_catalog(settings);
  // Two custom styles go in and only the one with an id comes out, as the last row. The other
  // seven rows are built in.
  EXPECT_EQ(nlohmann::json::parse(styles).size(), 8u);
  EXPECT_TRUE(styles.starts_with(R"([{"id":"standard","label":")"));
  EXPECT_TRUE(styles.ends_with(R"(,{"id":"mine","label":"Mine","custom":true}])")) << styles;
}

class ListModels : public ::testing::Test {
 protected:
  // dir_ is declared before settings_, so the folder exists when its path is used here. The client
  // takes no proxy, which keeps loopback requests from being sent through one.
  ListModels() : settings_(dir_.path()) {
    client_ = *core::HttpClient::build(core::ProxyChoice::no_proxy());
  }
  Reply list(std::string_view id, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return list_models(settings_, secrets_, *client_, id, timeout);
  }
  void point(std::string id, std::string path) {
    settings_.settings.lock()->provider_base_urls[std::move(id)] = server_.url(path);
  }

  test_files::TempDir dir_;
  SettingsState settings_;
  SimSecretStore secrets_;
  std::shared_ptr<core::HttpClient> client_;
  fake::FakeProvider server_;
};

TEST_F(ListModels, SortedWithoutRepeatsAndWithTheKey) {
  secrets_.items[{"app.kivo.desktop", "openai"}] = "sk-test";
  point("openai", "/v1");
  server_.set_models({"b", "a", "b"});
  // The server offers b, a, b; the reply is sorted and holds "b" once.
  EXPECT_EQ(*list("openai"), R"(["a","b"])");
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.path, "/v1/models");
  EXPECT_EQ(sent.header("authorization").value_or(""), "Bearer sk-test");
}

TEST_F(ListModels, LocalProviderSendsNoKey) {
  // No key is stored in this test and the request still goes out, whereas openai without a key is
  // refused.
  point("ollama", "/v1");
  EXPECT_EQ(*list("ollama"), R"(["fake-model","fake-model-mini"])");
  EXPECT_FALSE(server_.requests().back().header("authorization").has_value());
}

TEST_F(ListModels, FailuresSendNothingOrSayWhy) {
  EXPECT_EQ(list("nope").error(), "未知供应商");
  point("openai", "/v1");
  EXPECT_FALSE(list("openai").ok());  // no key: refused before sending
  EXPECT_FALSE(list("custom").ok());  // no endpoint
  // This count has to be read before the replies below are queued and used, since those calls do
  // reach the server.
  EXPECT_EQ(server_.request_count(), 0u);

  secrets_.items[{"app.kivo.desktop", "openai"}] = "sk";
  server_.push(fake::body_reply(500, R"({"error":{"message":"boom"}})"));
  EXPECT_FALSE(list("openai").ok());
  server_.push(fake::body_reply(200, "<html>"));
  EXPECT_FALSE(list("openai").ok());
  fake::Reply silent;
  // The headers are held back for 2000 ms against a timeout of 200 ms, so the call has to give up
  // by itself.
  silent.before_headers = std::chrono::milliseconds(2000);
  server_.push(silent);
  EXPECT_FALSE(list("openai", std::chrono::milliseconds(200)).ok());

  secrets_.fail_get = "locked";
  EXPECT_EQ(list("openai").error(), "凭据存储不可用：locked");
}

}  // namespace
}  // namespace kivo::desktop
