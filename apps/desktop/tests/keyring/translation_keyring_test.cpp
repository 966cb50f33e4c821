// A translation run that reads its provider's key from the session's real Secret Service
// (run through the keyring wrapper, which starts an unlocked keyring on a private bus).

#include <gtest/gtest.h>

#include "kivo/platform/secret_service.hpp"
#include "translation_test_support.hpp"

namespace kivo::desktop {
namespace {

using namespace run_testing;

TEST(TranslationKeyring, TheRunSendsTheKeyStoredInTheSecretService) {
  RunFixture f;
  ASSERT_TRUE(platform::store_api_key("openai", "sk-from-the-keyring").ok());
  testing::TestApp& app = f.app;
  auto desktop = std::make_shared<DesktopServices>(
      DesktopServices{app.desktop, app.desktop.pasteboard, app.desktop, app.desktop.clock,
                      platform::secret_service_store(), app.processes, app.region_tool, app.recognizer});
  auto managed = std::make_shared<ManagedStates>();
  managed->manage(app.state);
  AppHandle handle(managed, app.shell, desktop, app.pool);

  f.server.push(stream({"钥匙串里的钥匙"}));
  auto ticket = app.state->requests.register_request("panel");
  translation_task(TranslationTask{handle, new_translation_job("Read the key from the keyring, please.",
                                                               TranslationMode::Selection),
                                   std::nullopt, ticket.cancel, ticket.request_id},
                   RunFixture::limits());

  ASSERT_EQ(f.names().back(), "translate://done");
  auto sent = f.chat_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-from-the-keyring");
  EXPECT_TRUE(platform::remove_api_key("openai").ok());
}

}  // namespace
}  // namespace kivo::desktop
