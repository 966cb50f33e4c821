/*
 * Exercises the API key functions over an in-memory store whose items and failures the tests set
 * directly. Entries are keyed by a fixed service name plus the provider, and a read gives a result
 * holding an optional: an error, no key, or the key.
 */
#include <gtest/gtest.h>

#include "kivo/platform/secrets.hpp"
#include "kivo/platform/testing/sim_secret_store.hpp"

namespace kivo::platform {
namespace {

using testing::SimSecretStore;

TEST(ApiKeyTest, StoreReadOverwriteRemove) {
  SimSecretStore store;
  EXPECT_EQ(*read_api_key(store, "openai"), std::nullopt);
  // Removing a key that was never stored succeeds.
  EXPECT_TRUE(remove_api_key(store, "openai").ok());

  ASSERT_TRUE(store_api_key(store, "openai", "  sk-1 \n").ok());
  ASSERT_TRUE(store_api_key(store, "openai", " sk-2 ").ok());
  ASSERT_TRUE(store_api_key(store, "deepseek", "").ok());
  // Three stores leave two entries, because the second openai key replaced the first. Keys keep
  // their surrounding blanks, and an empty key is still a stored key, distinct from none.
  EXPECT_EQ(store.items.size(), 2u);
  EXPECT_EQ(store.items.count({"app.kivo.desktop", "openai"}), 1u);
  EXPECT_EQ(*read_api_key(store, "openai"), " sk-2 ");
  EXPECT_EQ(*read_api_key(store, "deepseek"), "");

  ASSERT_TRUE(remove_api_key(store, "openai").ok());
  EXPECT_EQ(*read_api_key(store, "openai"), std::nullopt);
  EXPECT_EQ(*read_api_key(store, "deepseek"), "");
}

TEST(ApiKeyTest, EveryOtherFailureIsCredentialStoreUnavailable) {
  struct Case {
    const char* name;
    void (*arm)(SimSecretStore&);
  };
  const Case cases[] = {
      {"entry", [](SimSecretStore& s) { s.fail_entry = "store is locked"; }},
      {"operation", [](SimSecretStore& s) {
         s.fail_get = s.fail_set = s.fail_delete = "store is locked";
       }},
  };
  for (const auto& c : cases) {
    SimSecretStore store;
    // Placed straight into the map before the failure is armed, so the last check can show that
    // neither the failed store nor the failed remove touched it.
    store.items[{"app.kivo.desktop", "p"}] = "k";
    c.arm(store);
    const auto want = PlatformError::credential_store_unavailable("store is locked");
    auto read = read_api_key(store, "p");
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), want) << c.name;
    auto stored = store_api_key(store, "p", "k2");
    ASSERT_FALSE(stored.ok()) << c.name;
    EXPECT_EQ(stored.error(), want) << c.name;
    auto removed = remove_api_key(store, "p");
    ASSERT_FALSE(removed.ok()) << c.name;
    EXPECT_EQ(platform_error_display(removed.error()), "凭据存储不可用：store is locked") << c.name;
    EXPECT_EQ(store.items.at({"app.kivo.desktop", "p"}), "k") << c.name;
  }
}

TEST(ApiKeyTest, NotUtf8IsAFailureAndNothingIsCached) {
  SimSecretStore store;
  // The byte 0xff never occurs in valid UTF-8, so the store's read succeeds but the key is
  // refused.
  store.items[{"app.kivo.desktop", "p"}] = "\xff\xfe";
  auto read = read_api_key(store, "p");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, PlatformError::Kind::CredentialStoreUnavailable);

  // A failed read leaves nothing behind; the next read asks the store again.
  store.fail_get = "timeout";
  EXPECT_FALSE(read_api_key(store, "p").ok());
  store.fail_get.reset();
  store.items[{"app.kivo.desktop", "p"}] = "fixed";
  EXPECT_EQ(*read_api_key(store, "p"), "fixed");
  // One get each for the bad bytes, the timeout and the good key: a cached result would make this
  // fewer than 3.
  EXPECT_EQ(store.gets, 3);
}

}  // namespace
}  // namespace kivo::platform
