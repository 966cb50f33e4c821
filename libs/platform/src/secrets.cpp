/*
 * Reads, stores and removes a provider's API key through a SecretStore. Each of the three
 * operations gets the provider's entry from keychain_entry, then makes one call on it. A string
 * error from the store comes back as a credential_store_unavailable PlatformError, and no state is
 * kept here between calls.
 */
#include "kivo/platform/secrets.hpp"

#include "kivo/core/text.hpp"

namespace kivo::platform {

namespace {
PlatformError unavailable(std::string_view description) {
  return PlatformError::credential_store_unavailable(description);
}
}  // namespace

Result<std::unique_ptr<SecretEntry>, PlatformError> keychain_entry(SecretStore& store,
                                                                   std::string_view provider_id) {
  auto entry = store.entry(kKeychainService, provider_id);
  if (!entry) return unexpected(unavailable(entry.error()));
  // A store can succeed and still hand over a null pointer; making that an error here lets the
  // operations below dereference the entry without a check.
  if (!*entry) return unexpected(unavailable("no entry"));
  return std::move(*entry);
}

Result<std::optional<std::string>, PlatformError> read_api_key(SecretStore& store,
                                                               std::string_view provider_id) {
  auto entry = keychain_entry(store, provider_id);
  if (!entry) return unexpected(std::move(entry).error());
  auto secret = (*entry)->get_secret();
  if (!secret) return unexpected(unavailable(secret.error()));
  // An absent key is no error and passes on as an empty optional; a present one must be valid
  // UTF-8 before it is returned as text.
  if (*secret && !core::is_valid_utf8(**secret)) {
    return unexpected(unavailable("stored key is not valid UTF-8 text"));
  }
  return std::move(*secret);
}

Result<void, PlatformError> store_api_key(SecretStore& store, std::string_view provider_id,
                                          std::string_view key) {
  auto entry = keychain_entry(store, provider_id);
  if (!entry) return unexpected(std::move(entry).error());
  auto stored = (*entry)->set_secret(key);
  if (!stored) return unexpected(unavailable(stored.error()));
  return {};
}

Result<void, PlatformError> remove_api_key(SecretStore& store, std::string_view provider_id) {
  auto entry = keychain_entry(store, provider_id);
  if (!entry) return unexpected(std::move(entry).error());
  // The bool of a successful delete is dropped, so a delete that reports false still counts as
  // success.
  auto removed = (*entry)->delete_secret();
  if (!removed) return unexpected(unavailable(removed.error()));
  return {};
}

}  // namespace kivo::platform
