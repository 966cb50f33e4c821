// The accessibility bus: the connection, its calls with their time limits, and the switch.
//
// The calls go out on a D-Bus connection of our own rather than through libatspi. GTK's
// accessibility bridge in this process shares libatspi's connection and reads it from the main
// loop; a call made on that connection from another thread races the main thread for its reply
// and can sit out its whole time limit although the answer came at once. A GDBus connection
// may be used from any thread and does its reading on a thread of its own.

#include "x11_atspi_bus.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "x11_atspi.hpp"

namespace kivo::platform::atspi {

namespace {

Connection share(GDBusConnection* owned) {
  return Connection(owned, [](GDBusConnection* connection) { g_object_unref(connection); });
}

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

// Puts `next` in place of the current connection. Objects found on the previous one keep it.
void replace_connection(Connection next) {
  Connection previous;
  {
    std::lock_guard lock(bus().mutex);
    previous = std::exchange(bus().connection, std::move(next));
  }
}

bool unanswered(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// The message bus itself, on the connection `object` was found on.
ObjectRef bus_daemon(const ObjectRef& object) {
  return ObjectRef{object.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus"};
}

}  // namespace

Connection current_connection() {
  std::lock_guard lock(bus().mutex);
  return bus().connection;
}

gint Deadline::call_limit() const {
  // Rounded up: a call that runs out of the time left ends once the deadline has passed, so the
  // search that made it knows it ran out of time rather than took the failure for an answer.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now()).count();
  return static_cast<gint>(std::clamp<long long>(left, 1, bus().timeout_ms.load()));
}

VariantRef call(const ObjectRef& object, const char* interface, const char* method, GVariant* args,
                const char* reply_type, const Deadline* deadline, bool* no_answer) {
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

VariantRef property(const ObjectRef& object, const char* interface, const char* name, const Deadline* deadline) {
  const Call get = property_call(object, interface, name);
  return unboxed(call(get.object, get.interface, get.method, get.args, get.reply_type, deadline));
}

Call property_call(const ObjectRef& object, const char* interface, const char* name) {
  return {object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)"};
}

VariantRef unboxed(const VariantRef& reply) {
  if (!reply) return VariantRef();
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  return VariantRef(boxed);
}

namespace {

// One call of call_together under way: its answer once it came (null for an error).
struct Awaited {
  GVariant* reply = nullptr;
  int* left = nullptr;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* awaited = static_cast<Awaited*>(data);
  GError* error = nullptr;
  awaited->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error) g_error_free(error);
  --*awaited->left;
}

}  // namespace

std::vector<VariantRef> call_together(const std::vector<Call>& calls, const Deadline* deadline) {
  std::vector<Awaited> awaited(calls.size());
  int left = 0;
  // The answers come to a context of this call's own, which nothing else in the thread runs: the
  // wait below runs none of the thread's other work, as a call of its own would not.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    GDBusConnection* connection = c.object.connection.get();
    if (!connection || g_dbus_connection_is_closed(connection) || (deadline && deadline->passed())) {
      if (c.args) g_variant_unref(g_variant_ref_sink(c.args));
      continue;
    }
    awaited[i].left = &left;
    ++left;
    g_dbus_connection_call(connection, c.object.name.c_str(), c.object.path.c_str(), c.interface, c.method, c.args,
                           G_VARIANT_TYPE(c.reply_type), G_DBUS_CALL_FLAGS_NONE,
                           deadline ? deadline->call_limit() : bus().timeout_ms.load(), nullptr, on_answer,
                           &awaited[i]);
  }
  // Every call ends with an answer, an error or its time limit.
  while (left > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  std::vector<VariantRef> replies;
  replies.reserve(awaited.size());
  for (const Awaited& a : awaited) replies.emplace_back(a.reply);
  return replies;
}

std::optional<std::int64_t> process_of(const ObjectRef& object, const Deadline* deadline) {
  const Call get = process_call(object);
  return process_in(call(get.object, get.interface, get.method, get.args, get.reply_type, deadline));
}

Call process_call(const ObjectRef& object) {
  return {bus_daemon(object), "org.freedesktop.DBus", "GetConnectionUnixProcessID",
          g_variant_new("(s)", object.name.c_str()), "(u)"};
}

std::optional<std::int64_t> process_in(const VariantRef& reply) {
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<std::int64_t>(pid);
}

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

std::optional<std::vector<std::string>> interfaces_of(const ObjectRef& object, const Deadline* deadline) {
  return interfaces_in(call(object, kAccessibleInterface, "GetInterfaces", nullptr, "(as)", deadline));
}

Call interfaces_call(const ObjectRef& object) {
  return {object, kAccessibleInterface, "GetInterfaces", nullptr, "(as)"};
}

std::optional<std::vector<std::string>> interfaces_in(const VariantRef& reply) {
  if (!reply) return std::nullopt;
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  return names;
}

bool has(const std::optional<std::vector<std::string>>& interfaces, std::string_view interface) {
  return interfaces && std::find(interfaces->begin(), interfaces->end(), interface) != interfaces->end();
}

std::optional<std::vector<guint32>> states_of(const ObjectRef& object, const Deadline* deadline) {
  return states_in(call(object, kAccessibleInterface, "GetState", nullptr, "(au)", deadline));
}

Call states_call(const ObjectRef& object) { return {object, kAccessibleInterface, "GetState", nullptr, "(au)"}; }

std::optional<std::vector<guint32>> states_in(const VariantRef& reply) {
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

std::optional<AtspiRole> role_of(const ObjectRef& object, const Deadline* deadline) {
  return role_in(call(object, kAccessibleInterface, "GetRole", nullptr, "(u)", deadline));
}

Call role_call(const ObjectRef& object) { return {object, kAccessibleInterface, "GetRole", nullptr, "(u)"}; }

std::optional<AtspiRole> role_in(const VariantRef& reply) {
  if (!reply) return std::nullopt;
  guint32 value = 0;
  g_variant_get(reply.get(), "(u)", &value);
  return static_cast<AtspiRole>(value);
}

namespace {

// An object reference as a reply holds it ("(so)"); none for the null object.
std::optional<ObjectRef> reference_in(const ObjectRef& asked, GVariant* reference) {
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reference, "(&s&o)", &name, &path);
  if (std::string_view(path) == "/org/a11y/atspi/null" || *name == '\0') return std::nullopt;
  return ObjectRef{asked.connection, name, path};
}

}  // namespace

Call parent_call(const ObjectRef& object) { return property_call(object, kAccessibleInterface, "Parent"); }

Call index_in_parent_call(const ObjectRef& object) {
  return {object, kAccessibleInterface, "GetIndexInParent", nullptr, "(i)"};
}

Call child_count_call(const ObjectRef& parent) { return property_call(parent, kAccessibleInterface, "ChildCount"); }

std::optional<ObjectRef> parent_in(const ObjectRef& object, const VariantRef& reply) {
  VariantRef parent = unboxed(reply);
  if (!parent || !g_variant_is_of_type(parent.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
  return reference_in(object, parent.get());
}

std::optional<Placement> placement_in(ObjectRef parent, const VariantRef& index, const VariantRef& count) {
  if (!index) return std::nullopt;
  Placement placement{std::move(parent)};
  g_variant_get(index.get(), "(i)", &placement.index);
  VariantRef children = unboxed(count);
  if (!children || !g_variant_is_of_type(children.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  placement.count = g_variant_get_int32(children.get());
  if (placement.index < 0 || placement.index >= placement.count) return std::nullopt;
  return placement;
}

std::optional<ObjectRef> child_at(const ObjectRef& parent, int index, const Deadline* deadline) {
  auto reply = call(parent, kAccessibleInterface, "GetChildAtIndex", g_variant_new("(i)", index), "((so))", deadline);
  if (!reply) return std::nullopt;
  GVariant* reference = g_variant_get_child_value(reply.get(), 0);
  auto child = reference_in(parent, reference);
  g_variant_unref(reference);
  return child;
}

std::optional<std::string> text_between(const ObjectRef& object, int start, int end, const Deadline* deadline) {
  auto reply = call(object, kTextInterface, "GetText", g_variant_new("(ii)", start, end), "(s)", deadline);
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return std::string(text);
}

SelectionAnswer first_selection(const ObjectRef& object, const Deadline* deadline) {
  const std::vector<VariantRef> replies = call_together(selection_calls(object), deadline);
  return selection_answer(replies[0], replies[1]);
}

std::vector<Call> selection_calls(const ObjectRef& object) {
  return {{object, kTextInterface, "GetNSelections", nullptr, "(i)"},
          {object, kTextInterface, "GetSelection", g_variant_new("(i)", 0), "(ii)"}};
}

SelectionAnswer selection_answer(const VariantRef& count, const VariantRef& range) {
  if (!count) return {};
  gint n = 0;
  g_variant_get(count.get(), "(i)", &n);
  if (n <= 0) return {true};
  if (!range) return {};
  std::pair<int, int> offsets;
  g_variant_get(range.get(), "(ii)", &offsets.first, &offsets.second);
  if (offsets.first > offsets.second) std::swap(offsets.first, offsets.second);
  if (offsets.first == offsets.second) return {true};
  return {true, offsets};
}

std::optional<int> character_count(const ObjectRef& object, const Deadline* deadline) {
  const Call get = character_count_call(object);
  return character_count_in(call(get.object, get.interface, get.method, get.args, get.reply_type, deadline));
}

Call character_count_call(const ObjectRef& object) {
  return property_call(object, kTextInterface, "CharacterCount");
}

std::optional<int> character_count_in(const VariantRef& reply) {
  VariantRef value = unboxed(reply);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  const gint n = g_variant_get_int32(value.get());
  if (n < 0) return std::nullopt;
  return n;
}

std::optional<ObjectRef> embedded_object_at(const ObjectRef& text, int offset, const Deadline* deadline) {
  auto index = call(text, kHypertextInterface, "GetLinkIndex", g_variant_new("(i)", offset), "(i)", deadline);
  if (!index) return std::nullopt;
  gint link_index = -1;
  g_variant_get(index.get(), "(i)", &link_index);
  if (link_index < 0) return std::nullopt;
  // Each answer is one reference, of the type (so).
  auto link = call(text, kHypertextInterface, "GetLink", g_variant_new("(i)", link_index), "((so))", deadline);
  if (!link) return std::nullopt;
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(link.get(), "((&s&o))", &name, &path);
  const ObjectRef hyperlink{text.connection, name, path};
  auto target = call(hyperlink, kHyperlinkInterface, "GetObject", g_variant_new("(i)", 0), "((so))", deadline);
  if (!target) return std::nullopt;
  g_variant_get(target.get(), "((&s&o))", &name, &path);
  if (std::string_view(path) == "/org/a11y/atspi/null") return std::nullopt;
  return ObjectRef{text.connection, name, path};
}

}  // namespace kivo::platform::atspi

namespace kivo::platform {

using atspi::Connection;
using atspi::VariantRef;

namespace {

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
  const Connection connection = atspi::current_connection();
  return connection && !g_dbus_connection_is_closed(connection.get());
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
  atspi::replace_connection(nullptr);
  const auto now = std::chrono::steady_clock::now();
  if (last_failure && now - *last_failure < retry_interval) return false;
  GDBusConnection* connection = connect_accessibility_bus();
  if (!connection) {
    last_failure = std::chrono::steady_clock::now();
    return false;
  }
  last_failure.reset();
  atspi::bus().timeout_ms = static_cast<gint>(timeout.count());
  atspi::replace_connection(atspi::share(connection));
  return true;
}

}  // namespace kivo::platform
