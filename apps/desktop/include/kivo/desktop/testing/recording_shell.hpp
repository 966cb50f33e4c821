#pragma once
// A recording stand-in for the shell side of the application handle, for headless tests: it
// keeps windows as plain records (existence, visibility, position, size), a pointer position
// and monitor work areas the test sets, records every event and window operation in order, and
// routes events through a real EventHub so page listeners registered on it receive them.
// Thread-safe: actions and tasks may call it from any thread.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/shell/event_hub.hpp"

namespace kivo::desktop::testing {

struct RecordedEvent {
  std::optional<std::string> label;  // none: to every window
  std::string event;
  std::string payload;               // compact JSON text as emitted
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

struct RecordedWindow {
  bool visible = false;
  bool answers_visibility = true;
  ScreenPoint position{};
  ScreenSize size{360, 240};
  bool refuses_moves = false;
  double scale = 1.0;
  bool answers_scale = true;
  bool focused = false;
};

class RecordingShell final : public ShellServices {
 public:
  RecordingShell();

  // ShellServices.
  EventSink& events() override { return sink_; }
  void post_to_main(std::function<void()> work) override;
  bool has_window(std::string_view label) override;
  std::optional<bool> is_window_visible(std::string_view label) override;
  std::optional<ScreenSize> window_size(std::string_view label) override;
  bool move_window(std::string_view label, ScreenPoint top_left) override;
  bool show_window_without_focus(std::string_view label) override;
  bool show_and_focus_window(std::string_view label) override;
  kivo::Result<void, std::string> build_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool close_window(std::string_view label) override;  // records "close {label}"; the record goes
  bool centre_window(std::string_view label) override;
  std::optional<double> window_scale_factor(std::string_view label) override;
  std::optional<ScreenPoint> pointer_position() override;
  std::optional<ScreenRect> work_area_at(ScreenPoint point) override;
  void follow_page_theme(std::string_view theme) override;

  // Set-up by the test.
  void add_window(const std::string& label, RecordedWindow window = {});
  void remove_window(const std::string& label);
  void set_pointer(std::optional<ScreenPoint> pointer);
  // Work areas of the monitors; work_area_at gives the one holding the point, else the first.
  void set_work_areas(std::vector<ScreenRect> areas);
  // build_window fails with this text for the label (none: builds succeed). Built windows
  // take `built` as their record, shown and focused unless the label is a hidden-built one.
  void fail_builds(const std::string& label, std::optional<std::string> error);
  void set_built_window(RecordedWindow built);
  // The number of build_window calls that built a window.
  int builds(std::string_view label) const;

  // Observation.
  std::vector<RecordedEvent> events_emitted() const;
  std::vector<RecordedEvent> events_named(std::string_view event) const;
  // Window operations in order: "show panel" (without focus), "focus compare" (shown and
  // focused), "move panel 114,218".
  std::vector<std::string> operations() const;
  std::optional<RecordedWindow> window(std::string_view label) const;
  // The page themes the shell was told to follow, in order.
  std::vector<std::string> page_themes() const;
  void clear_records();

  // The event hub behind events(); listeners registered on it get their batches recorded.
  // Its "main thread" is this object's lock: every drain and listen runs under it.
  void listen(const std::string& window, const std::string& event, EventTarget target,
              std::uint64_t handler);
  // (window, batch JSON text) as the hub delivered them.
  std::vector<std::pair<std::string, std::string>> deliveries() const;

  // Called with every event as it is emitted, on the emitting thread (no lock held), so a test
  // can act at an exact point of a run.
  void on_event(std::function<void(const RecordedEvent&)> hook);

  // Runs the work posted to the main thread so far, in order, on the calling thread.
  void run_posted();
  std::size_t posted_count() const;

 private:
  class Sink final : public EventSink {
   public:
    explicit Sink(RecordingShell& owner) : owner_(owner) {}
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
    void emit_all(std::string_view event, const nlohmann::json& payload) override;
    void emit_to_json(std::string_view label, std::string_view event, std::string payload_json) override;
    void emit_all_json(std::string_view event, std::string payload_json) override;

   private:
    RecordingShell& owner_;
  };

  void record(std::optional<std::string> label, std::string_view event, const std::string& payload);
  // Changes a window that exists and records "{verb} {label}"; false for an unknown label.
  bool operate(std::string_view verb, std::string_view label,
               const std::function<void(RecordedWindow&)>& change);

  mutable std::mutex mutex_;  // records, windows, pointer, posted work
  std::recursive_mutex main_;  // the hub's main thread
  std::map<std::string, RecordedWindow, std::less<>> windows_;
  std::optional<ScreenPoint> pointer_;
  std::vector<ScreenRect> work_areas_;
  std::map<std::string, std::string, std::less<>> build_failures_;
  std::map<std::string, int, std::less<>> builds_;
  RecordedWindow built_{};
  std::vector<RecordedEvent> events_;
  std::vector<std::string> operations_;
  std::vector<std::string> page_themes_;
  std::vector<std::pair<std::string, std::string>> deliveries_;
  std::deque<std::function<void()>> posted_;
  std::function<void(const RecordedEvent&)> on_event_;
  Sink sink_{*this};
  EventHub hub_;
};

}  // namespace kivo::desktop::testing
