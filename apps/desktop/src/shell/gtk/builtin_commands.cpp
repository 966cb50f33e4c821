// The built-in commands the shell serves itself: event listening, zoom, window dragging and
// the maximise toggle.

#include <cmath>
#include <cstdint>
#include <string>

#include "shell_impl.hpp"

namespace kivo::desktop {
namespace {

// This and builtin_has_command tell the gate what exists, while run_builtin does the work. A new
// command has to be added in both places, and a new group here as well.
bool builtin_has_group(std::string_view group) {
  return group == "event" || group == "webview" || group == "window";
}

bool builtin_has_command(std::string_view group, std::string_view command) {
  if (group == "event") return command == "listen" || command == "unlisten";
  if (group == "webview") return command == "set_webview_zoom";
  if (group == "window") return command == "start_dragging" || command == "internal_toggle_maximize";
  return false;
}

std::string invalid_args(std::string_view full_command, std::string_view detail) {
  return "Command " + std::string(full_command) + " has invalid arguments: " + std::string(detail);
}

void start_dragging(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a seat or pointer no drag starts, yet the command still resolves.
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The press was handled in the page, so no GDK event is at hand. Button 1, the pointer's current
  // root position and GDK_CURRENT_TIME take its place.
  gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

GateCatalogue Shell::Impl::builtin_catalogue(const CommandDispatcher& dispatcher) {
  // The dispatcher is captured by reference, so the catalogue must not outlive it.
  return GateCatalogue{builtin_has_group, builtin_has_command,
                       [&dispatcher](std::string_view name) { return dispatcher.has_command(name); }};
}

// Each branch checks its arguments before reading them, so bad page input ends in a rejection and
// not in a JSON exception, and each path answers the responder. The entry is the calling window; a
// label in the arguments can name a different one for zoom and maximise.
void Shell::Impl::run_builtin(Entry& e, const std::string& full, const std::string& group, const std::string& cmd,
                              const nlohmann::json& args, Responder& responder) {
  if (group == "event" && cmd == "listen") {
    auto event = args.find("event");
    auto handler = args.find("handler");
    auto target = args.find("target");
    if (event == args.end() || !event->is_string() || !EventHub::valid_event_name(event->get<std::string>()))
      return responder.reject_text(invalid_args(full, "event must be a name of letters, digits, -, /, : and _"));
    // The parser stores whole numbers from zero up as unsigned, so 5 passes while -5, 5.5 and "5"
    // are refused.
    if (handler == args.end() || !handler->is_number_unsigned())
      return responder.reject_text(invalid_args(full, "handler must be a callback id"));
    EventTarget t;
    // The contains test comes first because the const [] operator must not be used with a missing
    // key.
    if (target == args.end() || !target->is_object() || !target->contains("kind") || !(*target)["kind"].is_string())
      return responder.reject_text(
          invalid_args(full, "target must be {kind: \"Any\"} or {kind: \"WebviewWindow\", label}"));
    std::string kind = (*target)["kind"].get<std::string>();
    if (kind == "Any") {
      t.kind = EventTarget::Kind::Any;
    } else if (kind == "WebviewWindow" && target->contains("label") && (*target)["label"].is_string()) {
      t.kind = EventTarget::Kind::WebviewWindow;
      t.label = (*target)["label"].get<std::string>();
    } else {
      return responder.reject_text(
          invalid_args(full, "target must be {kind: \"Any\"} or {kind: \"WebviewWindow\", label}"));
    }
    // The target selects which events are heard, and e.label decides which page receives them. The
    // settings page can thus listen for events addressed to "panel".
    auto id = events.listen(e.label, event->get<std::string>(), t, handler->get<std::uint64_t>());
    // The hub returns no id when it does not know the window.
    if (!id) return responder.reject_text("window " + e.label + " not found");
    return responder.resolve(*id);
  }
  if (group == "event" && cmd == "unlisten") {
    auto event = args.find("event");
    auto id = args.find("eventId");
    if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_unsigned())
      return responder.reject_text(invalid_args(full, "expected event and eventId"));
    // An unknown id is ignored by the hub, so removing a listener twice still resolves with null.
    events.unlisten(e.label, event->get<std::string>(), id->get<std::uint64_t>());
    return responder.resolve(nullptr);
  }
  if (group == "webview" && cmd == "set_webview_zoom") {
    auto label = args.find("label");
    auto value = args.find("value");
    if (label == args.end() || !label->is_string() || value == args.end() || !value->is_number())
      return responder.reject_text(invalid_args(full, "expected label and value"));
    double zoom = value->get<double>();
    // Zero, negative and non-finite values stop here before they reach WebKit; 1.25 passes.
    if (!std::isfinite(zoom) || zoom <= 0)
      return responder.reject_text(invalid_args(full, "value must be a positive number"));
    Entry* target = find(label->get<std::string>());
    if (!target) return responder.reject_text("webview " + label->get<std::string>() + " not found");
    webkit_web_view_set_zoom_level(target->view, zoom);
    return responder.resolve(nullptr);
  }
  if (group == "window" && cmd == "start_dragging") {
    start_dragging(e.window);
    return responder.resolve(nullptr);
  }
  if (group == "window" && cmd == "internal_toggle_maximize") {
    Entry* target = &e;
    auto label = args.find("label");
    // Without a text label the calling window is toggled. The target can be null only after a
    // lookup by label, so the message below can read that label.
    if (label != args.end() && label->is_string()) target = find(label->get<std::string>());
    if (!target) return responder.reject_text("window " + label->get<std::string>() + " not found");
    GtkWindow* w = GTK_WINDOW(target->window);
    // A window that cannot be resized stays as it is, and the command still succeeds.
    if (gtk_window_get_resizable(w)) {
      if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
      else gtk_window_maximize(w);
    }
    return responder.resolve(nullptr);
  }
  // Reached when the gate lets a name through that has no branch above.
  responder.reject_text("Command " + full + " not found");
}

}  // namespace kivo::desktop
