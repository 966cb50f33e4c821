#pragma once
// A document on the accessibility bus as an application's bridge shows it, played by the test
// process (bus_peer.hpp): objects given as a table, all of them showing, some focused. A text
// object offers Text and EditableText with its selection and takes edits as GTK's bridge does
// (positions in characters, an insert's length in bytes), or, with `utf16_positions`, as
// LibreOffice's does (positions and counts in UTF-16 units, an insert's length in bytes). With
// `collection` the application answers a match rule (Collection.GetMatches, in the canonical
// order), as most bridges do; without, it has to be walked, as Qt's. Each object knows its parent
// and its place among its siblings, as every bridge shows them.

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_peer.hpp"

namespace kivo::platform::testing {

// How a text answers the calls that read its selection (GetNSelections, GetSelection).
enum class SelectionCalls {
  Answered,
  Failing,  // answered with an error
  Silent    // never answered while the read waits: the answer comes only as the peer ends
};

struct PeerObject {
  std::string name;  // its path is kPeerTreeRoot/name; "root" is the application's
  AtspiRole role = ATSPI_ROLE_PANEL;
  bool focused = false;
  std::vector<std::string> children{};
  std::optional<std::string> text{};  // set: an editable text
  int selection_start = 0;            // in characters
  int selection_end = 0;
  // Whether the text offers EditableText; a browser's rich-text editor is editable without it.
  bool editing_calls = true;
  // The objects the text's object characters (U+FFFC) stand for, in order, as a browser shows the
  // paragraphs and links inside a rich-text editor (Hypertext: a link at each such character, and
  // the object it stands for).
  std::vector<std::string> embedded{};
  SelectionCalls selection_calls = SelectionCalls::Answered;
  // A text of one line (SINGLE_LINE), as GTK shows its entries: a field, whatever its role.
  bool one_line = false;
};

// How the application takes edits beyond GTK's way.
struct PeerEditing {
  bool utf16_positions = false;
  // The first this many DeleteText calls are answered as refused and change nothing.
  int refused_deletes = 0;
  // Once a selection has been read, nothing is focused any more (the focus went elsewhere).
  bool focus_leaves_after_read = false;
  // InsertText puts this text in place of the one given (something else landed there meanwhile).
  std::optional<std::string> insert_instead{};
  // SetTextContents is taken, but the text shows no change on the next look; after it, the text
  // shows this instead (the user typed meanwhile).
  std::optional<std::string> contents_later{};
};

class DocumentPeer {
 public:
  DocumentPeer(std::vector<PeerObject> objects, bool collection = true, BusPeer::Options options = {},
               PeerEditing editing = {})
      : objects_(std::move(objects)),
        collection_(collection),
        editing_(editing),
        peer_({.xml = kXml,
               .interfaces =
                   [this](const std::string& path) {
                     std::lock_guard lock(mutex_);
                     if (link_of(path)) return std::vector<std::string>{"org.a11y.atspi.Hyperlink"};
                     const PeerObject* object = find(path);
                     return object ? interfaces_of(*object) : std::vector<std::string>{};
                   },
               .answer = [this](const BusPeer::Call& call) { answer(call); },
               .property = [this](const std::string& path, const std::string&, const std::string& name) {
                 return property(path, name);
               }},
              std::move(options)) {}

  ~DocumentPeer() {
    std::lock_guard lock(mutex_);
    for (GDBusMethodInvocation* held : unanswered_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.NoReply", "too late");
    }
  }
  DocumentPeer(const DocumentPeer&) = delete;
  DocumentPeer& operator=(const DocumentPeer&) = delete;

  bool ready() const { return peer_.ready(); }
  std::string unique_name() const { return peer_.unique_name(); }
  // The calls it was asked so far.
  int calls() const { return calls_; }
  // From now on every call is answered after `delay`, as by an application busy elsewhere.
  void answer_after(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }
  // The text of the object named so, as it holds it now.
  std::optional<std::string> text(const std::string& name) {
    std::lock_guard lock(mutex_);
    const PeerObject* object = find(path_of(name));
    return object ? object->text : std::nullopt;
  }

 private:
  static constexpr const char* kXml = R"xml(<node>
<interface name="org.a11y.atspi.Accessible">
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <property name="Parent" type="(so)" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
</interface>
<interface name="org.a11y.atspi.Collection">
  <method name="GetMatches">
    <arg direction="in" type="(aiia{ss}iaiiasib)"/><arg direction="in" type="u"/>
    <arg direction="in" type="i"/><arg direction="in" type="b"/><arg direction="out" type="a(so)"/>
  </method>
</interface>
<interface name="org.a11y.atspi.Text">
  <property name="CharacterCount" type="i" access="read"/>
  <method name="GetNSelections"><arg direction="out" type="i"/></method>
  <method name="GetSelection">
    <arg direction="in" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/>
  </method>
  <method name="GetText">
    <arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/>
  </method>
</interface>
<interface name="org.a11y.atspi.EditableText">
  <method name="InsertText">
    <arg direction="in" type="i"/><arg direction="in" type="s"/><arg direction="in" type="i"/>
    <arg direction="out" type="b"/>
  </method>
  <method name="DeleteText">
    <arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/>
  </method>
  <method name="SetTextContents"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Hypertext">
  <method name="GetNLinks"><arg direction="out" type="i"/></method>
  <method name="GetLink"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <method name="GetLinkIndex"><arg direction="in" type="i"/><arg direction="out" type="i"/></method>
</interface>
<interface name="org.a11y.atspi.Hyperlink">
  <method name="GetObject"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
</interface>
</node>)xml";

  // The link at the index-th object character of the object named so.
  static std::string link_path(const std::string& name, std::size_t index) {
    return path_of(name + "_link" + std::to_string(index));
  }

  static std::string path_of(const std::string& name) { return std::string(kPeerTreeRoot) + "/" + name; }

  PeerObject* find(const std::string& path) {
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [&](const PeerObject& o) { return path_of(o.name) == path; });
    return it == objects_.end() ? nullptr : &*it;
  }

  // The object whose children hold the one named so; none for the root.
  const PeerObject* parent_of(const std::string& name) const {
    for (const PeerObject& object : objects_) {
      if (std::find(object.children.begin(), object.children.end(), name) != object.children.end()) return &object;
    }
    return nullptr;
  }

  GVariant* reference(const std::optional<std::string>& name) const {
    const std::string bus_name = peer_.unique_name();
    if (!name) return g_variant_new("(so)", "", "/org/a11y/atspi/null");
    return g_variant_new("(so)", bus_name.c_str(), path_of(*name).c_str());
  }

  std::vector<std::string> interfaces_of(const PeerObject& object) const {
    std::vector<std::string> names{"org.a11y.atspi.Accessible"};
    if (collection_) names.emplace_back("org.a11y.atspi.Collection");
    if (object.text) {
      names.emplace_back("org.a11y.atspi.Text");
      if (object.editing_calls) names.emplace_back("org.a11y.atspi.EditableText");
      if (!object.embedded.empty()) names.emplace_back("org.a11y.atspi.Hypertext");
    }
    return names;
  }

  // The object a link path stands for, when `path` is one.
  std::optional<std::string> link_of(const std::string& path) {
    for (const PeerObject& object : objects_) {
      for (std::size_t i = 0; i < object.embedded.size(); ++i) {
        if (path == link_path(object.name, i)) return object.embedded[i];
      }
    }
    return std::nullopt;
  }

  // Which object character of the text is at `position`: its index among them, or -1.
  int link_index(const std::string& text, int position) const {
    int index = 0;
    int at = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
      const bool object = g_utf8_get_char(p) == 0xFFFC;
      if (at == position) return object ? index : -1;
      if (object) ++index;
      at += units_of(g_utf8_get_char(p));
    }
    return -1;
  }

  static std::vector<std::uint32_t> states_of(const PeerObject& object) {
    std::vector<std::uint32_t> words(2, 0);
    const auto add = [&](AtspiStateType state) { words[state / 32] |= 1U << (state % 32); };
    for (AtspiStateType state :
         {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE}) {
      add(state);
    }
    if (object.focused) add(ATSPI_STATE_FOCUSED);
    if (object.text) add(ATSPI_STATE_EDITABLE);
    if (object.one_line) add(ATSPI_STATE_SINGLE_LINE);
    return words;
  }

  // The objects inside `object`, each before what lies inside it (the canonical order).
  void descendants(const PeerObject& object, std::vector<const PeerObject*>& out) {
    for (const std::string& name : object.children) {
      if (const PeerObject* child = find(path_of(name))) {
        out.push_back(child);
        descendants(*child, out);
      }
    }
  }

  GVariant* object_list(const std::vector<const PeerObject*>& objects) const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
    const std::string name = peer_.unique_name();
    for (const PeerObject* o : objects) {
      g_variant_builder_add(&list, "(so)", name.c_str(), path_of(o->name).c_str());
    }
    return g_variant_new("(a(so))", &list);
  }

  // The objects that hold every state of the rule (the only kind of rule asked here).
  GVariant* matches(const PeerObject& object, GVariant* parameters) {
    GVariant* rule = g_variant_get_child_value(parameters, 0);
    GVariant* wanted_states = g_variant_get_child_value(rule, 0);
    std::vector<std::uint32_t> wanted(g_variant_n_children(wanted_states));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      GVariant* word = g_variant_get_child_value(wanted_states, i);
      wanted[i] = static_cast<std::uint32_t>(g_variant_get_int32(word));
      g_variant_unref(word);
    }
    g_variant_unref(wanted_states);
    g_variant_unref(rule);
    gint32 count = 0;
    g_variant_get_child(parameters, 2, "i", &count);
    std::vector<const PeerObject*> all, found;
    descendants(object, all);
    for (const PeerObject* candidate : all) {
      const auto states = states_of(*candidate);
      bool every = true;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        const std::uint32_t held = i < states.size() ? states[i] : 0;
        every = every && (held & wanted[i]) == wanted[i];
      }
      if (every && (count == 0 || static_cast<gint32>(found.size()) < count)) found.push_back(candidate);
    }
    return object_list(found);
  }

  // The positions the text takes, in the application's unit.
  int characters(const std::string& text) const {
    int count = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) count += units_of(g_utf8_get_char(p));
    return count;
  }
  int units_of(gunichar c) const { return editing_.utf16_positions && c > 0xFFFF ? 2 : 1; }
  // The byte offset of `position` (clamped to the text; inside a character, its end).
  std::size_t byte_at(const std::string& text, int position) const {
    const char* p = text.c_str();
    for (int at = 0; *p && at < position; p = g_utf8_next_char(p)) at += units_of(g_utf8_get_char(p));
    return static_cast<std::size_t>(p - text.c_str());
  }

  GVariant* property(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    const PeerObject* object = find(path);
    if (!object) return nullptr;
    if (name == "Parent") {
      const PeerObject* parent = parent_of(object->name);
      return reference(parent ? std::optional<std::string>(parent->name) : std::nullopt);
    }
    if (name == "ChildCount") return g_variant_new_int32(static_cast<gint32>(object->children.size()));
    if (!object->text || name != "CharacterCount") return nullptr;
    return g_variant_new_int32(characters(*object->text));
  }

  void answer(const BusPeer::Call& call) {
    ++calls_;
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    std::lock_guard lock(mutex_);
    if (auto target = link_of(call.path); target && call.method == "GetObject") {
      const std::string name = peer_.unique_name();
      g_dbus_method_invocation_return_value(
          call.invocation, g_variant_new("((so))", name.c_str(), path_of(*target).c_str()));
      return;
    }
    PeerObject* object = find(call.path);
    if (!object) {
      g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                 call.path.c_str());
      return;
    }
    const std::string& m = call.method;
    GVariant* reply = nullptr;
    if (m == "GetChildren") {
      std::vector<const PeerObject*> children;
      for (const std::string& name : object->children) {
        if (const PeerObject* child = find(path_of(name))) children.push_back(child);
      }
      reply = object_list(children);
    } else if (m == "GetState") {
      GVariantBuilder words;
      g_variant_builder_init(&words, G_VARIANT_TYPE("au"));
      for (std::uint32_t word : states_of(*object)) g_variant_builder_add(&words, "u", word);
      reply = g_variant_new("(au)", &words);
    } else if (m == "GetInterfaces") {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const std::string& name : interfaces_of(*object)) g_variant_builder_add(&names, "s", name.c_str());
      reply = g_variant_new("(as)", &names);
    } else if (m == "GetRole") {
      reply = g_variant_new("(u)", static_cast<guint32>(object->role));
    } else if (m == "GetIndexInParent") {
      const PeerObject* parent = parent_of(object->name);
      gint32 index = -1;
      if (parent) {
        index = static_cast<gint32>(
            std::find(parent->children.begin(), parent->children.end(), object->name) - parent->children.begin());
      }
      reply = g_variant_new("(i)", index);
    } else if (m == "GetChildAtIndex") {
      gint32 index = 0;
      g_variant_get(call.parameters, "(i)", &index);
      const bool inside = index >= 0 && static_cast<std::size_t>(index) < object->children.size();
      reply = g_variant_new("(@(so))",
                            reference(inside ? std::optional(object->children[static_cast<std::size_t>(index)])
                                             : std::nullopt));
    } else if (m == "GetMatches") {
      reply = matches(*object, call.parameters);
    } else if (object->text) {
      std::string& text = *object->text;
      const bool selection_call = m == "GetNSelections" || m == "GetSelection";
      if (selection_call && object->selection_calls == SelectionCalls::Silent) {
        unanswered_.push_back(call.invocation);
        return;
      }
      if (selection_call && object->selection_calls == SelectionCalls::Failing) {
        reply = nullptr;
      } else if (m == "GetNSelections") {
        reply = g_variant_new("(i)", object->selection_start != object->selection_end ? 1 : 0);
      } else if (m == "GetSelection") {
        reply = g_variant_new("(ii)", object->selection_start, object->selection_end);
        if (editing_.focus_leaves_after_read) {
          for (PeerObject& o : objects_) o.focused = false;
        }
      } else if (m == "GetText" && late_contents_ && !late_shown_) {
        // The first look after the write: nothing shows yet.
        late_shown_ = true;
        gint32 start = 0, end = 0;
        g_variant_get(call.parameters, "(ii)", &start, &end);
        if (end < 0) end = characters(text);
        const std::size_t from = byte_at(text, start);
        reply = g_variant_new("(s)", text.substr(from, byte_at(text, end) - from).c_str());
        text = *late_contents_;
      } else if (m == "GetText") {
        gint32 start = 0, end = 0;
        g_variant_get(call.parameters, "(ii)", &start, &end);
        if (end < 0) end = characters(text);
        const std::size_t from = byte_at(text, start);
        reply = g_variant_new("(s)", text.substr(from, byte_at(text, end) - from).c_str());
      } else if (m == "GetNLinks") {
        reply = g_variant_new("(i)", static_cast<gint32>(object->embedded.size()));
      } else if (m == "GetLinkIndex") {
        gint32 position = 0;
        g_variant_get(call.parameters, "(i)", &position);
        reply = g_variant_new("(i)", object->embedded.empty() ? -1 : link_index(text, position));
      } else if (m == "GetLink") {
        gint32 index = 0;
        g_variant_get(call.parameters, "(i)", &index);
        if (index >= 0 && static_cast<std::size_t>(index) < object->embedded.size()) {
          const std::string name = peer_.unique_name();
          reply = g_variant_new("((so))", name.c_str(),
                                link_path(object->name, static_cast<std::size_t>(index)).c_str());
        }
      } else if (m == "InsertText") {
        gint32 position = 0, length = 0;
        const gchar* inserted = nullptr;
        g_variant_get(call.parameters, "(i&si)", &position, &inserted, &length);
        const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(length), std::strlen(inserted));
        text.insert(byte_at(text, position), editing_.insert_instead.value_or(std::string(inserted, bytes)));
        reply = g_variant_new("(b)", TRUE);
      } else if (m == "DeleteText" && editing_.refused_deletes > 0) {
        --editing_.refused_deletes;
        reply = g_variant_new("(b)", FALSE);
      } else if (m == "DeleteText") {
        gint32 start = 0, end = 0;
        g_variant_get(call.parameters, "(ii)", &start, &end);
        const std::size_t from = byte_at(text, start);
        text.erase(from, byte_at(text, end) - from);
        object->selection_start = object->selection_end = start;
        reply = g_variant_new("(b)", TRUE);
      } else if (m == "SetTextContents") {
        const gchar* contents = nullptr;
        g_variant_get(call.parameters, "(&s)", &contents);
        if (editing_.contents_later && !late_contents_) {
          late_contents_ = editing_.contents_later;
        } else {
          text = contents;
        }
        reply = g_variant_new("(b)", TRUE);
      }
    }
    if (reply) {
      g_dbus_method_invocation_return_value(call.invocation, reply);
    } else {
      g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 m.c_str());
    }
  }

  std::mutex mutex_;  // guards `objects_`: the peer answers on its own thread
  std::vector<PeerObject> objects_;
  bool collection_;
  PeerEditing editing_;
  std::optional<std::string> late_contents_;  // what the text shows after the next look
  bool late_shown_ = false;
  std::atomic<int> calls_{0};
  std::atomic<int> delay_ms_{0};
  std::vector<GDBusMethodInvocation*> unanswered_;  // the calls of silent texts, answered at the end
  BusPeer peer_;  // last: its thread ends before the rest goes
};

}  // namespace kivo::platform::testing
