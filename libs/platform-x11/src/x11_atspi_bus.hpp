#pragma once
// The accessibility bus and the calls made on it: one D-Bus connection of our own, the objects
// found on it, and the time limits of their calls. Used by the search for the focused object and
// by the element's read and write.

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::platform::atspi {

inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kEditableTextInterface = "org.a11y.atspi.EditableText";
inline constexpr const char* kCollectionInterface = "org.a11y.atspi.Collection";
inline constexpr const char* kHypertextInterface = "org.a11y.atspi.Hypertext";
inline constexpr const char* kHyperlinkInterface = "org.a11y.atspi.Hyperlink";

// A connection to the accessibility bus, shared by every object found on it.
using Connection = std::shared_ptr<GDBusConnection>;

// The connection of this moment; none before the first connection or after the bus closed it.
Connection current_connection();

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

class VariantRef {
 public:
  explicit VariantRef(GVariant* v = nullptr) : value_(v) {}
  ~VariantRef() {
    if (value_) g_variant_unref(value_);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  VariantRef(VariantRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_ = nullptr;
};

// The end of a search that has one time limit in all, however many calls it takes and however
// slowly the application answers them: each call waits at most what is left.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : until_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= until_; }
  // The time limit of the next call: what is left, and never more than one call may wait.
  gint call_limit() const;

 private:
  std::chrono::steady_clock::time_point until_;
};

// A method call of the object, on the object's own connection, with its reply checked against
// `reply_type`; none on any failure (an error reply, a vanished application, the time limit, a
// deadline already passed, a closed connection). `no_answer`, when given, is set when the call
// went out and no answer came: not within the call's limit, or not before the connection closed
// or the application left the bus. The application may have taken it, and may still act on it.
VariantRef call(const ObjectRef& object, const char* interface, const char* method, GVariant* args,
                const char* reply_type, const Deadline* deadline = nullptr, bool* no_answer = nullptr);

// A property of the object's interface, unboxed; none when it cannot be read.
VariantRef property(const ObjectRef& object, const char* interface, const char* name,
                    const Deadline* deadline = nullptr);

// The process of the application that `object` belongs to.
std::optional<std::int64_t> process_of(const ObjectRef& object, const Deadline* deadline = nullptr);

// The objects a reply of the type "(a(so))" lists, on the connection it came on.
std::vector<ObjectRef> object_list(const Connection& connection, GVariant* reply);

// The names of the interfaces the object implements; none when it cannot be asked.
std::optional<std::vector<std::string>> interfaces_of(const ObjectRef& object, const Deadline* deadline = nullptr);
// Whether the interfaces, when known, hold `interface`.
bool has(const std::optional<std::vector<std::string>>& interfaces, std::string_view interface);

// The object's states as the bus sends them: a bit set in 32-bit words.
std::optional<std::vector<guint32>> states_of(const ObjectRef& object, const Deadline* deadline = nullptr);
bool contains_state(const std::vector<guint32>& words, AtspiStateType state);

// The object's role; none when it cannot be asked.
std::optional<AtspiRole> role_of(const ObjectRef& object, const Deadline* deadline = nullptr);

// Where an object sits among its parent's children.
struct Placement {
  ObjectRef parent;
  int index = 0;   // its own index among them
  int count = 0;   // how many there are
};
// None when any of it cannot be read, or the object has no parent.
std::optional<Placement> placement_of(const ObjectRef& object, const Deadline* deadline = nullptr);
// The parent's child at `index`; none when it cannot be read or there is none.
std::optional<ObjectRef> child_at(const ObjectRef& parent, int index, const Deadline* deadline = nullptr);

// The text between two character offsets (-1 as the end: to the end of the text).
std::optional<std::string> text_between(const ObjectRef& object, int start, int end,
                                        const Deadline* deadline = nullptr);
// What a text answered about its first selection. A call that failed or went unanswered says
// nothing about the selection: it is not "no selection".
struct SelectionAnswer {
  bool answered = false;
  std::optional<std::pair<int, int>> range{};  // in order; none when there is none or it is empty
};
SelectionAnswer first_selection(const ObjectRef& object, const Deadline* deadline = nullptr);
// How many positions the text has; none when it cannot be read.
std::optional<int> character_count(const ObjectRef& object, const Deadline* deadline = nullptr);

// The object a text shows as U+FFFC at `offset` (Hypertext: the link at that character, and the
// object that link stands for); none when it cannot be told.
std::optional<ObjectRef> embedded_object_at(const ObjectRef& text, int offset, const Deadline* deadline = nullptr);

}  // namespace kivo::platform::atspi
