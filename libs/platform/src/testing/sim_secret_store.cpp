/*
 * Keeps secrets in memory, in a map keyed by service and account. An entry holds its key and a
 * reference to the store, and its calls act on the store's map, so entries with equal keys share
 * one secret and the store must outlive them.
 */
#include "kivo/platform/testing/sim_secret_store.hpp"

namespace kivo::platform::testing {

namespace {
class SimSecretEntry final : public SecretEntry {
 public:
  SimSecretEntry(SimSecretStore& store, std::pair<std::string, std::string> key)
      : store_(store), key_(std::move(key)) {}

  Result<std::optional<std::string>, std::string> get_secret() override {
    // Counted before the failure check, here and in the other two calls, so failed tries count
    // too.
    ++store_.gets;
    if (store_.fail_get) return unexpected(*store_.fail_get);
    auto it = store_.items.find(key_);
    // No stored secret is a success with an empty optional, not an error.
    if (it == store_.items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void, std::string> set_secret(std::string_view secret) override {
    ++store_.sets;
    if (store_.fail_set) return unexpected(*store_.fail_set);
    store_.items[key_] = std::string(secret);
    return {};
  }
  Result<bool, std::string> delete_secret() override {
    ++store_.deletes;
    if (store_.fail_delete) return unexpected(*store_.fail_delete);
    return store_.items.erase(key_) > 0;
  }

 private:
  SimSecretStore& store_;
  std::pair<std::string, std::string> key_;
};
}  // namespace

Result<std::unique_ptr<SecretEntry>, std::string> SimSecretStore::entry(std::string_view service,
                                                                        std::string_view account) {
  // Asking for an entry adds nothing to the map, so it also succeeds for an account without a
  // secret.
  if (fail_entry) return unexpected(*fail_entry);
  return std::unique_ptr<SecretEntry>(
      std::make_unique<SimSecretEntry>(*this, std::make_pair(std::string(service), std::string(account))));
}

}  // namespace kivo::platform::testing
