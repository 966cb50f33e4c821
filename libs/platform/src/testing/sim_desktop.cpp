/*
 * Simulates a desktop in memory: a pasteboard, applications with at most one field each, and key
 * events, all timed by a virtual clock. A posted key reaches on_posted, which turns a Command+C
 * press into a scheduled app_copy and a Command+V press into a fetch from the pasteboard. Changes
 * of owner raise one count, against which replace_own_contents and taken_by_since compare. Delayed
 * copies, pastes and field writes take effect when the clock runs their callbacks, so a caller has
 * to let time pass to see them. Logs of operations, accesses and posted keys keep their order.
 */
#include "kivo/platform/testing/sim_desktop.hpp"

#include <algorithm>
#include <memory>

namespace kivo::platform::testing {

PasteboardItem text_item(std::string_view text) {
  return PasteboardItem{PasteboardEntry{std::string(kSimTextType), std::string(text)}};
}

// --- pasteboard -------------------------------------------------------------

void SimPasteboard::record(std::string_view name) {
  // Notes with the name whether the calling thread held the pasteboard lock at that moment, so
  // that locking can be checked afterwards.
  operations.push_back(Operation{std::string(name), pasteboard_lock_held_by_this_thread()});
}

// Callers change the items first: the hook is given the new content, and by then the count has
// already gone up.
void SimPasteboard::owner_changed() {
  ++count_;
  if (on_owner_change) on_owner_change(items);
}

std::int64_t SimPasteboard::clear_contents() {
  record("clear");
  items.clear();
  owner_changed();
  return count_;
}

std::optional<std::vector<std::vector<std::string>>> SimPasteboard::item_types() {
  // Unknown types give nullopt, which differs from the empty list of a pasteboard with no items.
  if (types_unknown) return std::nullopt;
  std::vector<std::vector<std::string>> types;
  for (const auto& item : items) {
    auto& list = types.emplace_back();
    for (const auto& entry : item) list.push_back(entry.type);
  }
  return types;
}

TypeRead SimPasteboard::read_type(std::size_t item, std::string_view type,
                                  std::optional<std::chrono::milliseconds> within) {
  (void)within;
  // The hook runs before the index and the type lists are looked at, so a change it makes already
  // affects this read.
  if (on_data_read) on_data_read();
  if (item >= items.size()) return {};
  const auto listed = [type](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), type) != names.end();
  };
  // These lists win over data the item really has, and their order matters: a type named in both
  // unreadable_types and refused_types gives the empty TypeRead.
  if (listed(unreadable_types)) return {};
  if (listed(refused_types)) return TypeRead{std::nullopt, true};
  if (listed(owner_held_types)) return TypeRead{std::nullopt, false, true};
  for (const auto& entry : items[item]) {
    if (entry.type == type) return TypeRead{entry, false};
  }
  // A type the item does not have gives the same answer as a refused one.
  return TypeRead{std::nullopt, true};
}

std::optional<std::string> SimPasteboard::read_string() {
  for (const auto& item : items) {
    for (const auto& entry : item) {
      if (entry.type == kSimTextType) return entry.data;
    }
  }
  return std::nullopt;
}

// Adds to the items already there and leaves the count alone, so clear_contents followed by this
// raises it once, as a single replace_contents does.
bool SimPasteboard::write_items(const std::vector<PasteboardItem>& new_items) {
  record("write_items");
  if (refuse_writes) return false;
  items.insert(items.end(), new_items.begin(), new_items.end());
  return true;
}

std::optional<std::int64_t> SimPasteboard::replace_contents(const std::vector<PasteboardItem>& new_items) {
  record("replace");
  if (refuse_writes) return std::nullopt;
  items = new_items;
  owner_changed();
  return count_;
}

std::optional<std::int64_t> SimPasteboard::replace_with_string(std::string_view text) {
  return replace_contents({text_item(text)});
}

// Replaces the content while the count is still the caller's. If the caller holds 5 and an
// application has copied since, count_ is 6: the result is nullopt and the items stay as they are.
// The attempt is recorded either way.
std::optional<std::int64_t> SimPasteboard::replace_own_contents(const std::vector<PasteboardItem>& new_items,
                                                                std::int64_t count) {
  record("replace_own");
  if (count_ != count || refuse_writes) return std::nullopt;
  items = new_items;
  owner_changed();
  return count_;
}

void SimPasteboard::hand_over() {
  record("hand_over");
  if (on_hand_over) on_hand_over(items);
}

void SimPasteboard::app_copy(std::vector<PasteboardItem> new_items, std::optional<std::int64_t> pid) {
  record("app_copy");
  items = std::move(new_items);
  // Noted under the count that owner_changed is about to reach: at count_ 7 the copy is stored as
  // 8, so taken_by_since with count 7 finds it. Doing this first lets the on_owner_change hook see
  // the copy too.
  copies_.emplace_back(count_ + 1, pid);
  owner_changed();
}

bool SimPasteboard::taken_by_since(std::int64_t pid, std::int64_t count) {
  return std::any_of(copies_.begin(), copies_.end(), [&](const auto& copy) {
    // A copy made without a pid matches whichever pid is asked about.
    return copy.first > count && (!copy.second || *copy.second == pid);
  });
}

std::optional<std::string> SimPasteboard::app_fetch_string(std::optional<std::int64_t> pid) {
  // Counted before the read, so a fetch that finds no text counts as well.
  ++fetches_;
  if (pid) ++fetches_by_pid_[*pid];
  return read_string();
}

std::int64_t SimPasteboard::fetch_count_of(std::int64_t pid) {
  auto found = fetches_by_pid_.find(pid);
  return found == fetches_by_pid_.end() ? 0 : found->second;
}

// Raises the count but records no operation, calls no hook and notes no copy, so taken_by_since
// does not report this change.
void SimPasteboard::set_items(std::vector<PasteboardItem> new_items) {
  items = std::move(new_items);
  ++count_;
}

std::size_t SimPasteboard::count_of(std::string_view operation) const {
  return static_cast<std::size_t>(std::count_if(operations.begin(), operations.end(),
                                                [&](const Operation& op) { return op.name == operation; }));
}

// --- applications -----------------------------------------------------------

CopyBehaviour CopyBehaviour::text(std::string text, std::chrono::milliseconds delay) {
  return CopyBehaviour{std::vector<PasteboardItem>{text_item(text)}, delay};
}

CopyBehaviour CopyBehaviour::items(std::vector<PasteboardItem> items, std::chrono::milliseconds delay) {
  return CopyBehaviour{std::move(items), delay};
}

namespace {

// Points at the slot inside the field, so the caller can overwrite it as well as read it; null for
// other attribute names.
std::optional<AttributeValue>* field_attribute(SimField& field, std::string_view name) {
  if (name == kSelectedTextAttribute) return &field.selected_text;
  if (name == kValueAttribute) return &field.value;
  return nullptr;
}

// The focused field of one application.
class SimFieldElement final : public AccessibleElement {
 public:
  // Keeps references, not copies: the element shows the field as it is at each call, and the
  // application and the clock must outlive it.
  SimFieldElement(SimApp& app, VirtualClock& clock) : app_(app), clock_(clock) {}

  std::optional<AttributeValue> attribute(std::string_view name) override {
    app_.accesses.push_back("read " + std::string(name));
    auto* slot = field_attribute(*app_.field, name);
    return slot ? *slot : std::nullopt;
  }
  std::optional<bool> is_settable(std::string_view name) override {
    app_.accesses.push_back("settable " + std::string(name));
    if (name == kSelectedTextAttribute) return app_.field->selected_text_settable;
    if (name == kValueAttribute) return app_.field->value_settable;
    return false;
  }
  WriteOutcome set_attribute(std::string_view name, std::string_view text) override {
    app_.accesses.push_back("write " + std::string(name));
    auto* slot = field_attribute(*app_.field, name);
    if (!slot || app_.field->refuses_writes) return WriteOutcome::Refused;
    // The field's limits shape the text before it is stored: in a single-line field "a\nb" becomes
    // "a b", and max_length cuts by bytes, not characters.
    std::string kept(text);
    if (app_.field->single_line) std::replace(kept.begin(), kept.end(), '\n', ' ');
    if (app_.field->max_length && kept.size() > *app_.field->max_length) kept.resize(*app_.field->max_length);
    WriteOutcome outcome = WriteOutcome::Written;
    // Text the limits changed never counts as Written. Normally the slot keeps its old value and
    // the result is RefusedAsItWas; with refuses_put_back the changed text goes in and the result
    // is RefusedAfterEdit.
    if (kept != text) {
      if (!app_.field->refuses_put_back) {
        app_.accesses.push_back("put back " + std::string(name));
        return WriteOutcome::RefusedAsItWas;
      }
      outcome = WriteOutcome::RefusedAfterEdit;
    }
    if (app_.field->write_delay.count() <= 0) {
      *slot = AttributeValue(kept);
      return outcome;
    }
    // The callback may run after this element is gone, so it captures the application instead of
    // the element and shares the flag that recheck_write reads.
    auto shown = std::make_shared<bool>(false);
    clock_.schedule_in(app_.field->write_delay, [&app = app_, name = std::string(name), kept, shown] {
      // With the field gone by then, the flag stays false and recheck_write goes on answering
      // Unconfirmed.
      if (!app.field) return;
      if (auto* late = field_attribute(*app.field, name)) *late = AttributeValue(kept);
      *shown = true;
    });
    // A later delayed write takes this place, so recheck_write speaks for the latest one.
    pending_ = Pending{shown, outcome};
    return WriteOutcome::Unconfirmed;
  }
  WriteOutcome recheck_write() override {
    if (!pending_ || !*pending_->shown) return WriteOutcome::Unconfirmed;
    return pending_->outcome;
  }
  std::optional<std::int64_t> pid() override { return app_.pid; }
  SelectionRead read_selection() override {
    // Reads through attribute(), so the access log shows it like a direct read.
    return {ax_value_to_string(attribute(kSelectedTextAttribute)), app_.field->selection_sight};
  }

 private:
  // A write taken but not shown yet, and what it will be once shown.
  struct Pending {
    std::shared_ptr<bool> shown;
    WriteOutcome outcome;
  };
  SimApp& app_;
  VirtualClock& clock_;
  std::optional<Pending> pending_;
};

// The application object itself.
class SimAppElement final : public AccessibleElement {
 public:
  explicit SimAppElement(SimApp& app) : app_(app) {}
  std::optional<AttributeValue> attribute(std::string_view name) override {
    if (name == kTitleAttribute) return app_.title;
    return std::nullopt;
  }
  std::optional<bool> is_settable(std::string_view) override { return false; }
  WriteOutcome set_attribute(std::string_view, std::string_view) override { return WriteOutcome::Refused; }
  std::optional<std::int64_t> pid() override { return app_.pid; }

 private:
  SimApp& app_;
};

}  // namespace

SimApp& SimDesktop::add_app(SimApp app) {
  // The returned reference, focused_ and the input log all point into apps_, so its elements must
  // keep their addresses as it grows.
  auto& added = apps_.emplace_back(std::move(app));
  if (!focused_) focused_ = &added;
  return added;
}

std::unique_ptr<AccessibleElement> SimDesktop::focused_element() {
  // An application without a field has no focused element, though focused_application still
  // returns it.
  if (!focused_ || !focused_->field) return nullptr;
  return std::make_unique<SimFieldElement>(*focused_, clock);
}

std::unique_ptr<AccessibleElement> SimDesktop::focused_application() {
  if (!focused_) return nullptr;
  return std::make_unique<SimAppElement>(*focused_);
}

bool SimDesktop::bring_to_front(std::int64_t pid) {
  front_requests.push_back(pid);
  for (auto& app : apps_) {
    if (app.pid == pid) {
      // An application that does not come forward still gives true; the caller has to look at the
      // focus to learn whether the request worked.
      if (app.comes_forward) focused_ = &app;
      return true;
    }
  }
  return false;
}

bool SimDesktop::user_acted_since(InputMark mark) {
  // Input counts if it went to the application focused now; acts in other applications are
  // ignored.
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const auto& input) { return input.first > mark && input.second == focused_; });
}

bool SimDesktop::user_acted_since_selection() {
  // Selections and input draw their marks from one counter, so the two can be compared: a
  // selection at 3 and an act at 4 in the focused application give true, an act at 2 gives false.
  // The latest selection of any application sets the mark, and with none it stays 0.
  InputMark taken = 0;
  for (const auto& take : takes_) taken = std::max(taken, take.first);
  return user_acted_since(taken);
}

void SimDesktop::user_acts(SimApp& app) { inputs_.emplace_back(++input_count_, &app); }

void SimDesktop::selection_taken(SimApp& app) { takes_.emplace_back(++input_count_, &app); }

// --- keys -------------------------------------------------------------------

class SimKeyEvent final : public KeyEvent {
 public:
  SimKeyEvent(SimDesktop& desktop, std::uint16_t code, bool down)
      : desktop_(desktop), key_{code, down, 0} {}
  void set_flags(std::uint64_t flags) override { key_.flags = flags; }
  // Hands over the key as it stands, so flags must be set before posting; without them they are 0
  // and no chord is seen.
  void post() override { desktop_.on_posted(key_); }

 private:
  SimDesktop& desktop_;
  PostedKey key_;
};

namespace {
class SimKeySource final : public KeyEventSource {
 public:
  explicit SimKeySource(SimDesktop& desktop) : desktop_(desktop) {}
  std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t key_code, bool key_down) override {
    // The counter belongs to the desktop, so the number runs on across sources and includes the
    // events that failed.
    int number = ++desktop_.events_created;
    if (desktop_.fail_event_number && *desktop_.fail_event_number == number) return nullptr;
    return std::make_unique<SimKeyEvent>(desktop_, key_code, key_down);
  }

 private:
  SimDesktop& desktop_;
};
}  // namespace

std::unique_ptr<KeyEventSource> SimDesktop::create_source() {
  int number = ++sources_created;
  if (fail_source_number && *fail_source_number == number) return nullptr;
  return std::make_unique<SimKeySource>(*this);
}

void SimDesktop::on_posted(const PostedKey& key) {
  posted.push_back(key);
  // A chord needs a press with exactly kCommandFlag. Releases, and presses with further flags, are
  // logged and do nothing more.
  if (!key.key_down || key.flags != kCommandFlag || !focused_) return;
  SimApp* app = focused_;
  if (key.key_code == kKeyCodeC && app->on_copy_chord) app->on_copy_chord(*app);
  // The hook above runs first and may set on_copy for this very chord. Items and pid are then
  // copied into the callback, so later changes to the application do not alter a copy under way.
  if (key.key_code == kKeyCodeC && app->on_copy.copies) {
    auto copies = *app->on_copy.copies;
    clock.schedule_in(app->on_copy.delay, [this, copies, pid = app->pid]() { pasteboard.app_copy(copies, pid); });
  } else if (key.key_code == kKeyCodeV && app->takes_paste) {
    auto paste = [this, app]() {
      // The text is fetched when the paste runs, not when the key is posted. With a paste_delay
      // the application gets what the pasteboard holds by then, so content restored too early is
      // what gets pasted.
      auto text = pasteboard.app_fetch_string(app->pid);
      if (!text) return;
      if (app->drops_pastes > 0) {
        // A dropped paste has already been counted as a fetch, so a fetch alone does not prove
        // that the text arrived.
        --app->drops_pastes;
        return;
      }
      app->pasted.push_back(*text);
      app->on_copy = CopyBehaviour::nothing();
    };
    if (app->paste_delay.count() > 0) {
      clock.schedule_in(app->paste_delay, paste);
    } else {
      paste();
    }
  }
}

// Replays the posted log: a press adds its code once, a release takes it out. Command down, C
// down, C up leaves Command; an empty result means that no key is still down.
std::vector<std::uint16_t> SimDesktop::keys_held() const {
  std::vector<std::uint16_t> held;
  for (const auto& key : posted) {
    auto it = std::find(held.begin(), held.end(), key.key_code);
    if (key.key_down && it == held.end()) held.push_back(key.key_code);
    if (!key.key_down && it != held.end()) held.erase(it);
  }
  return held;
}

}  // namespace kivo::platform::testing
