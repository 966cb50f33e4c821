// A small GTK 3 program for the accessibility tests: one GtkEntry and one
// GtkTextView, editable, read-only, refusing every change, with the entry
// keeping at most 20 characters, or late: taking every change but making it
// only when told (first argument), as a program whose text lives in another
// process does,
// driven by one-line commands on standard input, each answered by one line:
//   focus entry|view          give the field the keyboard focus
//   select entry|view S E     select characters S..E of the field
//   set entry|view TEXT       replace the field's text (TEXT runs to the end;
//                             "\\n" stands for a line break)
//   print entry|view          the field's text, as its byte count, ":" and bytes
//   release                   make the changes held back so far (late)
//   release-after MS          from now on, make each change MS after it was
//                             taken (late)
//   stall insert|delete MS    from now on, block for MS before taking each
//                             change of that kind, as a busy program answers
//                             late (late)
//   quit
// Usage: kivo_text_app editable|readonly|refusing|limited|late [--class NAME] [--no-primary]
// --no-primary keeps the text view's selection off PRIMARY, as programs that
// only copy on request do.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

GtkWidget* entry_widget = nullptr;
GtkWidget* view_widget = nullptr;
bool allow_once = false;  // lets the test's own "set" through a refusing field

void answer(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string text_of(const std::string& field) {
  if (field == "entry") return gtk_entry_get_text(GTK_ENTRY(entry_widget));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_widget));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result(text);
  g_free(text);
  return result;
}

// Refuses every change the user (or an assistive tool) makes to the fields.
void on_entry_insert(GtkEditable* e, const gchar*, gint, gint*, gpointer) {
  if (!allow_once) g_signal_stop_emission_by_name(e, "insert-text");
}
void on_entry_delete(GtkEditable* e, gint, gint, gpointer) {
  if (!allow_once) g_signal_stop_emission_by_name(e, "delete-text");
}
void on_buffer_insert(GtkTextBuffer* b, GtkTextIter*, gchar*, gint, gpointer) {
  if (!allow_once) g_signal_stop_emission_by_name(b, "insert-text");
}
void on_buffer_delete(GtkTextBuffer* b, GtkTextIter*, GtkTextIter*, gpointer) {
  if (!allow_once) g_signal_stop_emission_by_name(b, "delete-range");
}

// A change taken but held back (late), by character offsets of the field at the time.
struct HeldChange {
  bool entry;
  bool insert;
  int start;
  int end;  // deletes only
  std::string text;
};
std::vector<HeldChange> held;
int release_after_ms = -1;  // below zero: only on "release"
int stall_insert_ms = 0;
int stall_delete_ms = 0;

void apply_held() {
  allow_once = true;
  for (const HeldChange& change : held) {
    if (change.entry) {
      GtkEditable* editable = GTK_EDITABLE(entry_widget);
      gint position = change.start;
      if (change.insert) {
        gtk_editable_insert_text(editable, change.text.c_str(), static_cast<gint>(change.text.size()), &position);
      } else {
        gtk_editable_delete_text(editable, change.start, change.end);
      }
      continue;
    }
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_widget));
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, change.start);
    if (change.insert) {
      gtk_text_buffer_insert(buffer, &start, change.text.c_str(), static_cast<gint>(change.text.size()));
    } else {
      gtk_text_buffer_get_iter_at_offset(buffer, &end, change.end);
      gtk_text_buffer_delete(buffer, &start, &end);
    }
  }
  allow_once = false;
  held.clear();
}

gboolean release_held(gpointer) {
  apply_held();
  return G_SOURCE_REMOVE;
}

void hold(HeldChange change) {
  // The whole program waits, its answer to the change included.
  const int stall = change.insert ? stall_insert_ms : stall_delete_ms;
  if (stall > 0) g_usleep(static_cast<gulong>(stall) * 1000);
  held.push_back(std::move(change));
  if (release_after_ms >= 0) g_timeout_add(static_cast<guint>(release_after_ms), release_held, nullptr);
}

std::string signal_text(const gchar* text, gint length) {
  return length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
}

// Takes every change the user (or an assistive tool) makes and holds it back.
void on_entry_insert_late(GtkEditable* e, const gchar* text, gint length, gint* position, gpointer) {
  if (allow_once) return;
  hold({true, true, *position, 0, signal_text(text, length)});
  g_signal_stop_emission_by_name(e, "insert-text");
}
void on_entry_delete_late(GtkEditable* e, gint start, gint end, gpointer) {
  if (allow_once) return;
  hold({true, false, start, end, {}});
  g_signal_stop_emission_by_name(e, "delete-text");
}
void on_buffer_insert_late(GtkTextBuffer* b, GtkTextIter* at, gchar* text, gint length, gpointer) {
  if (allow_once) return;
  hold({false, true, gtk_text_iter_get_offset(at), 0, signal_text(text, length)});
  g_signal_stop_emission_by_name(b, "insert-text");
}
void on_buffer_delete_late(GtkTextBuffer* b, GtkTextIter* start, GtkTextIter* end, gpointer) {
  if (allow_once) return;
  hold({false, false, gtk_text_iter_get_offset(start), gtk_text_iter_get_offset(end), {}});
  g_signal_stop_emission_by_name(b, "delete-range");
}

// The text of a "set" command, where "\n" stands for a line break.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void run_command(const std::string& line) {
  char verb[16] = {}, field[16] = {};
  int consumed = 0;
  if (std::sscanf(line.c_str(), "%15s %15s %n", verb, field, &consumed) < 1) return answer("error");
  const std::string v = verb, f = field;
  GtkWidget* widget = f == "entry" ? entry_widget : view_widget;
  if (v == "quit") {
    answer("ok");
    gtk_main_quit();
  } else if (v == "focus") {
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(widget)));
    gtk_widget_grab_focus(widget);
    answer("ok");
  } else if (v == "select") {
    int start = 0, end = 0;
    std::sscanf(line.c_str() + consumed, "%d %d", &start, &end);
    if (f == "entry") {
      gtk_editable_select_region(GTK_EDITABLE(entry_widget), start, end);
    } else {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_widget));
      GtkTextIter s, e;
      gtk_text_buffer_get_iter_at_offset(buffer, &s, start);
      gtk_text_buffer_get_iter_at_offset(buffer, &e, end);
      gtk_text_buffer_select_range(buffer, &s, &e);
    }
    answer("ok");
  } else if (v == "set") {
    const std::string text = unescape(line.substr(static_cast<std::size_t>(consumed)));
    allow_once = true;
    if (f == "entry") {
      gtk_entry_set_text(GTK_ENTRY(entry_widget), text.c_str());
    } else {
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_widget)), text.c_str(), -1);
    }
    allow_once = false;
    answer("ok");
  } else if (v == "release") {
    apply_held();
    answer("ok");
  } else if (v == "release-after") {
    release_after_ms = std::atoi(field);
    answer("ok");
  } else if (v == "stall" && (f == "insert" || f == "delete")) {
    (f == "insert" ? stall_insert_ms : stall_delete_ms) = std::atoi(line.c_str() + consumed);
    answer("ok");
  } else if (v == "print") {
    const std::string text = text_of(f);
    answer(std::to_string(text.size()) + ":" + text);
  } else {
    answer("error");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && command.back() == '\n') command.pop_back();
  run_command(command);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "editable";
  bool no_primary = false;
  g_set_prgname("kivo-text-app");
  for (int i = 2; i < argc; ++i) {
    // --class is GTK's own option: gtk_init gives the windows that class. A class set before
    // gtk_init would be dropped by it (and its copy lost).
    if (std::strcmp(argv[i], "--class") == 0) ++i;
    if (std::strcmp(argv[i], "--no-primary") == 0) no_primary = true;
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kivo text app");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  entry_widget = gtk_entry_new();
  view_widget = gtk_text_view_new();
  gtk_box_pack_start(GTK_BOX(box), entry_widget, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_widget));
  if (no_primary) {
    gtk_widget_realize(view_widget);
    gtk_text_buffer_remove_selection_clipboard(buffer,
                                               gtk_widget_get_clipboard(view_widget, GDK_SELECTION_PRIMARY));
  }
  if (mode == "readonly") {
    gtk_editable_set_editable(GTK_EDITABLE(entry_widget), FALSE);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view_widget), FALSE);
  } else if (mode == "limited") {
    gtk_entry_set_max_length(GTK_ENTRY(entry_widget), 20);
  } else if (mode == "late") {
    g_signal_connect(entry_widget, "insert-text", G_CALLBACK(on_entry_insert_late), nullptr);
    g_signal_connect(entry_widget, "delete-text", G_CALLBACK(on_entry_delete_late), nullptr);
    g_signal_connect(buffer, "insert-text", G_CALLBACK(on_buffer_insert_late), nullptr);
    g_signal_connect(buffer, "delete-range", G_CALLBACK(on_buffer_delete_late), nullptr);
  } else if (mode == "refusing") {
    g_signal_connect(entry_widget, "insert-text", G_CALLBACK(on_entry_insert), nullptr);
    g_signal_connect(entry_widget, "delete-text", G_CALLBACK(on_entry_delete), nullptr);
    g_signal_connect(buffer, "insert-text", G_CALLBACK(on_buffer_insert), nullptr);
    g_signal_connect(buffer, "delete-range", G_CALLBACK(on_buffer_delete), nullptr);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_io_channel_unref(input);  // the watch holds the channel
  answer("ready");
  gtk_main();
  return 0;
}
