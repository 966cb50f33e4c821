#pragma once
// A simulated desktop behind the platform interfaces: applications with a
// focused field, a pasteboard with typed items and a change count, key chords
// the focused application reacts to (at once, late or never), and a virtual
// clock so every fixed wait runs instantly. Single-threaded.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/capture.hpp"
#include "kivo/platform/keys.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/platform/testing/virtual_clock.hpp"

namespace kivo::platform {
// How the tests show an entry that differs.
inline void PrintTo(const PasteboardEntry& entry, std::ostream* out) {
  *out << "{" << entry.type << ": \"" << entry.data << "\"";
  if (!entry.data_type.empty() || entry.format != 8) *out << " as " << entry.data_type << "/" << entry.format;
  *out << "}";
}
}  // namespace kivo::platform

namespace kivo::platform::testing {

// The type identifier of plain text on the simulated pasteboard.
inline constexpr std::string_view kSimTextType = "text/plain;charset=utf-8";

PasteboardItem text_item(std::string_view text);

class SimPasteboard final : public Pasteboard {
 public:
  struct Operation {
    std::string name;  // "clear", "write_items", "replace", "replace_own", "hand_over", "app_copy"
    bool under_lock;   // whether the calling thread held the pasteboard lock
  };

  // Pasteboard interface.
  bool is_available() override { return available; }
  std::int64_t change_count() override { return count_; }
  std::int64_t clear_contents() override;
  std::optional<std::vector<std::vector<std::string>>> item_types() override;
  TypeRead read_type(std::size_t item, std::string_view type,
                     std::optional<std::chrono::milliseconds> within) override;
  std::optional<std::string> read_string() override;
  bool write_items(const std::vector<PasteboardItem>& new_items) override;
  std::optional<std::int64_t> replace_contents(const std::vector<PasteboardItem>& new_items) override;
  std::optional<std::int64_t> replace_with_string(std::string_view text) override;
  std::optional<std::int64_t> replace_own_contents(const std::vector<PasteboardItem>& new_items,
                                                   std::int64_t count) override;
  bool still_ours(std::int64_t count) override { return count_ == count; }
  std::int64_t fetch_count() override { return fetches_; }
  std::int64_t fetch_count_of(std::int64_t pid) override;
  bool taken_by_since(std::int64_t pid, std::int64_t count) override;
  void hand_over() override;

  // What another application does when it copies: owns the pasteboard anew
  // (the change count moves) and puts its items there. A copy by no pid is one whose process
  // cannot be told.
  void app_copy(std::vector<PasteboardItem> new_items, std::optional<std::int64_t> pid = std::nullopt);
  // What another application does when it pastes: fetches the plain text. A fetch by no pid
  // is one whose process cannot be told.
  std::optional<std::string> app_fetch_string(std::optional<std::int64_t> pid = std::nullopt);
  // Sets the contents directly, as the test's starting point.
  void set_items(std::vector<PasteboardItem> new_items);
  std::size_t count_of(std::string_view operation) const;

  std::vector<PasteboardItem> items;
  bool available = true;
  bool refuse_writes = false;
  std::vector<std::string> unreadable_types;  // read as data that did not come
  std::vector<std::string> refused_types;     // read as data its owner has not got after all
  std::vector<std::string> owner_held_types;  // read as data only its owner holds (an X pixmap)
  bool types_unknown = false;                 // item_types gives none
  std::function<void()> on_data_read;         // runs on every data_for_type and read_type
  // Runs on every change of owner (ours and other applications'), as a watcher of the
  // pasteboard learns of it: what it sees there then.
  std::function<void(const std::vector<PasteboardItem>&)> on_owner_change;
  // Runs on hand_over with what it hands over.
  std::function<void(const std::vector<PasteboardItem>&)> on_hand_over;
  std::vector<Operation> operations;

 private:
  void record(std::string_view name);
  void owner_changed();
  std::int64_t count_ = 1;
  std::int64_t fetches_ = 0;
  std::map<std::int64_t, std::int64_t> fetches_by_pid_;
  // The change count of each copy by another application, and its process.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> copies_;
};

// The focused field of an application.
struct SimField {
  std::optional<AttributeValue> selected_text{};
  std::optional<AttributeValue> value{};
  // Settability per attribute; none means the query fails.
  // How the field knows its selected text: LastSelected for an application that shows no text,
  // whose selected text is then what it last selected (PRIMARY).
  SelectionSight selection_sight = SelectionSight::Shown;
  std::optional<bool> selected_text_settable = true;
  std::optional<bool> value_settable = true;
  bool refuses_writes = false;
  // A field that alters what is written to it (one with a length limit keeps only so many bytes,
  // a single-line one turns line breaks into spaces): the element undoes the altered edit and
  // reports the write put back, or, when the field will not take the old text again either,
  // keeps the altered text and reports the write refused after the edit.
  std::optional<std::size_t> max_length{};
  bool single_line = false;
  bool refuses_put_back = false;
  // A field that takes a write at once (answers it done) but shows it only this long after, on
  // the desktop's clock, as one whose text lives in another process does.
  std::chrono::milliseconds write_delay{0};
};

// How an application answers Command+C.
struct CopyBehaviour {
  std::optional<std::vector<PasteboardItem>> copies{};  // none: it copies nothing
  std::chrono::milliseconds delay{5};

  static CopyBehaviour text(std::string text, std::chrono::milliseconds delay = std::chrono::milliseconds{5});
  static CopyBehaviour items(std::vector<PasteboardItem> items,
                             std::chrono::milliseconds delay = std::chrono::milliseconds{5});
  static CopyBehaviour nothing() { return CopyBehaviour{}; }
};

struct SimApp {
  std::optional<AttributeValue> title{};
  std::optional<std::int64_t> pid{};
  std::optional<SimField> field{};  // none: no element has the focus
  CopyBehaviour on_copy{};
  std::vector<std::string> pasted{};  // what Command+V pasted into it
  bool takes_paste = true;            // false: Command+V does nothing here
  // A taken paste replaces the selection: the copy chord copies nothing after it. The first this
  // many pastes are fetched but not put in, and the selection stays (as Chromium now and then does).
  int drops_pastes = 0;
  std::chrono::milliseconds paste_delay{0};  // how long after Command+V it fetches the text
  bool terminal = false;              // a copy chord must not reach it
  bool copies_only_selection = false;  // its copy chord copies nothing with nothing selected
  bool switch_shows_text = true;       // the accessibility switch makes it show its text
  bool comes_forward = true;          // whether bring_to_front focuses it
  // Called as the application handles each copy chord, before it copies: a test's user acts there.
  std::function<void(SimApp&)> on_copy_chord{};
  // Every attribute read or written, with the operation: "read AXValue" ...
  std::vector<std::string> accesses{};
};

// One posted keyboard event.
struct PostedKey {
  std::uint16_t key_code;
  bool key_down;
  std::uint64_t flags;
};

class SimDesktop final : public Accessibility, public KeyEvents {
 public:
  SimDesktop() = default;
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  // The services as the neutral algorithms take them.
  Desktop desktop() { return Desktop{*this, pasteboard, *this, clock}; }

  // Adds an application; the first one added has the focus.
  SimApp& add_app(SimApp app);
  void focus(SimApp* app) { focused_ = app; }
  SimApp* focused_app() { return focused_; }

  // Accessibility interface.
  bool is_trusted() override { return trusted; }
  bool accessibility_switch_on() override { return trusted && switch_on; }
  bool turn_accessibility_switch_on() override {
    ++switch_turns;
    if (has_switch) switch_on = true;
    return has_switch;
  }
  std::unique_ptr<AccessibleElement> focused_element() override;
  std::unique_ptr<AccessibleElement> focused_application() override;
  // Focuses the application with the pid when it comes forward; records the ask.
  bool bring_to_front(std::int64_t pid) override;
  bool copy_chord_unsafe() override { return focused_ && focused_->terminal; }
  bool copy_chord_copies_only_selection() override { return focused_ && focused_->copies_only_selection; }
  InputMark input_mark() override { return input_count_; }
  bool user_acted_since(InputMark mark) override;
  bool user_acted_since_selection() override;

  // The user clicks into the application, or presses a key there that moves its caret.
  void user_acts(SimApp& app);
  // The application changes its selection (takes PRIMARY anew).
  void selection_taken(SimApp& app);
  bool accessibility_switch_shows_text() override { return !focused_ || focused_->switch_shows_text; }

  // KeyEvents interface. A posted key down of C with the Command flag makes the
  // focused application copy (after its delay); of V, paste.
  std::unique_ptr<KeyEventSource> create_source() override;

  // Keys whose down was posted without the matching up.
  std::vector<std::uint16_t> keys_held() const;

  VirtualClock clock;
  SimPasteboard pasteboard;
  bool trusted = true;
  // The desktop's accessibility switch; has_switch false: there is none to turn.
  bool switch_on = true;
  bool has_switch = true;
  int switch_turns = 0;
  // Failure injection: the nth call (1-based, counted over the desktop's
  // life) of creating a source or an event gives none.
  std::optional<int> fail_source_number;
  std::optional<int> fail_event_number;
  int sources_created = 0;
  int events_created = 0;
  std::vector<PostedKey> posted;
  std::vector<std::int64_t> front_requests;  // every bring_to_front pid

 private:
  friend class SimKeyEvent;
  void on_posted(const PostedKey& key);
  std::deque<SimApp> apps_;
  SimApp* focused_ = nullptr;
  // The user's input and the applications' selection changes, counted in one sequence.
  InputMark input_count_ = 0;
  std::vector<std::pair<InputMark, SimApp*>> inputs_;
  std::vector<std::pair<InputMark, SimApp*>> takes_;
};

}  // namespace kivo::platform::testing
