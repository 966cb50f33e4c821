#pragma once
// The desktop's secret store (the keychain) and the API keys kept in it: one
// item per provider, service "app.kivo.desktop", account the provider id.
// A missing item is never an error; every other failure is
// CredentialStoreUnavailable with the store's own description. Nothing is
// cached: every call asks the store again.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/identity.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

inline constexpr std::string_view kKeychainService = kivo::kIdentifier;

// The handle of one (service, account) item, which may or may not exist yet.
// Errors are the store's descriptions of the failure.
class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // The stored bytes; none when no item exists.
  virtual Result<std::optional<std::string>, std::string> get_secret() = 0;
  // Creates the item or replaces the secret of the existing one.
  virtual Result<void, std::string> set_secret(std::string_view secret) = 0;
  // Deletes the item; true when one existed, false when there was none.
  virtual Result<bool, std::string> delete_secret() = 0;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // A handle in the store's default collection; the error is the store's
  // description of why it cannot make one.
  virtual Result<std::unique_ptr<SecretEntry>, std::string> entry(std::string_view service,
                                                                  std::string_view account) = 0;
};

// The item of the provider (service app.kivo.desktop, account = provider id).
Result<std::unique_ptr<SecretEntry>, PlatformError> keychain_entry(SecretStore& store,
                                                                   std::string_view provider_id);
// The stored key, untrimmed; none when the provider has no item. Stored bytes
// that are not UTF-8 are a failure, not a key.
Result<std::optional<std::string>, PlatformError> read_api_key(SecretStore& store,
                                                               std::string_view provider_id);
// Stores the key exactly as given (an empty text included), replacing any
// earlier key of the provider.
Result<void, PlatformError> store_api_key(SecretStore& store, std::string_view provider_id,
                                          std::string_view key);
// Deletes the provider's key; succeeds when it has none.
Result<void, PlatformError> remove_api_key(SecretStore& store, std::string_view provider_id);

}  // namespace kivo::platform
