// Accessibility on X11: the focused application through EWMH, the focused
// element through AT-SPI, PRIMARY where an application shows no accessible text.

#include "kivo/platform/x11_accessibility.hpp"

#include <mutex>

#include "x11_atspi.hpp"
#include "x11_display.hpp"
#include "x11_ewmh.hpp"
#include "x11_input_watch.hpp"
#include "x11_selection_reader.hpp"
#include "x11_terminals.hpp"
#include "x11_toolkit.hpp"

namespace kivo::platform {

struct X11Accessibility::Impl {
  X11AccessibilityOptions options;
  DisplayPtr display;
  std::mutex display_mutex;  // one request sequence at a time on `display`
  SelectionReader primary_reader;
  Atom primary = None;
  // Heard from the start: the question is about input since a selection made before kivo asks.
  InputWatch input_watch;

  Impl(const char* name, X11AccessibilityOptions opts)
      : options(opts), display(open_display(name)), primary_reader(open_display(name)), input_watch(name) {
    if (primary_reader.ok()) primary = primary_reader.atom("PRIMARY");
  }

  // The answer of the watch for the focused process: unknown (no answer in time, no focused
  // process) counts as input; a server that tells no input, as none.
  template <typename Ask>
  bool acted(Ask ask) {
    if (!input_watch.running()) return false;
    auto focused = focused_window();
    if (!focused) return true;
    return ask(focused->second).value_or(true);
  }

  // The active window and its process; none when either is unknown.
  std::optional<std::pair<Window, std::int64_t>> focused_window() {
    if (!display) return std::nullopt;
    std::lock_guard lock(display_mutex);
    auto window = active_window(display.get());
    if (!window) return std::nullopt;
    auto pid = window_pid(display.get(), *window);
    if (!pid) return std::nullopt;
    return std::make_pair(*window, *pid);
  }

  // PRIMARY's text when its owner belongs to the process.
  std::optional<std::string> primary_of(std::int64_t pid) {
    if (primary == None) return std::nullopt;
    std::lock_guard lock(primary_reader.mutex);
    const Window owner = primary_reader.owner(primary);
    if (owner == None || window_pid(primary_reader.display(), owner) != pid) return std::nullopt;
    return primary_reader.text(primary);
  }

  bool atspi() {
    return options.use_atspi && atspi_available(options.atspi_timeout, options.atspi_retry_interval);
  }
};

namespace {

// How many times the focused accessible is searched for when a search runs out of time.
constexpr int kFocusSearches = 2;

// The focused application: its name and process as they were when asked.
class X11AppElement final : public AccessibleElement {
 public:
  X11AppElement(std::optional<std::string> name, std::int64_t pid) : name_(std::move(name)), pid_(pid) {}
  std::optional<AttributeValue> attribute(std::string_view name) override {
    if (name != kTitleAttribute || !name_) return std::nullopt;
    return AttributeValue(*name_);
  }
  std::optional<bool> is_settable(std::string_view) override { return false; }
  WriteOutcome set_attribute(std::string_view, std::string_view) override { return WriteOutcome::Refused; }
  std::optional<std::int64_t> pid() override { return pid_; }

 private:
  std::optional<std::string> name_;
  std::int64_t pid_;
};

// An application that AT-SPI does not show: only its PRIMARY selection.
class PrimaryOnlyElement final : public AccessibleElement {
 public:
  PrimaryOnlyElement(std::string selected, std::int64_t pid) : selected_(std::move(selected)), pid_(pid) {}
  std::optional<AttributeValue> attribute(std::string_view name) override {
    if (name != kSelectedTextAttribute) return std::nullopt;
    return AttributeValue(selected_);
  }
  std::optional<bool> is_settable(std::string_view) override { return std::nullopt; }
  WriteOutcome set_attribute(std::string_view, std::string_view) override { return WriteOutcome::Refused; }
  std::optional<std::int64_t> pid() override { return pid_; }
  // The text last selected there, which the application keeps after the selection has gone.
  SelectionRead read_selection() override { return {selected_, SelectionSight::LastSelected}; }

 private:
  std::string selected_;
  std::int64_t pid_;
};

// The focused application of a search that ran out of time: it shows nothing, and what it has
// selected is unknown, never "nothing" (which a replacement would take for a field to rewrite whole).
class UnansweredElement final : public AccessibleElement {
 public:
  explicit UnansweredElement(std::int64_t pid) : pid_(pid) {}
  std::optional<AttributeValue> attribute(std::string_view) override { return std::nullopt; }
  std::optional<bool> is_settable(std::string_view) override { return std::nullopt; }
  WriteOutcome set_attribute(std::string_view, std::string_view) override { return WriteOutcome::Refused; }
  std::optional<std::int64_t> pid() override { return pid_; }
  SelectionRead read_selection() override { return {std::nullopt, SelectionSight::Unsure}; }

 private:
  std::int64_t pid_;
};

}  // namespace

X11Accessibility::X11Accessibility(const char* display, X11AccessibilityOptions options)
    : impl_(std::make_shared<Impl>(display, options)) {}

X11Accessibility::~X11Accessibility() = default;

bool X11Accessibility::is_trusted() { return impl_->display != nullptr; }

bool X11Accessibility::accessibility_switch_on() {
  return impl_->display != nullptr && impl_->atspi() && accessibility_switch() == true;
}

bool X11Accessibility::turn_accessibility_switch_on() { return set_accessibility_switch(true); }

std::unique_ptr<AccessibleElement> X11Accessibility::focused_element() {
  auto focused = impl_->focused_window();
  if (!focused) return nullptr;
  const std::int64_t pid = focused->second;
  if (impl_->atspi()) {
    std::weak_ptr<Impl> weak = impl_;
    auto fallback = [weak, pid]() -> std::optional<std::string> {
      auto impl = weak.lock();
      if (!impl) return std::nullopt;
      return impl->primary_of(pid);
    };
    // A search that ran out of time is made once more: a browser builds what it shows on the
    // first question, and a loaded machine may hold up one search. An application that still
    // does not answer in time is not one that shows no text: its PRIMARY may be older than its
    // selection, and is not taken for it; nor is it one with nothing selected.
    for (int search = 0; search < kFocusSearches; ++search) {
      FocusSearchEnd end = FocusSearchEnd::NotShown;
      if (auto element = atspi_focused_element(pid, fallback, impl_->options.atspi_search_limit, nullptr, &end)) {
        return element;
      }
      if (end != FocusSearchEnd::TimedOut) break;
      if (search + 1 == kFocusSearches) return std::make_unique<UnansweredElement>(pid);
    }
  }
  if (auto selected = impl_->primary_of(pid)) {
    return std::make_unique<PrimaryOnlyElement>(std::move(*selected), pid);
  }
  return nullptr;
}

std::unique_ptr<AccessibleElement> X11Accessibility::focused_application() {
  auto focused = impl_->focused_window();
  if (!focused) return nullptr;
  std::optional<std::string> name;
  {
    std::lock_guard lock(impl_->display_mutex);
    name = window_app_name(impl_->display.get(), focused->first);
  }
  return std::make_unique<X11AppElement>(std::move(name), focused->second);
}

bool X11Accessibility::bring_to_front(std::int64_t pid) {
  if (!impl_->display || pid <= 0) return false;
  std::lock_guard lock(impl_->display_mutex);
  auto window = topmost_window_of(impl_->display.get(), pid);
  return window && request_activation(impl_->display.get(), *window);
}

bool X11Accessibility::copy_chord_copies_only_selection() {
  auto focused = impl_->focused_window();
  if (!focused) return false;
  if (auto toolkits = toolkits_of_process(focused->second); toolkits && chord_copies_only_selection(*toolkits)) {
    return true;
  }
  std::lock_guard lock(impl_->display_mutex);
  auto window_class_name = window_class(impl_->display.get(), focused->first);
  return window_class_name && copy_chord_copies_only_selection_in(*window_class_name);
}

namespace {
// A mark taken when the watch did not answer in time: any question about it is answered "acted".
constexpr InputMark kUnsureMark = ~InputMark{0};
}  // namespace

InputMark X11Accessibility::input_mark() {
  if (!impl_->input_watch.running()) return 0;
  return impl_->input_watch.mark().value_or(kUnsureMark);
}

bool X11Accessibility::user_acted_since(InputMark mark) {
  if (mark == kUnsureMark) return impl_->input_watch.running();
  return impl_->acted([&](std::int64_t pid) { return impl_->input_watch.acted_since(mark, pid); });
}

bool X11Accessibility::user_acted_since_selection() {
  return impl_->acted([&](std::int64_t pid) { return impl_->input_watch.acted_since_primary_taken(pid); });
}

bool X11Accessibility::accessibility_switch_shows_text() {
  auto focused = impl_->focused_window();
  if (!focused) return false;
  auto toolkits = toolkits_of_process(focused->second);
  return toolkits && switch_shows_text(*toolkits);
}

bool X11Accessibility::copy_chord_unsafe() {
  auto focused = impl_->focused_window();
  if (!focused) return false;
  {
    std::lock_guard lock(impl_->display_mutex);
    auto window_class_name = window_class(impl_->display.get(), focused->first);
    if (window_class_name && chords_are_commands(*window_class_name)) return true;
  }
  // A terminal the class table does not know, by its terminal widget: a GTK 4 one shows nothing
  // on the bus to be told by.
  if (auto toolkits = toolkits_of_process(focused->second); toolkits && toolkits->terminal) return true;
  if (!impl_->atspi()) return false;
  bool terminal = false;
  atspi_focused_element(focused->second, nullptr, impl_->options.atspi_search_limit, &terminal);
  return terminal;
}

}  // namespace kivo::platform
