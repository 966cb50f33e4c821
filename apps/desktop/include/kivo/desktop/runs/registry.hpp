#pragma once
// The request registry: every translation and comparison is a request of one window ("panel",
// "compose", "compare") with an id from one process-wide counter and a shared cancel flag. Each
// label keeps only its newest request; registering a newer one cancels the one before it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/transport.hpp"
#include "kivo/desktop/poisonable_mutex.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kRequestsLockPoisoned = "请求登记锁不应中毒";

// Window labels that own requests.
inline constexpr std::string_view kPanelLabel = "panel";
inline constexpr std::string_view kComposeLabel = "compose";
inline constexpr std::string_view kCompareLabel = "compare";

using core::CancelFlag;

// One registered request: the caller's share of its cancel flag (false at first, set at most
// once) and its id (1 for the first registration of the process, then 2, 3...).
struct RequestTicket {
  CancelFlag cancel;
  std::uint64_t request_id = 0;
};

// Callable from any thread. A poisoned lock ends the program ("请求登记锁不应中毒").
class RequestRegistry {
 public:
  RequestRegistry();

  // A new request for the label. The id is taken inside the lock, so the entry a label keeps
  // always holds the highest id given for it: the pages drop events older than the newest id
  // they have seen, and a lower id left live would have its events dropped. The label's
  // previous request, if any, gets its flag set.
  RequestTicket register_request(std::string_view label);

  // Sets the flag of the label's current request; the entry keeps its id and flag. A label
  // never registered is left alone.
  void cancel_request(std::string_view label);

  // The label's current entry (a copy sharing its flag); none before its first registration.
  std::optional<RequestTicket> current(std::string_view label);

 private:
  struct Entries {
    std::map<std::string, RequestTicket, std::less<>> by_label;
    std::uint64_t last_id = 0;
  };
  PoisonableMutex<Entries> entries_;
};

}  // namespace kivo::desktop
