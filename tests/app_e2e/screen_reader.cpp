// The texts of a program's showing windows, read through libatspi.

#include "screen_reader.hpp"

#include <atspi/atspi.h>

#include <functional>
#include <mutex>

namespace kivo::journeys {
namespace {

// A reference that libatspi handed over, given back at the end of the scope.
template <typename T>
struct Owned {
  T* object;
  explicit Owned(T* o) : object(o) {}
  ~Owned() {
    if (object) g_object_unref(object);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

std::string take_text(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool showing(AtspiAccessible* accessible) {
  Owned<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states.object && atspi_state_set_contains(states.object, ATSPI_STATE_SHOWING);
}

// The object's name and text, then its children's; a page holds a few hundred objects at most.
void collect(AtspiAccessible* accessible, int depth, std::vector<std::string>& texts) {
  if (depth > 40 || texts.size() > 5000) return;
  if (std::string name = take_text(atspi_accessible_get_name(accessible, nullptr)); !name.empty())
    texts.push_back(std::move(name));
  if (Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible)); text.object) {
    std::string content = take_text(atspi_text_get_text(text.object, 0, -1, nullptr));
    if (!content.empty()) texts.push_back(std::move(content));
  }
  const gint children = atspi_accessible_get_child_count(accessible, nullptr);
  for (gint i = 0; i < children; ++i) {
    Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, i, nullptr));
    if (child.object) collect(child.object, depth + 1, texts);
  }
}

AtspiAccessible* desktop_of_bus() {
  static std::once_flag once;
  std::call_once(once, [] {
    atspi_init();
    // libatspi gives an application 800 ms for each answer: a screen reader's patience, not a
    // loaded machine's. A page's objects answer from its web process, whose main thread a busy
    // machine keeps for seconds; a walk that gave up on them would read a window without its
    // page, and every later walk would queue more questions behind the unanswered ones.
    atspi_set_timeout(20000, 20000);
  });
  return atspi_get_desktop(0);
}

// One line per object: its role, name, children and the process that answers for it, with the
// error of any question it did not answer, so a failure tells a page that was never embedded in
// its window from one that did not answer or one that had no text yet.
void outline(AtspiAccessible* accessible, int depth, std::string& out) {
  if (depth > 12 || out.size() > 20000) return;
  GError* error = nullptr;
  std::string role = take_text(atspi_accessible_get_role_name(accessible, &error));
  if (error) {
    role = std::string("(no role: ") + error->message + ")";
    g_clear_error(&error);
  }
  const std::string name = take_text(atspi_accessible_get_name(accessible, nullptr));
  const guint pid = atspi_accessible_get_process_id(accessible, nullptr);
  const gint children = atspi_accessible_get_child_count(accessible, &error);
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + role + " «" + name + "» pid " + std::to_string(pid) +
         ", " + std::to_string(children) + " children";
  if (error) {
    out += std::string(" (") + error->message + ")";
    g_clear_error(&error);
  }
  out += "\n";
  for (gint i = 0; i < children; ++i) {
    Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, i, &error));
    if (error) {
      out += std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') + "child " + std::to_string(i) + ": " +
             error->message + "\n";
      g_clear_error(&error);
    }
    if (child.object) outline(child.object, depth + 1, out);
  }
}

// Calls `visit` with each window titled `title` of the application with this pid.
void for_each_window(pid_t pid, const std::string& title, const std::function<void(AtspiAccessible*)>& visit) {
  Owned<AtspiAccessible> desktop(desktop_of_bus());
  const gint apps = atspi_accessible_get_child_count(desktop.object, nullptr);
  for (gint a = 0; a < apps; ++a) {
    Owned<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.object, a, nullptr));
    if (!app.object || static_cast<pid_t>(atspi_accessible_get_process_id(app.object, nullptr)) != pid) continue;
    const gint windows = atspi_accessible_get_child_count(app.object, nullptr);
    for (gint w = 0; w < windows; ++w) {
      Owned<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.object, w, nullptr));
      if (window.object && take_text(atspi_accessible_get_name(window.object, nullptr)) == title)
        visit(window.object);
    }
  }
}

}  // namespace

std::string accessible_outline(pid_t pid, const std::string& title) {
  std::string out;
  for_each_window(pid, title, [&](AtspiAccessible* window) { outline(window, 0, out); });
  return out;
}

std::vector<std::string> accessible_texts(pid_t pid, const std::string& title) {
  std::vector<std::string> texts;
  for_each_window(pid, title, [&](AtspiAccessible* window) {
    if (showing(window)) collect(window, 0, texts);
  });
  return texts;
}

std::string accessible_applications() {
  std::string out;
  Owned<AtspiAccessible> desktop(desktop_of_bus());
  const gint apps = atspi_accessible_get_child_count(desktop.object, nullptr);
  for (gint a = 0; a < apps; ++a) {
    Owned<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.object, a, nullptr));
    if (!app.object) continue;
    out += take_text(atspi_accessible_get_name(app.object, nullptr)) + " (pid " +
           std::to_string(atspi_accessible_get_process_id(app.object, nullptr)) + "):";
    const gint windows = atspi_accessible_get_child_count(app.object, nullptr);
    for (gint w = 0; w < windows; ++w) {
      Owned<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.object, w, nullptr));
      if (!window.object) continue;
      out += " «" + take_text(atspi_accessible_get_name(window.object, nullptr)) + "»" +
             (showing(window.object) ? " showing" : "");
    }
    out += "\n";
  }
  return out;
}

namespace {

// Calls `visit` with the text of each paragraph inside the windows titled `title` of that
// application, in their order.
void for_each_paragraph(pid_t pid, const std::string& title, const std::function<void(AtspiText*)>& visit) {
  for_each_window(pid, title, [&](AtspiAccessible* window) {
    Owned<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (!collection.object) return;
    // Every paragraph inside the window (one question, however large the window's tree).
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    const AtspiRole paragraph = ATSPI_ROLE_PARAGRAPH;
    g_array_append_val(roles, paragraph);
    Owned<AtspiMatchRule> rule(atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_ALL, roles, ATSPI_Collection_MATCH_ANY,
                                                    nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    g_array_unref(roles);
    GArray* found = atspi_collection_get_matches(collection.object, rule.object, ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                 0, TRUE, nullptr);
    if (!found) return;
    for (guint i = 0; i < found->len; ++i) {
      Owned<AtspiAccessible> object(g_array_index(found, AtspiAccessible*, i));
      if (Owned<AtspiText> text(atspi_accessible_get_text_iface(object.object)); text.object) visit(text.object);
    }
    g_array_free(found, TRUE);
  });
}

}  // namespace

namespace {

// The editable texts showing in and inside `accessible`, depth first.
void collect_editable(AtspiAccessible* accessible, int depth, std::vector<EditableText>& found) {
  if (depth > 40 || found.size() > 100) return;
  Owned<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  if (!states.object || !atspi_state_set_contains(states.object, ATSPI_STATE_SHOWING)) return;
  if (atspi_state_set_contains(states.object, ATSPI_STATE_EDITABLE)) {
    if (Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible)); text.object) {
      EditableText edited{take_text(atspi_text_get_text(text.object, 0, -1, nullptr)), ""};
      if (atspi_text_get_n_selections(text.object, nullptr) > 0) {
        AtspiRange* range = atspi_text_get_selection(text.object, 0, nullptr);
        if (range && range->end_offset > range->start_offset)
          edited.selected = take_text(atspi_text_get_text(text.object, range->start_offset, range->end_offset, nullptr));
        g_free(range);
      }
      found.push_back(std::move(edited));
    }
  }
  const gint children = atspi_accessible_get_child_count(accessible, nullptr);
  for (gint i = 0; i < children; ++i) {
    Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, i, nullptr));
    if (child.object) collect_editable(child.object, depth + 1, found);
  }
}

}  // namespace

std::vector<EditableText> editable_texts(pid_t pid) {
  std::vector<EditableText> found;
  Owned<AtspiAccessible> desktop(desktop_of_bus());
  const gint apps = atspi_accessible_get_child_count(desktop.object, nullptr);
  for (gint a = 0; a < apps; ++a) {
    Owned<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.object, a, nullptr));
    if (!app.object || static_cast<pid_t>(atspi_accessible_get_process_id(app.object, nullptr)) != pid) continue;
    const gint windows = atspi_accessible_get_child_count(app.object, nullptr);
    for (gint w = 0; w < windows; ++w) {
      Owned<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.object, w, nullptr));
      if (window.object) collect_editable(window.object, 0, found);
    }
  }
  return found;
}

std::vector<std::string> paragraphs(pid_t pid, const std::string& title) {
  std::vector<std::string> texts;
  for_each_paragraph(pid, title,
                     [&](AtspiText* text) { texts.push_back(take_text(atspi_text_get_text(text, 0, -1, nullptr))); });
  return texts;
}

std::vector<std::string> paragraph_selections(pid_t pid, const std::string& title) {
  std::vector<std::string> selected;
  for_each_paragraph(pid, title, [&](AtspiText* text) {
    std::string part;
    if (atspi_text_get_n_selections(text, nullptr) > 0) {
      AtspiRange* range = atspi_text_get_selection(text, 0, nullptr);
      if (range && range->end_offset > range->start_offset)
        part = take_text(atspi_text_get_text(text, range->start_offset, range->end_offset, nullptr));
      g_free(range);
    }
    selected.push_back(std::move(part));
  });
  return selected;
}

bool shows_text(pid_t pid, const std::string& title, const std::string& part) {
  for (const std::string& text : accessible_texts(pid, title))
    if (text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace kivo::journeys
