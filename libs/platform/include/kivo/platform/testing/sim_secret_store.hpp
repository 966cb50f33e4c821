#pragma once
// A secret store in memory with injectable failures. Every operation is
// counted, so a test can see that nothing was answered from a cache.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "kivo/platform/secrets.hpp"

namespace kivo::platform::testing {

class SimSecretStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>, std::string> entry(std::string_view service,
                                                          std::string_view account) override;

  // Items by (service, account).
  std::map<std::pair<std::string, std::string>, std::string> items;
  // When set, the operation fails with this description.
  std::optional<std::string> fail_entry;
  std::optional<std::string> fail_get;
  std::optional<std::string> fail_set;
  std::optional<std::string> fail_delete;
  int gets = 0;
  int sets = 0;
  int deletes = 0;
};

}  // namespace kivo::platform::testing
