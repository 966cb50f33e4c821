// The compare action: register the comparison's request, read the selection and hand the
// comparison over; whatever stops it before that shows in the compare window as a notice.

#include <cstdio>
#include <exception>
#include <utility>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/triggers.hpp"
#include "kivo/desktop/windows/openers.hpp"
#include "kivo/platform/capture.hpp"

namespace kivo::desktop {

void compare_selection_thread(const AppHandle& app) {
  RequestTicket ticket = app.state().requests.register_request(kCompareLabel);
  const std::uint64_t run_id = ticket.request_id;

  // A blacklisted application's selection is not read here either.
  if (auto name = blacklisted_focused_app(app)) {
    show_compare_window(app);
    emit_compare_notice(app, run_id, blacklisted_message(*name));
    return;
  }
  auto text = platform::capture_selection(app.desktop().desktop());
  show_compare_window(app);
  if (!text) {
    emit_compare_notice(app, run_id, platform::platform_error_display(text.error()));
    return;
  }
  app.pool().spawn([app, text = std::move(*text), cancel = std::move(ticket.cancel), run_id]() mutable {
    try {
      app.runs().compare_run(app, std::move(text), std::move(cancel), run_id);
    } catch (const std::exception& e) {
      // The run failed outside its columns' own handling: the window still hears of it.
      std::fprintf(stderr, "kivo: %s\n", e.what());
      emit_compare_notice(app, run_id, e.what());
    }
  });
}

}  // namespace kivo::desktop
