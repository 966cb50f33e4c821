/*
 * Queues events under a mutex and hands them to window pages in batches. An emit serialises its
 * payload and posts one drain, which matches the queue with the listeners of each window and
 * delivers one JSON array per window. An event addressed to a window without a matching listener
 * is held there until a later listen call collects it. The mutex guards the queue and the
 * scheduled flag but not windows_, so the drain and the calls for windows and listeners must share
 * one thread.
 */
#include "kivo/desktop/shell/event_hub.hpp"

#include <cstdio>
#include <utility>

namespace kivo::desktop {
namespace {

std::string serialise(const nlohmann::json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

EventHub::EventHub(Post post, Deliver deliver, std::size_t held_limit)
    : post_(std::move(post)), deliver_(std::move(deliver)), held_limit_(held_limit) {}

bool EventHub::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges keep the result independent of the locale: "app/state:new-1" passes,
    // while "a.b", "a b" and bytes of non-ASCII letters fail.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventHub::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  emit_to_json(label, event, serialise(payload));
}

void EventHub::emit_all(std::string_view event, const nlohmann::json& payload) {
  emit_all_json(event, serialise(payload));
}

void EventHub::emit_to_json(std::string_view label, std::string_view event, std::string payload_json) {
  enqueue({std::string(label), std::string(event), std::move(payload_json)});
}

void EventHub::emit_all_json(std::string_view event, std::string payload_json) {
  // No address means the event can match listeners of any target, and drain never holds it for
  // later.
  enqueue({std::nullopt, std::string(event), std::move(payload_json)});
}

void EventHub::enqueue(Pending pending) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(pending));
    // The flag stays set until drain takes the queue, so three emits in a row cause one post and
    // arrive in order.
    if (!scheduled_) scheduled_ = schedule = true;
  }
  // Posted after the lock is released: a post_ that ran the task at once would otherwise deadlock
  // in drain. The task keeps a bare pointer, so the hub must outlive it.
  if (schedule) post_([this] { drain(); });
}

bool EventHub::matches(const Listener& l, const std::string& event,
                       const std::optional<std::string>& to) {
  if (l.event != event) return false;
  // An event sent to "panel" reaches listeners for Any and listeners for the label "panel",
  // whichever window registered them.
  if (l.target.kind == EventTarget::Kind::Any || !to) return true;
  return l.target.label == *to;
}

void EventHub::append_entry(std::string& batch, std::uint64_t handler, std::uint64_t id,
                            const std::string& event, const std::string& payload) {
  // The first entry opens the outer array and the caller closes it. Handler 7, id 3, event "x" and
  // payload null give [[7,3,"x",null] before the closing bracket. The payload goes in verbatim, so
  // it must already be valid JSON.
  batch += batch.empty() ? "[" : ",";
  batch += '[';
  batch += std::to_string(handler);
  batch += ',';
  batch += std::to_string(id);
  batch += ',';
  batch += nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  batch += ',';
  batch += payload;
  batch += ']';
}

void EventHub::drain() {
  std::vector<Pending> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(pending_);
    // Cleared under the same lock as the swap: an emit is either in this batch or posts a new
    // drain, and none is left waiting.
    scheduled_ = false;
  }
  std::map<std::string, std::string, std::less<>> batches;
  for (auto& ev : events) {
    for (auto& [label, win] : windows_) {
      std::string& batch = batches[label];
      bool any = false;
      for (const auto& [id, l] : win.listeners) {
        if (!matches(l, ev.event, ev.to)) continue;
        append_entry(batch, l.handler, id, ev.event, ev.payload);
        any = true;
      }
      // Addressed to this window, whose page has no listener for it yet:
      // keep it until the page subscribes (its first translation must not
      // be lost to a slow page load).
      if (!any && ev.to && *ev.to == label) {
        // Held as a copy, since listeners in the remaining windows may still match the same event.
        win.held.push_back(ev);
        if (win.held.size() > held_limit_) {
          win.held.pop_front();
          // The count rises with each drop, but only the window's first one is reported.
          if (win.dropped++ == 0)
            std::fprintf(stderr, "kivo: window %s keeps too many undelivered events; dropping the oldest\n",
                         label.c_str());
        }
      }
    }
  }
  // Delivery waits until the matching is done, so a deliver_ that adds or removes windows does not
  // disturb the loops above.
  for (auto& [label, batch] : batches) {
    if (batch.empty()) continue;
    batch += ']';
    deliver_(label, std::move(batch));
  }
}

// A label already present keeps its listeners and held events.
void EventHub::add_window(const std::string& label) { windows_.try_emplace(label); }

void EventHub::remove_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

void EventHub::page_reset(const std::string& label) {
  auto it = windows_.find(label);
  // The handlers name callbacks of the page that is going away. Held events stay for the page that
  // follows.
  if (it != windows_.end()) it->second.listeners.clear();
}

std::optional<std::uint64_t> EventHub::listen(const std::string& window, const std::string& event,
                                              const EventTarget& target, std::uint64_t handler) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return std::nullopt;
  Window& win = it->second;
  std::uint64_t id = next_event_id_++;
  Listener listener{event, target, handler};
  std::string batch;
  // The new listener takes the held events it matches, oldest first; the others keep their places.
  for (auto h = win.held.begin(); h != win.held.end();) {
    if (matches(listener, h->event, h->to)) {
      append_entry(batch, handler, id, h->event, h->payload);
      h = win.held.erase(h);
    } else {
      ++h;
    }
  }
  win.listeners.emplace(id, std::move(listener));
  if (!batch.empty()) {
    batch += ']';
    // The held events go out before the id is returned, so the page may see an event before it
    // learns the listener's id.
    deliver_(window, std::move(batch));
  }
  return id;
}

void EventHub::unlisten(const std::string& window, const std::string& event, std::uint64_t event_id) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  auto l = it->second.listeners.find(event_id);
  // Both the id and the event name must fit; otherwise the listener stays.
  if (l != it->second.listeners.end() && l->second.event == event) it->second.listeners.erase(l);
}

std::size_t EventHub::held_count(const std::string& window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.held.size();
}

std::size_t EventHub::listener_count(const std::string& window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.listeners.size();
}

}  // namespace kivo::desktop
