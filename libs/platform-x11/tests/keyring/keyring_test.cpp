// Runs against a real Secret Service: tests/with-keyring.sh gives this binary
// a private session bus with an unlocked keyring daemon. The Unavailable test
// runs without any bus instead.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "keyring_lookup.hpp"
#include "kivo/platform/secret_service.hpp"

namespace kivo::platform {
namespace {

// How many items hold a key for the account, whichever client wrote them.
unsigned count_items(const char* service, const char* account) {
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return 0;
  }
  const unsigned n = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return n;
}

// Writes an item under our two attributes the way another client would, with its own schema.
void store_as_other_client(const char* account, const char* secret) {
  const SecretSchema other = other_client_schema("other.client");
  SecretValue* value = secret_value_new(secret, -1, "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(&other, SECRET_COLLECTION_DEFAULT, "other", value,
                                                            nullptr, &error, "service", "app.kivo.desktop",
                                                            "account", account, nullptr);
  secret_value_unref(value);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  EXPECT_TRUE(stored);
}

TEST(SecretServiceKeyringTest, StoreReadOverwriteRemove) {
  const std::string provider = "openai";

  auto missing = read_api_key(provider);
  ASSERT_TRUE(missing.ok()) << platform_error_display(missing.error());
  EXPECT_EQ(*missing, std::nullopt);
  auto remove_missing = remove_api_key(provider);
  EXPECT_TRUE(remove_missing.ok());

  ASSERT_TRUE(store_api_key(provider, "  sk-first 密钥 ").ok());
  EXPECT_EQ(*read_api_key(provider), "  sk-first 密钥 ");
  EXPECT_EQ(lookup_by_attributes("app.kivo.desktop", "openai"), "  sk-first 密钥 ");

  ASSERT_TRUE(store_api_key(provider, "sk-second").ok());
  EXPECT_EQ(*read_api_key(provider), "sk-second");

  // One item per provider: after the overwrite exactly one item matches.
  EXPECT_EQ(count_items("app.kivo.desktop", "openai"), 1u);

  // Another provider's key is its own item.
  ASSERT_TRUE(store_api_key("custom-1", "").ok());
  EXPECT_EQ(*read_api_key("custom-1"), "");
  EXPECT_EQ(*read_api_key(provider), "sk-second");

  ASSERT_TRUE(remove_api_key(provider).ok());
  EXPECT_EQ(*read_api_key(provider), std::nullopt);
  EXPECT_EQ(lookup_by_attributes("app.kivo.desktop", "openai"), std::nullopt);
  EXPECT_EQ(*read_api_key("custom-1"), "");
  ASSERT_TRUE(remove_api_key("custom-1").ok());
}

TEST(SecretServiceKeyringTest, StoringReplacesTheItemAnotherClientWrote) {
  store_as_other_client("shared", "sk-old");
  ASSERT_EQ(*read_api_key("shared"), "sk-old");

  ASSERT_TRUE(store_api_key("shared", "sk-new").ok());
  EXPECT_EQ(*read_api_key("shared"), "sk-new");
  EXPECT_EQ(lookup_by_attributes("app.kivo.desktop", "shared"), "sk-new");
  EXPECT_EQ(count_items("app.kivo.desktop", "shared"), 1u);

  // Two items left by other clients go the same way, and removing finds ours.
  store_as_other_client("shared", "sk-a");
  store_as_other_client("shared", "sk-b");
  ASSERT_TRUE(store_api_key("shared", "sk-third").ok());
  EXPECT_EQ(*read_api_key("shared"), "sk-third");
  EXPECT_EQ(count_items("app.kivo.desktop", "shared"), 1u);
  ASSERT_TRUE(remove_api_key("shared").ok());
  EXPECT_EQ(count_items("app.kivo.desktop", "shared"), 0u);
}

TEST(SecretServiceKeyringTest, NotUtf8StoredDataIsAFailure) {
  // Another client stored raw bytes under our attributes.
  const SecretSchema any = other_client_schema("other.client");
  SecretValue* value = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&any, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                                                &error, "service", "app.kivo.desktop", "account",
                                                "raw-provider", nullptr));
  secret_value_unref(value);

  auto read = read_api_key("raw-provider");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, PlatformError::Kind::CredentialStoreUnavailable);
  ASSERT_TRUE(remove_api_key("raw-provider").ok());
  EXPECT_EQ(*read_api_key("raw-provider"), std::nullopt);
}

TEST(SecretServiceKeyringTest, InvalidProviderIdIsRefusedBeforeTheStore) {
  auto stored = store_api_key(std::string("bad\xff", 4), "k");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().kind, PlatformError::Kind::CredentialStoreUnavailable);
}

// Run with no reachable session bus: every operation reports the store as
// unavailable, with the client's description, and nothing falls back to a file.
TEST(SecretServiceUnavailableTest, EveryOperationFails) {
  auto read = read_api_key("openai");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, PlatformError::Kind::CredentialStoreUnavailable);
  EXPECT_FALSE(read.error().text.empty());
  EXPECT_EQ(platform_error_display(read.error()).rfind("凭据存储不可用：", 0), 0u);

  auto stored = store_api_key("openai", "sk");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().kind, PlatformError::Kind::CredentialStoreUnavailable);
  auto removed = remove_api_key("openai");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind, PlatformError::Kind::CredentialStoreUnavailable);
}

}  // namespace
}  // namespace kivo::platform
