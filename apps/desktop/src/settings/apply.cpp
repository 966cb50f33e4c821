// apply_settings and the stored per-application target language.

#include "kivo/desktop/settings/apply.hpp"

#include <optional>
#include <string>
#include <utility>

#include "kivo/desktop/settings/rules.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/settings/validate.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace {

// Applies changed settings in a fixed order: validate against the current ones, write the file,
// then replace the copy in memory, all under the settings lock, so a failed write leaves memory
// unchanged. The desktop is told after the lock is released, in the order of tickets issued under
// it, so an older change cannot overwrite the effects of a newer one. Storing an application's
// target language also writes before it replaces, but tells the desktop nothing.
bool hotkeys_differ(const Settings& a, const Settings& b) {
  return a.selection_hotkey != b.selection_hotkey ||
         a.silent_replace_hotkey != b.silent_replace_hotkey ||
         a.compose_hotkey != b.compose_hotkey || a.compare_hotkey != b.compare_hotkey ||
         a.ocr_hotkey != b.ocr_hotkey || a.ocr_silent_hotkey != b.ocr_silent_hotkey ||
         a.speak_hotkey != b.speak_hotkey;
}

std::string json_string(std::string_view text) {
  json::Writer w(json::Layout::compact);
  w.string(text);
  return w.take();
}

std::string json_number(double value) {
  json::Writer w(json::Layout::compact);
  w.f64(value);  // null when not finite
  return w.take();
}

void tell_desktop(SettingsFollowUp& app, const Settings& applied, bool hotkeys_changed) {
  if (hotkeys_changed) app.reregister_hotkeys(applied);
  app.follow_page_theme(applied.theme);
  app.emit_to_all("settings://theme", json_string(applied.theme));
  app.emit_to_all("settings://locale", json_string(applied.locale));
  app.emit_to_all("settings://scale", json_number(applied.ui_scale));
  // The image lookup trims the style; the template flag compares it exactly.
  app.update_tray_icon(applied.tray_icon_style, applied.tray_icon_style == "template");
}

}  // namespace

// The source loses its order pointer, so its destructor does nothing and each number is finished
// once.
FollowUpOrder::Ticket::Ticket(Ticket&& other) noexcept
    : order_(std::exchange(other.order_, nullptr)), number_(other.number_) {}

// A ticket dropped unfinished still waits and counts itself done; a skipped number would block
// every later ticket.
FollowUpOrder::Ticket::~Ticket() {
  if (order_ == nullptr) return;
  wait_for_turn();
  finish();
}

void FollowUpOrder::Ticket::wait_for_turn() {
  std::unique_lock<std::mutex> hold(order_->mutex_);
  // A ticket numbered 2 proceeds when the done count reaches 2.
  order_->turn_.wait(hold, [&] { return order_->done_ == number_; });
}

void FollowUpOrder::Ticket::finish() {
  {
    std::lock_guard<std::mutex> hold(order_->mutex_);
    ++order_->done_;
  }
  // Wakes all waiters, because each waits for its own number and a single wake-up could reach the
  // wrong one.
  order_->turn_.notify_all();
  order_ = nullptr;
}

FollowUpOrder::Ticket FollowUpOrder::issue() {
  std::lock_guard<std::mutex> hold(mutex_);
  return Ticket(*this, issued_++);
}

kivo::Result<Settings, std::string> apply_settings(SettingsFollowUp& app, SettingsState& state,
                                                   Settings next) {
  bool hotkeys_changed = false;
  std::optional<FollowUpOrder::Ticket> ticket;
  {
    auto current = state.settings.lock();
    if (auto checked = validate_settings(next, *current); !checked.ok()) {
      return kivo::unexpected(std::move(checked).error());
    }
    if (auto written = write_settings_file(next, state.config_folder, state.write_fault);
        !written.ok()) {
      return kivo::unexpected(settings_write_error_text(written.error()));
    }
    // Compared before the assignment below replaces the old hotkeys.
    hotkeys_changed = hotkeys_differ(*current, next);
    *current = clone_settings(next);
    ticket.emplace(state.follow_ups.issue());
  }
  ticket->run([&] { tell_desktop(app, next, hotkeys_changed); });
  return next;
}

bool store_app_target_lang(SettingsState& state, std::string_view app, std::string_view lang) {
  // Held through copy, write and replacement, so no other change made under this lock is lost in
  // between.
  auto current = state.settings.lock();
  Settings copy = clone_settings(*current);
  if (!remember_app_target_lang(copy, app, lang)) return false;
  if (!write_settings_file(copy, state.config_folder, state.write_fault).ok()) return false;
  *current = std::move(copy);
  return true;
}

}  // namespace kivo::desktop
