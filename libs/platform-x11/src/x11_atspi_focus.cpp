// The search for the focused accessible of an application on the accessibility bus.
#include <atspi/atspi-constants.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "x11_atspi.hpp"
#include "x11_atspi_bus.hpp"
#include "x11_atspi_element.hpp"

namespace kivo::platform {

using atspi::Deadline;
using atspi::ObjectRef;

namespace {

// The application on the desktop whose process is pid, asked anew each time: applications come
// and go. The processes of all of them are asked at once: the bus answers them in about the time
// it takes to answer one.
std::optional<ObjectRef> application_of(const atspi::Connection& connection, std::int64_t pid,
                                        const Deadline& deadline) {
  const ObjectRef desktop{connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  auto reply = atspi::call(desktop, atspi::kAccessibleInterface, "GetChildren", nullptr, "(a(so))", &deadline);
  if (!reply) return std::nullopt;
  std::vector<ObjectRef> apps = atspi::object_list(connection, reply.get());
  std::vector<atspi::Call> calls;
  calls.reserve(apps.size());
  for (const ObjectRef& app : apps) calls.push_back(atspi::process_call(app));
  const std::vector<atspi::VariantRef> processes = atspi::call_together(calls, &deadline);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (atspi::process_in(processes[i]) == pid) return std::move(apps[i]);
  }
  return std::nullopt;
}

// How many objects the walk for the focused one looks at before it gives up. It keeps no more
// than these in its queue: a wide or deep tree cannot make it hold more, or ask for more.
constexpr std::size_t kFocusWalkLimit = 600;

std::vector<ObjectRef> children_of(const ObjectRef& object, const Deadline& deadline) {
  auto reply = atspi::call(object, atspi::kAccessibleInterface, "GetChildren", nullptr, "(a(so))", &deadline);
  if (!reply) return {};
  return atspi::object_list(object.connection, reply.get());
}

// One object the walk met: the object, the one it was met inside (an index into the walk's list,
// kNoParent for the application's own children) and whether it is focused.
struct Met {
  ObjectRef object;
  std::size_t parent;
  bool focused = false;
};
constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// The focused object nearest above `index` in the walk; kNoParent when there is none.
std::size_t focused_above(const std::vector<Met>& met, std::size_t index) {
  for (std::size_t at = met[index].parent; at != kNoParent; at = met[at].parent) {
    if (met[at].focused) return at;
  }
  return kNoParent;
}

// The focused objects around and inside `anchor`, each inside the one before it: those it lies
// in, itself, then the first focused object met inside it, the first met inside that, and so on.
std::vector<ObjectRef> focused_chain(const std::vector<Met>& met, std::size_t anchor) {
  std::vector<ObjectRef> chain;
  for (std::size_t at = focused_above(met, anchor); at != kNoParent; at = focused_above(met, at)) {
    chain.insert(chain.begin(), met[at].object);
  }
  chain.push_back(met[anchor].object);
  std::size_t last = anchor;
  for (std::size_t at = anchor + 1; at < met.size(); ++at) {
    if (met[at].focused && focused_above(met, at) == last) {
      chain.push_back(met[at].object);
      last = at;
    }
  }
  return chain;
}

// The focused objects, each inside the one before it, found by walking the showing part of the
// tree breadth first, for applications that do not answer a match rule (Qt's bridge has no
// Collection interface). Qt marks focused not only the text being typed in but every widget that
// hands its focus on to it (KDE's editors: the frame around the view, the buttons of the status
// bar), and those can come first. So the walk goes on past focused objects that are no text, and
// once it meets a focused text, looks only inside that: the objects are those around and inside
// it. With no focused text in the tree, they are the first focused object met and those inside
// it. A walk that ran out of time before it met a focused text finds nothing: what it did not
// reach may be the text, whose selection its PRIMARY may not be.
std::vector<ObjectRef> walk_to_focused(const ObjectRef& app, const Deadline& deadline) {
  std::vector<Met> met;
  for (ObjectRef& child : children_of(app, deadline)) {
    if (met.size() >= kFocusWalkLimit) break;
    met.push_back({std::move(child), kNoParent});
  }
  std::optional<std::size_t> text, first;
  std::size_t next = 0;
  for (; next < met.size() && !deadline.passed(); ++next) {
    const ObjectRef object = met[next].object;
    auto states = atspi::states_of(object, &deadline);
    if (!states) continue;
    if (atspi::contains_state(*states, ATSPI_STATE_FOCUSED)) {
      met[next].focused = true;
      if (!first) first = next;
      if (!text && atspi::has(atspi::interfaces_of(object, &deadline), atspi::kTextInterface)) {
        text = next;
        met.erase(met.begin() + static_cast<std::ptrdiff_t>(next) + 1, met.end());
      }
    } else if (!atspi::contains_state(*states, ATSPI_STATE_SHOWING)) {
      continue;  // what is not on screen holds no keyboard focus
    }
    if (met.size() >= kFocusWalkLimit) continue;
    for (ObjectRef& child : children_of(object, deadline)) {
      if (met.size() >= kFocusWalkLimit) break;
      met.push_back({std::move(child), next});
    }
  }
  if (text) return focused_chain(met, *text);
  if (next < met.size() || deadline.passed() || !first) return {};
  return focused_chain(met, *first);
}

// The first focused object inside `scope` (not `scope` itself) in the canonical order, asked by a
// match rule: an empty list when there is none, none when the application does not answer one.
// With `scope_interfaces`, the scope's own interfaces are asked in the same wait and put there (none
// when they could not be read).
std::optional<std::vector<ObjectRef>> first_focused_inside(
    const ObjectRef& scope, const Deadline& deadline,
    std::optional<std::vector<std::string>>* scope_interfaces = nullptr) {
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
  std::vector<atspi::Call> calls{
      {scope, atspi::kCollectionInterface, "GetMatches",
       g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL),
                     1, TRUE),
       "(a(so))"}};
  if (scope_interfaces) calls.push_back(atspi::interfaces_call(scope));
  const std::vector<atspi::VariantRef> replies = atspi::call_together(calls, &deadline);
  if (scope_interfaces) *scope_interfaces = atspi::interfaces_in(replies[1]);
  if (!replies[0]) return std::nullopt;
  return atspi::object_list(scope.connection, replies[0].get());
}

// The focused objects, each inside the one before it, and the interfaces of the innermost of them
// where the search learned them on its way (the element asks them first).
struct Focused {
  std::vector<ObjectRef> objects;
  std::optional<std::vector<std::string>> innermost{};
};

// How many focused objects, one inside the other, the search goes through at most.
constexpr std::size_t kFocusNestingLimit = 8;

// The focused objects, each inside the one before it, asked by match rules; none when the
// application does not answer one. Each focused object found is asked for a focused one inside it
// in turn, and each question stops at its first match: a large tree after the focus (a long web
// page) is never gone through. Each is asked for its interfaces in the same wait: the last one
// asked is the innermost.
std::optional<Focused> focused_by_rule(const ObjectRef& app, const Deadline& deadline) {
  auto first = first_focused_inside(app, deadline);
  if (!first) return std::nullopt;
  Focused found{std::move(*first)};
  std::vector<ObjectRef>& objects = found.objects;
  while (!objects.empty() && objects.size() < kFocusNestingLimit) {
    auto inner = first_focused_inside(objects.back(), deadline, &found.innermost);
    // Nothing focused inside, or no answer (the time is up, or the object answers no match rule).
    if (!inner || inner->empty() || inner->front().path == objects.back().path) break;
    objects.push_back(std::move(inner->front()));
    found.innermost.reset();  // they were the object around it
  }
  return found;
}

// The focused objects of the application, each inside the one before it (the element picks among
// them); none when nothing has the focus.
std::optional<Focused> focused_in(const ObjectRef& app, const Deadline& deadline) {
  auto focused = focused_by_rule(app, deadline);
  if (!focused) focused = Focused{walk_to_focused(app, deadline)};
  if (focused->objects.empty()) return std::nullopt;
  return focused;
}

// Whether any of the focused objects is a terminal; a terminal may mark a child of it focused as
// well (its scrolled view, a cell). Looked at from the innermost out, which is where the terminal
// is, with a time of its own: the search may have used up its time on a deep tree.
bool any_terminal(const std::vector<ObjectRef>& focused, std::chrono::milliseconds limit) {
  const Deadline deadline(limit);
  for (auto it = focused.rbegin(); it != focused.rend(); ++it) {
    if (atspi::role_of(*it, &deadline) == ATSPI_ROLE_TERMINAL) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<AccessibleElement> atspi_focused_element(std::int64_t pid, SelectionFallback fallback,
                                                         std::chrono::milliseconds search_limit, bool* terminal,
                                                         FocusSearchEnd* end) {
  if (terminal) *terminal = false;
  FocusSearchEnd ignored = FocusSearchEnd::NotShown;
  FocusSearchEnd& ended = end ? *end : ignored;
  ended = FocusSearchEnd::NotShown;
  // The whole search, and the element it finds, stay on the connection of this moment.
  const atspi::Connection connection = atspi::current_connection();
  if (!connection) return nullptr;
  const Deadline deadline(search_limit);
  // Nothing found once the time has run out says nothing about what the application shows: a
  // browser builds what it shows on the first question, which can take longer than the search.
  const auto not_found = [&] {
    if (deadline.passed()) ended = FocusSearchEnd::TimedOut;
    return nullptr;
  };
  auto app = application_of(connection, pid, deadline);
  if (!app) return not_found();
  auto focused = focused_in(*app, deadline);
  if (!focused) return not_found();
  ended = FocusSearchEnd::Found;
  if (terminal) *terminal = any_terminal(focused->objects, search_limit);
  return atspi::make_element(std::move(focused->objects), std::move(*app), std::move(fallback),
                             std::move(focused->innermost));
}

}  // namespace kivo::platform
