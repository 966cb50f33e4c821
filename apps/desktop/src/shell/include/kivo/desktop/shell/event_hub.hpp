#pragma once
// Events from the native side to the pages: queued in emit order, routed on
// the main thread to the listeners each page registered, and handed to the
// page as one JSON text per window and turn (data, never script).
//
// A batch is a JSON array of [handler, eventId, event, payload] entries, in
// order; the page calls its callback `handler` with {event, id, payload}.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/shell/dispatcher.hpp"

namespace kivo::desktop {

// Whose events a listener receives: those addressed to any window, or only
// those addressed to the window with this label (plus events for all).
struct EventTarget {
  enum class Kind { Any, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;
};

class EventHub final : public EventSink {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Deliver = std::function<void(const std::string& window, std::string batch_json)>;

  // post runs a function on the main thread in order (run_on_main); deliver
  // is called there with a window's batch. held_limit caps the events kept
  // per window for a page that has not subscribed yet (oldest go first).
  EventHub(Post post, Deliver deliver, std::size_t held_limit = 2048);

  // Any thread.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  void emit_all(std::string_view event, const nlohmann::json& payload) override;
  // The payload given as JSON text already (must be valid JSON).
  void emit_to_json(std::string_view label, std::string_view event,
                    std::string payload_json) override;
  void emit_all_json(std::string_view event, std::string payload_json) override;

  // Main thread only, below.
  void add_window(const std::string& label);
  void remove_window(const std::string& label);
  // The window's page was replaced (reload, navigation): its listeners died
  // with the old document. Held events stay for the new page.
  void page_reset(const std::string& label);

  // Registers a listener of the page in `window`; returns its event id.
  // Events held for this window that the listener matches are delivered at
  // once, in their order. Fails for an unknown window.
  std::optional<std::uint64_t> listen(const std::string& window, const std::string& event,
                                      const EventTarget& target, std::uint64_t handler);
  void unlisten(const std::string& window, const std::string& event, std::uint64_t event_id);

  std::size_t held_count(const std::string& window) const;
  std::size_t listener_count(const std::string& window) const;

  // Event names: non-empty, letters, digits, "-", "/", ":" and "_".
  static bool valid_event_name(std::string_view name);

 private:
  struct Pending {
    std::optional<std::string> to;  // none: every window
    std::string event;
    std::string payload;
  };
  struct Listener {
    std::string event;
    EventTarget target;
    std::uint64_t handler = 0;
  };
  struct Window {
    std::map<std::uint64_t, Listener> listeners;  // by event id, in registration order
    std::deque<Pending> held;
    std::size_t dropped = 0;
  };

  void enqueue(Pending pending);
  void drain();
  static bool matches(const Listener& l, const std::string& event,
                      const std::optional<std::string>& to);
  static void append_entry(std::string& batch, std::uint64_t handler, std::uint64_t id,
                           const std::string& event, const std::string& payload);

  Post post_;
  Deliver deliver_;
  std::size_t held_limit_;

  std::mutex mutex_;  // guards pending_ and scheduled_
  std::vector<Pending> pending_;
  bool scheduled_ = false;

  // Main thread only.
  std::map<std::string, Window, std::less<>> windows_;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace kivo::desktop
