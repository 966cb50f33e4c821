// The focused accessible and its text over the accessibility bus.
//
// The calls go out on a D-Bus connection of our own rather than through libatspi. GTK's
// accessibility bridge in this process shares libatspi's connection and reads it from the main
// loop; a call made on that connection from another thread races the main thread for its reply
// and can sit out its whole time limit although the answer came at once. A GDBus connection
// may be used from any thread and does its reading on a thread of its own.

#include "x11_atspi.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kivo/platform/replace.hpp"

namespace kivo::platform {

namespace {

constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kTextInterface = "org.a11y.atspi.Text";
constexpr const char* kEditableTextInterface = "org.a11y.atspi.EditableText";
constexpr const char* kCollectionInterface = "org.a11y.atspi.Collection";

// A connection to the accessibility bus, shared by every object found on it.
using Connection = std::shared_ptr<GDBusConnection>;

Connection share(GDBusConnection* owned) {
  return Connection(owned, [](GDBusConnection* connection) { g_object_unref(connection); });
}

// One object on the accessibility bus: the connection it was found on, the bus name of its
// application and its path. A unique bus name means something only on its own connection: once
// that connection is gone (the bus was restarted), another client on the new bus may hold the
// same name. The object is therefore only ever asked on its own connection, and a closed one
// fails its calls.
struct ObjectRef {
  Connection connection;
  std::string name;
  std::string path;
};

// The connection to the accessibility bus: made by the first attempt to connect that succeeds,
// and made anew once the bus has closed it (the bus was restarted).
struct Bus {
  std::mutex mutex;  // guards `connection`
  Connection connection;
  std::atomic<gint> timeout_ms{-1};
};

Bus& bus() {
  static Bus instance;
  return instance;
}

Connection current_connection() {
  std::lock_guard lock(bus().mutex);
  return bus().connection;
}

// Puts `next` in place of the current connection. Objects found on the previous one keep it.
void replace_connection(Connection next) {
  Connection previous;
  {
    std::lock_guard lock(bus().mutex);
    previous = std::exchange(bus().connection, std::move(next));
  }
}

struct VariantRef {
  GVariant* value = nullptr;
  explicit VariantRef(GVariant* v = nullptr) : value(v) {}
  ~VariantRef() {
    if (value) g_variant_unref(value);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  VariantRef(VariantRef&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  GVariant* get() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

// The end of a search that has one time limit in all, however many calls it takes and however
// slowly the application answers them: each call waits at most what is left.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : until_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= until_; }
  // The time limit of the next call: what is left, and never more than one call may wait.
  gint call_limit() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now()).count();
    return static_cast<gint>(std::clamp<long long>(left, 1, bus().timeout_ms.load()));
  }

 private:
  std::chrono::steady_clock::time_point until_;
};

// Whether a call went out and no answer came back: not within the call's limit, or not before
// the connection closed or the application left the bus. The application may have taken it, and
// may still act on it.
bool unanswered(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// A method call of the object, on the object's own connection, with its reply checked against
// `reply_type`; none on any failure (an error reply, a vanished application, the time limit, a
// deadline already passed, a closed connection). `no_answer`, when given, is set when the call
// went out and no answer came (see unanswered).
VariantRef call(const ObjectRef& object, const char* interface, const char* method, GVariant* args,
                const char* reply_type, const Deadline* deadline = nullptr, bool* no_answer = nullptr) {
  if (no_answer) *no_answer = false;
  GDBusConnection* connection = object.connection.get();
  if (!connection || g_dbus_connection_is_closed(connection) || (deadline && deadline->passed())) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return VariantRef();
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, object.name.c_str(), object.path.c_str(), interface,
                                                method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                deadline ? deadline->call_limit() : bus().timeout_ms.load(),
                                                nullptr, &error);
  if (error) {
    if (no_answer) *no_answer = unanswered(error);
    g_error_free(error);
  }
  return VariantRef(reply);
}

// The message bus itself, on the connection `object` was found on.
ObjectRef bus_daemon(const ObjectRef& object) {
  return ObjectRef{object.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus"};
}

// The process of the application that `object` belongs to.
std::optional<std::int64_t> process_of(const ObjectRef& object, const Deadline* deadline = nullptr) {
  auto reply = call(bus_daemon(object), "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                    g_variant_new("(s)", object.name.c_str()), "(u)", deadline);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<std::int64_t>(pid);
}

// The objects a reply lists, on the connection it came on.
std::vector<ObjectRef> object_list(const Connection& connection, GVariant* reply) {
  std::vector<ObjectRef> objects;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) objects.push_back(ObjectRef{connection, name, path});
  g_variant_iter_free(iter);
  return objects;
}

// The names of the interfaces the object implements; none when it cannot be asked.
std::optional<std::vector<std::string>> interfaces_of(const ObjectRef& object, const Deadline* deadline = nullptr) {
  auto reply = call(object, kAccessibleInterface, "GetInterfaces", nullptr, "(as)", deadline);
  if (!reply) return std::nullopt;
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  return names;
}

// Whether the interfaces, when known, hold `interface`.
bool has(const std::optional<std::vector<std::string>>& interfaces, std::string_view interface) {
  return interfaces && std::find(interfaces->begin(), interfaces->end(), interface) != interfaces->end();
}

// The object's states as the bus sends them: a bit set in 32-bit words.
std::optional<std::vector<guint32>> states_of(const ObjectRef& object, const Deadline* deadline = nullptr) {
  auto reply = call(object, kAccessibleInterface, "GetState", nullptr, "(au)", deadline);
  if (!reply) return std::nullopt;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(au)", &iter);
  std::vector<guint32> words;
  guint32 word = 0;
  while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
  g_variant_iter_free(iter);
  return words;
}

bool contains_state(const std::vector<guint32>& words, AtspiStateType state) {
  const auto bit = static_cast<std::size_t>(state);
  return bit / 32 < words.size() && ((words[bit / 32] >> (bit % 32)) & 1U) != 0;
}

std::optional<std::string> text_between(const ObjectRef& object, int start, int end) {
  auto reply = call(object, kTextInterface, "GetText", g_variant_new("(ii)", start, end), "(s)");
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return std::string(text);
}

// The selection's character offsets; none when there is none.
std::optional<std::pair<int, int>> first_selection(const ObjectRef& object) {
  auto count = call(object, kTextInterface, "GetNSelections", nullptr, "(i)");
  if (!count) return std::nullopt;
  gint n = 0;
  g_variant_get(count.get(), "(i)", &n);
  if (n <= 0) return std::nullopt;
  auto range = call(object, kTextInterface, "GetSelection", g_variant_new("(i)", 0), "(ii)");
  if (!range) return std::nullopt;
  std::pair<int, int> offsets;
  g_variant_get(range.get(), "(ii)", &offsets.first, &offsets.second);
  if (offsets.first > offsets.second) std::swap(offsets.first, offsets.second);
  if (offsets.first == offsets.second) return std::nullopt;
  return offsets;
}

std::optional<int> character_count(const ObjectRef& object) {
  auto reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kTextInterface, "CharacterCount"), "(v)");
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantRef value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  const gint n = g_variant_get_int32(value.get());
  if (n < 0) return std::nullopt;
  return n;
}

// Whether an edit may have been made, or may still be: answered as done, or not answered at all
// (an application busy past the call's limit makes it when it comes to it). Only an answer that
// refused it, or a call that never went out, says it was not made.
bool edit_may_land(const ObjectRef& object, const char* method, GVariant* args) {
  bool no_answer = false;
  auto reply = call(object, kEditableTextInterface, method, args, "(b)", nullptr, &no_answer);
  if (!reply) return no_answer;
  gboolean done = FALSE;
  g_variant_get(reply.get(), "(b)", &done);
  return done;
}

// How an application counts positions in its text. The interface counts characters, and reads
// InsertText's length in bytes, as GTK does. Qt counts positions, lengths and CharacterCount in
// UTF-16 units (a character beyond the 16-bit plane takes two) and reads InsertText's length so
// too, padding a longer text with garbage. LibreOffice calls its toolkit "gtk" and reads
// InsertText's length in bytes, yet counts positions in UTF-16 units. Only Qt's unit for the
// length is told by the name; the unit of positions shows in a text of known length: the one
// inserted.
enum class TextUnits { Characters, Utf16 };

TextUnits text_units_of(const ObjectRef& app) {
  auto reply = call(app, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.a11y.atspi.Application", "ToolkitName"), "(v)");
  if (!reply) return TextUnits::Characters;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  VariantRef value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return TextUnits::Characters;
  const std::string toolkit = g_variant_get_string(value.get(), nullptr);
  return toolkit == "Qt" ? TextUnits::Utf16 : TextUnits::Characters;
}

gint utf16_units(const std::string& text) {
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(text.c_str(), static_cast<glong>(text.size()), nullptr, &units, nullptr);
  g_free(utf16);
  return static_cast<gint>(units);
}

gint characters_of(const std::string& text) {
  return static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

// InsertText's length argument for `text`.
gint insert_length(const std::string& text, TextUnits units) {
  return units == TextUnits::Utf16 ? utf16_units(text) : static_cast<gint>(text.size());
}

// How much of the text after the selection a write keeps to recognise the document by.
constexpr int kFollowingContext = 32;

class AtspiElement final : public AccessibleElement {
 public:
  // `focused`: the focused objects, each inside the one before it (at least one).
  AtspiElement(std::vector<ObjectRef> focused, ObjectRef app, SelectionFallback fallback)
      : focused_(std::move(focused)), app_(std::move(app)), fallback_(std::move(fallback)) {}

  std::optional<AttributeValue> attribute(std::string_view name) override {
    if (name == kSelectedTextAttribute) {
      std::optional<Selection> selected = selection();
      if (!selected) return std::nullopt;
      return AttributeValue(std::move(selected->text));
    }
    if (name == kValueAttribute) {
      if (!implements(kTextInterface)) return std::nullopt;
      auto whole = text_between(object(), 0, -1);
      if (!whole) return std::nullopt;
      return AttributeValue(std::move(*whole));
    }
    return std::nullopt;
  }

  std::optional<bool> is_settable(std::string_view name) override {
    if (name != kSelectedTextAttribute && name != kValueAttribute) return false;
    // Only a text has a selection or a value to set. An object without one (a container that
    // holds the focus around the text inside it) says nothing about either: it is not read-only.
    if (!interfaces_known() || !implements(kTextInterface)) return std::nullopt;
    auto states = states_of(object());
    if (!states) return std::nullopt;
    if (!contains_state(*states, ATSPI_STATE_EDITABLE)) return false;
    // An editable text without editing calls of its own (a browser's rich-text editor, whose
    // paragraphs are objects inside it) is not read-only either: the user's own paste edits it.
    if (!implements(kEditableTextInterface)) return std::nullopt;
    return true;
  }

  WriteOutcome set_attribute(std::string_view name, std::string_view value) override {
    pending_.reset();
    if (!implements(kEditableTextInterface) || !implements(kTextInterface)) return WriteOutcome::Refused;
    const std::string contents(value);
    if (name == kValueAttribute) return replace_whole(contents);
    if (name != kSelectedTextAttribute) return WriteOutcome::Refused;
    return replace_selected(contents);
  }

  WriteOutcome recheck_write() override {
    if (!pending_) return WriteOutcome::Unconfirmed;
    switch (pending_->step) {
      case Step::Whole:
        return after_whole(true);
      case Step::Insert:
        return after_insert(true);
      case Step::Delete:
        return after_delete(true);
    }
    return WriteOutcome::Unconfirmed;
  }

  std::optional<std::int64_t> pid() override { return process_of(focused_.back()); }

 private:
  // The user's selection as the focused text shows it, or as PRIMARY does where the focused text
  // holds only part of it: a word processor keeps each paragraph a text of its own, and a
  // selection over two paragraphs shows in the focused one only as the part that lies inside it,
  // running up to its start or its end. PRIMARY, when the focused application owns it, holds the
  // whole. A browser's rich-text editor shows each paragraph (and each link inside one) as an
  // object of its own, standing in its text as U+FFFC: a selection there shows as those
  // characters, never as the words, which only PRIMARY holds.
  struct Selection {
    std::string text;
    bool partial = false;  // the focused text's selection is only part of it
    std::optional<std::pair<int, int>> range{};  // where the focused text holds it, when it does
  };

  std::optional<Selection> selection() {
    std::optional<std::pair<int, int>> range;
    std::optional<std::string> part;
    if (implements(kTextInterface)) {
      range = first_selection(object());
      if (range) part = text_between(object(), range->first, range->second);
    }
    if (!part) {
      if (!fallback_) return std::nullopt;
      auto primary = fallback_();
      if (!primary) return std::nullopt;
      return Selection{std::move(*primary)};
    }
    if (part->find(kObjectReplacementCharacter) != std::string::npos) {
      auto primary = fallback_ ? fallback_() : std::nullopt;
      if (!primary) return std::nullopt;
      return Selection{std::move(*primary), true, range};
    }
    if (!fallback_ || !(range->first == 0 || range->second == character_count(object()))) {
      return Selection{std::move(*part), false, range};
    }
    auto primary = fallback_();
    if (primary && primary->size() > part->size() && primary->find(*part) != std::string::npos) {
      return Selection{std::move(*primary), true, range};
    }
    return Selection{std::move(*part), false, range};
  }

  // The whole text is the value only when it reads back exactly; it counts as untouched only
  // when it reads back as it was. A text altered on its way in is replaced by the old one again.
  WriteOutcome replace_whole(const std::string& value) {
    auto before = text_between(object(), 0, -1);
    if (!before) return WriteOutcome::Refused;
    pending_ = Pending{.step = Step::Whole, .value = value, .text_before = std::move(*before)};
    return after_whole(edit_may_land(object(), "SetTextContents", g_variant_new("(s)", value.c_str())));
  }

  // `may_land`: the edit was answered as done, or not answered at all. An application that may
  // still make it and shows no change yet (or cannot be read just now) leaves the write
  // unconfirmed, never refused: something else written there now could end up beside it.
  WriteOutcome after_whole(bool may_land) {
    auto after = text_between(object(), 0, -1);
    if (!after) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAfterEdit;
    if (after == pending_->value) return WriteOutcome::Written;
    // Unchanged: an application that took the text may not show it yet.
    if (after == pending_->text_before) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAsItWas;
    edit_may_land(object(), "SetTextContents", g_variant_new("(s)", pending_->text_before.c_str()));
    return text_between(object(), 0, -1) == pending_->text_before ? WriteOutcome::RefusedAsItWas
                                                                  : WriteOutcome::RefusedAfterEdit;
  }

  // AT-SPI has no "replace the selection": the text goes in at the selection's end first and the
  // selection is deleted only once the insert is seen to have taken, so a refused insert loses
  // none of the user's text. An insert that took in part or altered (a field with a length limit,
  // one that rewrites line breaks), or a delete refused after a whole insert, is undone: the
  // inserted text deleted, and the document read back as it was (the selection and the text after
  // it). Either step may be answered as done before the document shows it, or not be answered
  // within the call's limit; it is then left pending, and recheck_write carries it on.
  WriteOutcome replace_selected(const std::string& value) {
    // A selection the focused text holds only in part cannot be written here: the rest of it lies
    // in other texts. Nothing has been sent: it may be pasted over as a whole.
    auto selected = selection();
    if (!selected || selected->partial || !selected->range) return WriteOutcome::Refused;
    const std::pair<int, int> range = *selected->range;
    auto before = character_count(object());
    if (!before) return WriteOutcome::Refused;
    const int following_end = std::min(range.second + kFollowingContext, *before);
    auto following = text_between(object(), range.second, following_end);
    if (!following) return WriteOutcome::Refused;
    pending_ = Pending{.step = Step::Insert,
                       .value = value,
                       .range = range,
                       .count_before = *before,
                       .selected = std::move(selected->text),
                       .following = std::move(*following),
                       .following_count = following_end - range.second};
    if (value.empty()) return delete_selection();
    return after_insert(edit_may_land(object(), "InsertText",
                                      g_variant_new("(isi)", range.second, value.c_str(),
                                                    insert_length(value, text_units()))));
  }

  WriteOutcome after_insert(bool may_land) {
    Pending& write = *pending_;
    auto after = character_count(object());
    if (!after) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAfterEdit;
    if (after == write.count_before) return may_land ? WriteOutcome::Unconfirmed : WriteOutcome::RefusedAsItWas;
    const int added = *after - write.count_before;
    // The positions the value takes, in the application's own unit, which its count shows.
    const bool whole_value = added == utf16_units(write.value) ||
                             (text_units() == TextUnits::Characters && added == characters_of(write.value));
    const int end = write.range.second;
    if (!whole_value || text_between(object(), end, end + added) != write.value) return undo_insert(added);
    write.inserted = added;
    return delete_selection();
  }

  WriteOutcome delete_selection() {
    pending_->step = Step::Delete;
    return after_delete(
        edit_may_land(object(), "DeleteText", g_variant_new("(ii)", pending_->range.first, pending_->range.second)));
  }

  WriteOutcome after_delete(bool may_land) {
    const Pending& write = *pending_;
    const int selected = write.range.second - write.range.first;
    const int inserted_count = write.count_before + write.inserted;
    auto after = character_count(object());
    if (after && *after == inserted_count - selected) return WriteOutcome::Written;
    if ((!after || after == inserted_count) && may_land) return WriteOutcome::Unconfirmed;
    // The delete was refused with the document showing both texts: the inserted one goes again.
    if (after == inserted_count) return write.inserted == 0 ? WriteOutcome::RefusedAsItWas : undo_insert(write.inserted);
    return WriteOutcome::RefusedAfterEdit;
  }

  // Deletes the `added` positions an insert put after the selection, once the document shows
  // them there: the selection and the text that followed it are unchanged around them. The
  // document then has to read back as it was.
  WriteOutcome undo_insert(int added) {
    const Pending& write = *pending_;
    const int end = write.range.second;
    if (added <= 0 || !reads_as(end + added)) return WriteOutcome::RefusedAfterEdit;
    edit_may_land(object(), "DeleteText", g_variant_new("(ii)", end, end + added));
    return character_count(object()) == write.count_before && reads_as(end) ? WriteOutcome::RefusedAsItWas
                                                                                   : WriteOutcome::RefusedAfterEdit;
  }

  // Whether the selection still reads as it did before the write, and the text that followed it
  // does so from `following_at` on.
  bool reads_as(int following_at) {
    const auto& write = *pending_;
    return text_between(object(), write.range.first, write.range.second) == write.selected &&
           text_between(object(), following_at, following_at + write.following_count) == write.following;
  }

  // Asked only for a write, which alone needs it: finding the element stays one call shorter.
  TextUnits text_units() {
    if (!units_) units_ = text_units_of(app_);
    return *units_;
  }

  // The focused object the element stands for, picked when first needed. Applications mark more
  // than one object focused, one inside the other: a word processor its document pane around the
  // paragraph being edited, Qt its text field around the field's viewport, which has no text. It
  // is the innermost of them that is a text, else the innermost.
  const ObjectRef& object() {
    if (object_) return *object_;
    for (auto it = focused_.rbegin(); it != focused_.rend(); ++it) {
      auto interfaces = interfaces_of(*it);
      if (has(interfaces, kTextInterface)) {
        interfaces_ = std::move(interfaces);
        return object_.emplace(*it);
      }
    }
    return object_.emplace(focused_.back());
  }

  // An object's interfaces do not change: asked until one answer comes, then kept.
  bool interfaces_known() {
    if (!interfaces_) interfaces_ = interfaces_of(object());
    return interfaces_.has_value();
  }
  bool implements(std::string_view interface) { return interfaces_known() && has(interfaces_, interface); }

  // The write under way: its step, and what the document held before it.
  enum class Step { Whole, Insert, Delete };
  struct Pending {
    Step step;
    std::string value;
    std::string text_before{};    // the whole text, for Whole
    std::pair<int, int> range{};  // the selection, for Insert and Delete
    int count_before = 0;
    std::string selected{};   // the selection's text before the write
    std::string following{};  // the text after the selection before the write, a little of it
    int following_count = 0;  // the positions it takes
    int inserted = 0;         // the positions the value took
  };

  std::vector<ObjectRef> focused_;
  std::optional<ObjectRef> object_;  // the one among them it stands for, once picked
  ObjectRef app_;
  SelectionFallback fallback_;
  std::optional<Pending> pending_;
  std::optional<TextUnits> units_;
  std::optional<std::vector<std::string>> interfaces_;
};

// The application on the desktop whose process is pid, asked anew each time: applications come
// and go.
std::optional<ObjectRef> application_of(const Connection& connection, std::int64_t pid, const Deadline& deadline) {
  const ObjectRef desktop{connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  auto reply = call(desktop, kAccessibleInterface, "GetChildren", nullptr, "(a(so))", &deadline);
  if (!reply) return std::nullopt;
  for (ObjectRef& app : object_list(connection, reply.get())) {
    if (process_of(app, &deadline) == pid) return std::move(app);
  }
  return std::nullopt;
}

// How many objects the walk for the focused one looks at before it gives up. It keeps no more
// than these in its queue: a wide or deep tree cannot make it hold more, or ask for more.
constexpr std::size_t kFocusWalkLimit = 600;

std::vector<ObjectRef> children_of(const ObjectRef& object, const Deadline& deadline) {
  auto reply = call(object, kAccessibleInterface, "GetChildren", nullptr, "(a(so))", &deadline);
  if (!reply) return {};
  return object_list(object.connection, reply.get());
}

// The focused objects, each inside the one before it, found by walking the showing part of the
// tree breadth first, for applications that do not answer a match rule (Qt's bridge has no
// Collection interface). Once a focused object is found, only what lies inside it is looked at
// further.
std::vector<ObjectRef> walk_to_focused(const ObjectRef& app, const Deadline& deadline) {
  std::vector<ObjectRef> found;
  std::vector<ObjectRef> queue = children_of(app, deadline);
  if (queue.size() > kFocusWalkLimit) queue.resize(kFocusWalkLimit);
  for (std::size_t next = 0; next < queue.size() && !deadline.passed(); ++next) {
    const ObjectRef object = queue[next];
    auto states = states_of(object, &deadline);
    if (!states) continue;
    if (contains_state(*states, ATSPI_STATE_FOCUSED)) {
      found.push_back(object);
      queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(next) + 1, queue.end());
    } else if (!contains_state(*states, ATSPI_STATE_SHOWING)) {
      continue;  // what is not on screen holds no keyboard focus
    }
    if (queue.size() >= kFocusWalkLimit) continue;
    for (ObjectRef& child : children_of(object, deadline)) {
      if (queue.size() >= kFocusWalkLimit) break;
      queue.push_back(std::move(child));
    }
  }
  return found;
}

// The first focused object inside `scope` (not `scope` itself) in the canonical order, asked by a
// match rule: an empty list when there is none, none when the application does not answer one.
std::optional<std::vector<ObjectRef>> first_focused_inside(const ObjectRef& scope, const Deadline& deadline) {
  // The match rule: every one of the states (focused), no attribute, role or interface condition.
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  const auto focused = static_cast<unsigned>(ATSPI_STATE_FOCUSED);
  for (unsigned word = 0; word <= focused / 32; ++word) {
    g_variant_builder_add(&states, "i", word == focused / 32 ? static_cast<gint32>(1U << (focused % 32)) : 0);
  }
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, &attributes,
                                 ATSPI_Collection_MATCH_NONE, &roles, ATSPI_Collection_MATCH_NONE, &interfaces,
                                 ATSPI_Collection_MATCH_NONE, FALSE);
  auto reply = call(scope, kCollectionInterface, "GetMatches",
                    g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                  static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
                    "(a(so))", &deadline);
  if (!reply) return std::nullopt;
  return object_list(scope.connection, reply.get());
}

// How many focused objects, one inside the other, the search goes through at most.
constexpr std::size_t kFocusNestingLimit = 8;

// The focused objects, each inside the one before it, asked by match rules; none when the
// application does not answer one. Each focused object found is asked for a focused one inside it
// in turn, and each question stops at its first match: a large tree after the focus (a long web
// page) is never gone through.
std::optional<std::vector<ObjectRef>> focused_by_rule(const ObjectRef& app, const Deadline& deadline) {
  auto first = first_focused_inside(app, deadline);
  if (!first) return std::nullopt;
  std::vector<ObjectRef> found = std::move(*first);
  while (!found.empty() && found.size() < kFocusNestingLimit) {
    auto inner = first_focused_inside(found.back(), deadline);
    // Nothing focused inside, or no answer (the time is up, or the object answers no match rule).
    if (!inner || inner->empty() || inner->front().path == found.back().path) break;
    found.push_back(std::move(inner->front()));
  }
  return found;
}

// The focused objects of the application, each inside the one before it (the element picks among
// them); none when nothing has the focus.
std::optional<std::vector<ObjectRef>> focused_in(const ObjectRef& app, const Deadline& deadline) {
  auto focused = focused_by_rule(app, deadline);
  if (!focused) focused = walk_to_focused(app, deadline);
  if (focused->empty()) return std::nullopt;
  return focused;
}

// The session bus, when one is known (GIO would launch a bus of its own otherwise); a new
// reference, or none.
GDBusConnection* session_bus() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) g_error_free(error);
  return session;
}

constexpr const char* kLauncherName = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr gint kLauncherTimeoutMs = 2000;

std::optional<std::string> accessibility_bus_address() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return std::string(address);
  GDBusConnection* session = session_bus();
  if (!session) return std::nullopt;
  GError* error = nullptr;
  // Starts the accessibility bus when nothing has asked for it yet.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string result(address);
  g_variant_unref(reply);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<bool> accessibility_switch() {
  GDBusConnection* session = session_bus();
  if (!session) return std::nullopt;
  GError* error = nullptr;
  // No auto-start: asking must not bring a launcher up.
  GVariant* reply = g_dbus_connection_call_sync(
      session, kLauncherName, kLauncherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kStatusInterface, "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kLauncherTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  VariantRef value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

bool set_accessibility_switch(bool on) {
  GDBusConnection* session = session_bus();
  if (!session) return false;
  GError* error = nullptr;
  // The user asked for it: the launcher may be started by activation.
  GVariant* reply = g_dbus_connection_call_sync(
      session, kLauncherName, kLauncherPath, "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", kStatusInterface, "IsEnabled", g_variant_new_boolean(on ? TRUE : FALSE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kLauncherTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return accessibility_switch() == on;
}

namespace {

GDBusConnection* connect_accessibility_bus() {
  // Without a known bus GIO would launch one of its own for us.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("AT_SPI_BUS_ADDRESS")) return nullptr;
  auto address = accessibility_bus_address();
  if (!address) return nullptr;
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_error_free(error);
    return nullptr;
  }
  // A bus that goes away is connected to anew: it must not end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

bool connection_open() {
  const Connection connection = current_connection();
  return connection && !g_dbus_connection_is_closed(connection.get());
}

}  // namespace

bool atspi_available(std::chrono::milliseconds timeout, std::chrono::milliseconds retry_interval) {
  if (connection_open()) return true;
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> last_failure;
  // Callers meanwhile wait for the attempt under way rather than start one of their own.
  std::lock_guard lock(mutex);
  if (connection_open()) return true;
  // A connection the bus closed (the bus was restarted, as when the session's accessibility
  // services are restarted) answers nothing ever again: it is dropped, and the new bus connected
  // to as at first. Elements found on it keep it, and fail their calls.
  replace_connection(nullptr);
  const auto now = std::chrono::steady_clock::now();
  if (last_failure && now - *last_failure < retry_interval) return false;
  GDBusConnection* connection = connect_accessibility_bus();
  if (!connection) {
    last_failure = std::chrono::steady_clock::now();
    return false;
  }
  last_failure.reset();
  bus().timeout_ms = static_cast<gint>(timeout.count());
  replace_connection(share(connection));
  return true;
}

std::unique_ptr<AccessibleElement> atspi_focused_element(std::int64_t pid, SelectionFallback fallback,
                                                         std::chrono::milliseconds search_limit,
                                                         bool* terminal) {
  if (terminal) *terminal = false;
  // The whole search, and the element it finds, stay on the connection of this moment.
  const Connection connection = current_connection();
  if (!connection) return nullptr;
  const Deadline deadline(search_limit);
  auto app = application_of(connection, pid, deadline);
  if (!app) return nullptr;
  auto focused = focused_in(*app, deadline);
  if (!focused) return nullptr;
  // A terminal may mark a child of it focused as well (its scrolled view, a cell): any focused
  // object that is a terminal makes the copy chord an interrupt.
  for (std::size_t i = 0; terminal && !*terminal && i < focused->size(); ++i) {
    auto role = call((*focused)[i], kAccessibleInterface, "GetRole", nullptr, "(u)", &deadline);
    guint32 value = 0;
    if (role) g_variant_get(role.get(), "(u)", &value);
    *terminal = role && value == static_cast<guint32>(ATSPI_ROLE_TERMINAL);
  }
  return std::make_unique<AtspiElement>(std::move(*focused), std::move(*app), std::move(fallback));
}

}  // namespace kivo::platform
