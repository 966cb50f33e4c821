// The recording stand-in for the shell side of the application handle.

#include "kivo/desktop/testing/recording_shell.hpp"

#include <utility>

#include "kivo/desktop/shell/window_specs.hpp"

namespace kivo::desktop::testing {

// Plays the shell for tests: windows, pointer and work areas are plain records, and what callers
// ask of them is logged so a test can read it back. Events sent through Sink are recorded first
// and then passed to hub_, whose batches come back through the second callback into deliveries_.
// Two locks are in play: mutex_ guards the records, while main_ is held for posted work and for
// the functions the hub hands to its first callback. Methods here let go of mutex_ before they
// take main_, since the delivery callback takes mutex_ itself. Posted work waits until run_posted
// is called.
RecordingShell::RecordingShell()
    : hub_(
          [this](std::function<void()> fn) {
            std::lock_guard main(main_);
            fn();
          },
          [this](const std::string& window, std::string batch) {
            std::lock_guard lock(mutex_);
            deliveries_.emplace_back(window, std::move(batch));
          }) {}

void RecordingShell::Sink::emit_to(std::string_view label, std::string_view event,
                                   const nlohmann::json& payload) {
  emit_to_json(label, event, payload.dump());
}

void RecordingShell::Sink::emit_all(std::string_view event, const nlohmann::json& payload) {
  emit_all_json(event, payload.dump());
}

void RecordingShell::Sink::emit_to_json(std::string_view label, std::string_view event,
                                        std::string payload_json) {
  // Recorded ahead of the hub, so the event shows in events_emitted whether or not a window
  // listens for it. record copies the payload, which leaves the string free to be moved into the
  // hub afterwards.
  owner_.record(std::string(label), event, payload_json);
  owner_.hub_.emit_to_json(label, event, std::move(payload_json));
}

void RecordingShell::Sink::emit_all_json(std::string_view event, std::string payload_json) {
  // An empty label marks an event sent to all windows, as opposed to one sent to a named window.
  owner_.record(std::nullopt, event, payload_json);
  owner_.hub_.emit_all_json(event, std::move(payload_json));
}

void RecordingShell::record(std::optional<std::string> label, std::string_view event,
                            const std::string& payload) {
  std::function<void(const RecordedEvent&)> hook;
  RecordedEvent recorded{std::move(label), std::string(event), payload};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(recorded);
    // The hook is copied under the lock and called after it is released, so it can call back into
    // the shell, for example to read events_emitted, without meeting a lock its own thread holds.
    hook = on_event_;
  }
  if (hook) hook(recorded);
}

void RecordingShell::on_event(std::function<void(const RecordedEvent&)> hook) {
  std::lock_guard lock(mutex_);
  on_event_ = std::move(hook);
}

void RecordingShell::post_to_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

// Drains the queue in posting order, one piece at a time, until it is empty. Work that posts more
// work gets that run in the same call, so work that always posts again would keep this from
// returning.
void RecordingShell::run_posted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Taken only after mutex_ is released: the work runs under main_ alone and can use the methods
    // that lock mutex_, post_to_main among them.
    std::lock_guard main(main_);
    work();
  }
}

std::size_t RecordingShell::posted_count() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

bool RecordingShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::optional<bool> RecordingShell::is_window_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // No answer covers two cases: the label is unknown, or the record is set not to answer. A hidden
  // window that does answer gives false instead.
  if (it == windows_.end() || !it->second.answers_visibility) return std::nullopt;
  return it->second.visible;
}

std::optional<ScreenSize> RecordingShell::window_size(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.size;
}

bool RecordingShell::move_window(std::string_view label, ScreenPoint top_left) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // A refused move leaves both the position and the operations log untouched, so the log holds
  // only moves that took effect.
  if (it == windows_.end() || it->second.refuses_moves) return false;
  it->second.position = top_left;
  operations_.push_back("move " + std::string(label) + " " + std::to_string(top_left.x) + "," +
                        std::to_string(top_left.y));
  return true;
}

// Leaves the focused flags of this and the other windows as they were, unlike
// show_and_focus_window.
bool RecordingShell::show_window_without_focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second.visible = true;
  operations_.push_back("show " + std::string(label));
  return true;
}

bool RecordingShell::show_and_focus_window(std::string_view label) {
  return operate("focus", label, [this](RecordedWindow& w) {
    // The loop also clears the target, which is itself in windows_, so its own flags must be set
    // afterwards. Reading windows_ is fine here because operate already holds mutex_.
    for (auto& [name, other] : windows_) other.focused = false;
    w.visible = w.focused = true;
  });
}

std::optional<ScreenPoint> RecordingShell::pointer_position() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

// Picks the first area that contains the point. Left and top edges count as inside, right and
// bottom do not: in an area at 0,0 of 1920 by 1080, x = 1919 is inside and x = 1920 is not, so a
// point on a shared edge belongs to one neighbour. A point outside them all gets the first area in
// the list, and an empty list gives no answer.
std::optional<ScreenRect> RecordingShell::work_area_at(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  for (const auto& area : work_areas_)
    if (point.x >= area.x && point.x < area.x + area.width && point.y >= area.y &&
        point.y < area.y + area.height)
      return area;
  if (work_areas_.empty()) return std::nullopt;
  return work_areas_.front();
}

void RecordingShell::add_window(const std::string& label, RecordedWindow window) {
  {
    std::lock_guard lock(mutex_);
    // A label that is already present has its whole record replaced.
    windows_[label] = window;
  }
  std::lock_guard main(main_);
  hub_.add_window(label);
}

void RecordingShell::remove_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  std::lock_guard main(main_);
  hub_.remove_window(label);
}

void RecordingShell::set_pointer(std::optional<ScreenPoint> pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = pointer;
}

void RecordingShell::set_work_areas(std::vector<ScreenRect> areas) {
  std::lock_guard lock(mutex_);
  work_areas_ = std::move(areas);
}

std::vector<RecordedEvent> RecordingShell::events_emitted() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e);
  return out;
}

std::vector<std::string> RecordingShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void RecordingShell::follow_page_theme(std::string_view theme) {
  std::lock_guard lock(mutex_);
  page_themes_.emplace_back(theme);
}

std::vector<std::string> RecordingShell::page_themes() const {
  std::lock_guard lock(mutex_);
  return page_themes_;
}

std::optional<RecordedWindow> RecordingShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Empties the logs only. Windows, posted work, build counts, arranged build failures and the event
// hook all stay, so builds() keeps counting across a clear.
void RecordingShell::clear_records() {
  std::lock_guard lock(mutex_);
  events_.clear();
  operations_.clear();
  page_themes_.clear();
  deliveries_.clear();
}

void RecordingShell::listen(const std::string& window, const std::string& event, EventTarget target,
                            std::uint64_t handler) {
  std::lock_guard main(main_);
  hub_.listen(window, event, target, handler);
}

std::vector<std::pair<std::string, std::string>> RecordingShell::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

}  // namespace kivo::desktop::testing

namespace kivo::desktop::testing {

namespace {
// The windows built hidden (the kept ones and the quick panel, which its opener shows).
bool built_hidden(std::string_view label) {
  return label == "panel" || label == "compose" || label == "compare" || label == "quick";
}
}  // namespace

// Building a window that exists succeeds without a count, a log entry or a look at the arranged
// failures. A failed build is not counted or logged either, so builds() gives the number of
// windows really made.
kivo::Result<void, std::string> RecordingShell::build_window(std::string_view label) {
  RecordedWindow record;
  {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) != windows_.end()) return {};
    if (auto failure = build_failures_.find(label); failure != build_failures_.end())
      return kivo::unexpected(failure->second);
    ++builds_[std::string(label)];
    operations_.push_back("build " + std::string(label));
    record = built_;
    // Overrides whatever built_ says about these two flags: "quick" starts hidden and unfocused,
    // while a label outside the hidden set starts visible and focused.
    record.visible = record.focused = !built_hidden(label);
  }
  // Called outside the block above because add_window locks mutex_ again and then main_.
  add_window(std::string(label), record);
  return {};
}

// Shared path for operations that change one window: find it, change it, log "verb label". The
// change runs with mutex_ held, so it must work on the records directly and not through the
// locking methods. An unknown label gives false and logs nothing.
bool RecordingShell::operate(std::string_view verb, std::string_view label,
                             const std::function<void(RecordedWindow&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  change(it->second);
  operations_.push_back(std::string(verb) + " " + std::string(label));
  return true;
}

bool RecordingShell::hide_window(std::string_view label) {
  return operate("hide", label, [](RecordedWindow& w) { w.visible = w.focused = false; });
}

bool RecordingShell::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  operations_.push_back("close " + std::string(label));
  // A window whose spec says hide_on_close keeps its record and is only hidden; one without that
  // flag, or with no spec at all, loses its record. Both are logged as a close.
  if (const WindowSpec* spec = window_spec(label); spec && spec->hide_on_close) {
    it->second.visible = it->second.focused = false;
  } else {
    windows_.erase(it);
  }
  return true;
}

bool RecordingShell::centre_window(std::string_view label) {
  // The change is empty: only the log shows the centring, and the recorded position stays as it
  // was.
  return operate("centre", label, [](RecordedWindow&) {});
}

std::optional<double> RecordingShell::window_scale_factor(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.answers_scale) return std::nullopt;
  return it->second.scale;
}

// A failure stays in force for each later build of that label until it is lifted by passing no
// error.
void RecordingShell::fail_builds(const std::string& label, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) build_failures_[label] = *error;
  else build_failures_.erase(label);
}

// Sets the template for windows built from now on; those already built keep their records.
void RecordingShell::set_built_window(RecordedWindow built) {
  std::lock_guard lock(mutex_);
  built_ = built;
}

// A label never built gives 0, and one built, removed and built again gives 2.
int RecordingShell::builds(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = builds_.find(label);
  return it == builds_.end() ? 0 : it->second;
}

}  // namespace kivo::desktop::testing
