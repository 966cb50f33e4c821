// The request registry: ids, cancel flags and the newest request of each window.

#include "kivo/desktop/runs/registry.hpp"

#include <utility>

namespace kivo::desktop {

RequestRegistry::RequestRegistry() : entries_(std::string(kRequestsLockPoisoned)) {}

RequestTicket RequestRegistry::register_request(std::string_view label) {
  RequestTicket ticket{std::make_shared<std::atomic<bool>>(false), 0};
  auto entries = entries_.lock();
  ticket.request_id = ++entries->last_id;
  auto it = entries->by_label.find(label);
  if (it == entries->by_label.end()) {
    entries->by_label.emplace(std::string(label), ticket);
  } else {
    // The old flag lives on with the older request's holders.
    it->second.cancel->store(true);
    it->second = ticket;
  }
  return ticket;
}

void RequestRegistry::cancel_request(std::string_view label) {
  auto entries = entries_.lock();
  auto it = entries->by_label.find(label);
  if (it != entries->by_label.end()) it->second.cancel->store(true);
}

std::optional<RequestTicket> RequestRegistry::current(std::string_view label) {
  auto entries = entries_.lock();
  auto it = entries->by_label.find(label);
  if (it == entries->by_label.end()) return std::nullopt;
  return it->second;
}

}  // namespace kivo::desktop
