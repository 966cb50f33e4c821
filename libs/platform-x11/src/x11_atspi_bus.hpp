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

// One of several calls made together (call_together): as the arguments of `call`, `args` taken.
struct Call {
  ObjectRef object;
  const char* interface;
  const char* method;
  GVariant* args;
  const char* reply_type;
};
// The call that reads a property of the object's interface; its answer unboxed by `unboxed`.
Call property_call(const ObjectRef& object, const char* interface, const char* name);
VariantRef unboxed(const VariantRef& reply);

// The calls sent one after the other without waiting for any answer, then their answers waited
// for together: each call costs the caller no round trip of its own to the application, which
// answers them in turn as they come. The answers in the order of the calls, each as `call` would
// give it (the deadline as there, every call's limit taken when it is sent). Only for calls that
// do not depend on each other's answers: each goes out whatever the others answer.
std::vector<VariantRef> call_together(const std::vector<Call>& calls, const Deadline* deadline = nullptr);

// The process of the application that `object` belongs to.
std::optional<std::int64_t> process_of(const ObjectRef& object, const Deadline* deadline = nullptr);
// The call of process_of, for call_together, and what its answer says.
Call process_call(const ObjectRef& object);
std::optional<std::int64_t> process_in(const VariantRef& reply);

// The objects a reply of the type "(a(so))" lists, on the connection it came on.
std::vector<ObjectRef> object_list(const Connection& connection, GVariant* reply);

// The names of the interfaces the object implements; none when it cannot be asked.
std::optional<std::vector<std::string>> interfaces_of(const ObjectRef& object, const Deadline* deadline = nullptr);
// The call of interfaces_of, for call_together, and what its answer says.
Call interfaces_call(const ObjectRef& object);
std::optional<std::vector<std::string>> interfaces_in(const VariantRef& reply);
// Whether the interfaces, when known, hold `interface`.
bool has(const std::optional<std::vector<std::string>>& interfaces, std::string_view interface);

// The object's states as the bus sends them: a bit set in 32-bit words.
std::optional<std::vector<guint32>> states_of(const ObjectRef& object, const Deadline* deadline = nullptr);
// The call of states_of, for call_together, and what its answer says.
Call states_call(const ObjectRef& object);
std::optional<std::vector<guint32>> states_in(const VariantRef& reply);
bool contains_state(const std::vector<guint32>& words, AtspiStateType state);

// The object's role; none when it cannot be asked.
std::optional<AtspiRole> role_of(const ObjectRef& object, const Deadline* deadline = nullptr);
// The call of role_of, for call_together, and what its answer says.
Call role_call(const ObjectRef& object);
std::optional<AtspiRole> role_in(const VariantRef& reply);

// Where an object sits among its parent's children.
struct Placement {
  ObjectRef parent;
  int index = 0;   // its own index among them
  int count = 0;   // how many there are
};
// The calls that tell it, for call_together: the object's parent and its index among the parent's
// children, then, once the parent is known, how many children the parent has.
Call parent_call(const ObjectRef& object);
Call index_in_parent_call(const ObjectRef& object);
Call child_count_call(const ObjectRef& parent);
// The parent `object`'s parent_call answered; none when it cannot be read or there is none.
std::optional<ObjectRef> parent_in(const ObjectRef& object, const VariantRef& reply);
// The placement the answers of the other two give; none when either cannot be read or they do not
// fit together.
std::optional<Placement> placement_in(ObjectRef parent, const VariantRef& index, const VariantRef& count);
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
// The two calls it takes (the count of selections, the first one's range) are made together: the
// range of a text without one is not looked at.
SelectionAnswer first_selection(const ObjectRef& object, const Deadline* deadline = nullptr);
// Those calls, for call_together with others, and what their two answers say.
std::vector<Call> selection_calls(const ObjectRef& object);
SelectionAnswer selection_answer(const VariantRef& count, const VariantRef& range);
// How many positions the text has; none when it cannot be read.
std::optional<int> character_count(const ObjectRef& object, const Deadline* deadline = nullptr);
// The call of character_count, for call_together, and what its answer says.
Call character_count_call(const ObjectRef& object);
std::optional<int> character_count_in(const VariantRef& reply);

// The object a text shows as U+FFFC at `offset` (Hypertext: the link at that character, and the
// object that link stands for); none when it cannot be told.
std::optional<ObjectRef> embedded_object_at(const ObjectRef& text, int offset, const Deadline* deadline = nullptr);

}  // namespace kivo::platform::atspi
