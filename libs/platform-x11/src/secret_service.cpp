/*
 * Keeps API keys as Secret Service items through libsecret's blocking calls. The free functions at
 * the end hand the one process-wide store to the overloads that take a store; that store checks
 * the service and account names and makes an entry, and the entry does the reading, storing and
 * deleting. Each operation builds its attribute table afresh and uses the same schema, so all of
 * them look for the same items. Storing has a second step, which deletes matching items written
 * under other schema names. Errors from libsecret leave the entry as plain message strings.
 */
#include "kivo/platform/secret_service.hpp"

#include <libsecret/secret.h>

#include "kivo/core/text.hpp"

namespace kivo::platform {

namespace {

// Items written by earlier versions carry this name; it must not change with the identity.
const std::string kSchemaName = std::string(kIdentifier) + ".ApiKey";

const SecretSchema* api_key_schema() {
  // Built on the first call and, being a function-local static, only once even when threads race.
  // The zeroed start matters: the first attribute without a name ends the list, here the third.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    // Borrowed pointer: kSchemaName must stay unchanged for as long as the schema is used.
    s.name = kSchemaName.c_str();
    // Items match by service and account alone, so keys stored by other
    // clients under our service are found, replaced and removed too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Takes over a GError and gives its message.
std::string take_message(GError* error) {
  // A call can report failure without setting an error, as set_secret allows for, so null gets a
  // general message.
  std::string message = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return message;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

class SecretServiceEntry final : public SecretEntry {
 public:
  SecretServiceEntry(std::string_view service, std::string_view account)
      : service_(service), account_(account) {}

  // Three outcomes: an error, an empty optional when no item matches, or the value. An item of
  // zero length gives an empty string, not an absent one.
  Result<std::optional<std::string>, std::string> get_secret() override {
    auto attributes = make_attributes();
    GError* error = nullptr;
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_password_lookupv_binary_sync(
        api_key_schema(), attributes.get(), nullptr, &error));
    if (error) return unexpected(take_message(error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(data ? data : "", data ? length : 0));
  }

  Result<void, std::string> set_secret(std::string_view secret) override {
    auto attributes = make_attributes();
    // The length is passed because a string_view need not end in NUL.
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = "kivo API key (" + account_ + ")";
    GError* error = nullptr;
    gboolean stored = secret_password_storev_binary_sync(api_key_schema(), attributes.get(),
                                                         SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                         value.get(), nullptr, &error);
    if (error || !stored) return unexpected(take_message(error));
    // Storing replaces only an item of our own schema; one that another client wrote under the
    // same service and account would stay beside it and might be the one read back.
    return remove_other_clients_items();
  }

  // False means that nothing was removed, which is not an error.
  Result<bool, std::string> delete_secret() override {
    auto attributes = make_attributes();
    GError* error = nullptr;
    gboolean removed = secret_password_clearv_sync(api_key_schema(), attributes.get(), nullptr, &error);
    if (error) return unexpected(take_message(error));
    return removed != FALSE;
  }

 private:
  Result<void, std::string> remove_other_clients_items() {
    auto attributes = make_attributes();
    GError* error = nullptr;
    // SECRET_SEARCH_ALL is needed here, since without it the search returns at most one match.
    GList* items = secret_service_search_sync(nullptr, api_key_schema(), attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error) return unexpected(take_message(error));
    std::optional<std::string> failure;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      gchar* schema = secret_item_get_schema_name(item);
      const bool ours = schema != nullptr && std::string_view(schema) == kSchemaName;
      g_free(schema);
      // After the first failure the remaining items are only passed over: the message is kept, and
      // the error pointer, already freed, is not handed to libsecret again.
      if (ours || failure) continue;
      if (!secret_item_delete_sync(item, nullptr, &error)) failure = take_message(error);
    }
    // Frees the list and drops its item references, after a failed deletion too.
    g_list_free_full(items, g_object_unref);
    if (failure) return unexpected(*failure);
    return {};
  }

  // The table has no destroy functions and only borrows its strings, so it must not outlive this
  // entry.
  std::unique_ptr<GHashTable, HashTableUnref> make_attributes() const {
    std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return table;
  }

  std::string service_;
  std::string account_;
};

class SecretServiceStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>, std::string> entry(std::string_view service,
                                                          std::string_view account) override {
    // Attribute values travel as UTF-8 strings without NUL bytes.
    for (auto text : {service, account}) {
      // A NUL would cut the value short at c_str(): "a\0b" would be looked up as "a".
      if (!core::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) {
        return unexpected(std::string("the account name is not valid text"));
      }
    }
    return std::unique_ptr<SecretEntry>(std::make_unique<SecretServiceEntry>(service, account));
  }
};

}  // namespace

SecretStore& secret_service_store() {
  static SecretServiceStore store;
  return store;
}

Result<std::unique_ptr<SecretEntry>, PlatformError> keychain_entry(std::string_view provider_id) {
  // Two arguments select the overload taking a store, so this does not call itself.
  return keychain_entry(secret_service_store(), provider_id);
}

Result<std::optional<std::string>, PlatformError> read_api_key(std::string_view provider_id) {
  return read_api_key(secret_service_store(), provider_id);
}

Result<void, PlatformError> store_api_key(std::string_view provider_id, std::string_view key) {
  return store_api_key(secret_service_store(), provider_id, key);
}

Result<void, PlatformError> remove_api_key(std::string_view provider_id) {
  return remove_api_key(secret_service_store(), provider_id);
}

}  // namespace kivo::platform
