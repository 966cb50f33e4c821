#pragma once
// The shell's side of the application handle over the GTK Shell: events, the main thread, the
// windows by label, the pointer and the monitors' work areas.
//
// Coordinates are physical (X11) pixels: GDK's logical pixels times the scale factor. Any
// thread may call: window work runs on the main thread, inline when already there, else posted
// and awaited; has_window and is_window_visible read the shell's record without either. The
// shell must outlive this object.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/shell/shell.hpp"

namespace kivo::desktop {

class GtkShellServices final : public ShellServices {
 public:
  explicit GtkShellServices(Shell& shell) : shell_(shell) {}

  EventSink& events() override { return shell_.events(); }
  void post_to_main(std::function<void()> work) override;

  bool has_window(std::string_view label) override;
  std::optional<bool> is_window_visible(std::string_view label) override;
  std::optional<ScreenSize> window_size(std::string_view label) override;
  bool move_window(std::string_view label, ScreenPoint top_left) override;
  bool show_window_without_focus(std::string_view label) override;
  bool show_and_focus_window(std::string_view label) override;
  std::optional<ScreenPoint> pointer_position() override;
  std::optional<ScreenRect> work_area_at(ScreenPoint point) override;

  kivo::Result<void, std::string> build_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  bool centre_window(std::string_view label) override;
  std::optional<double> window_scale_factor(std::string_view label) override;
  void follow_page_theme(std::string_view theme) override;

 private:
  Shell& shell_;
};

}  // namespace kivo::desktop
