// The fixture of the journeys about the selection the user has now.

#include "journey_with_selection.hpp"

namespace kivo::journeys {

// Reads the content of the last message in the newest chat request. A body that does not parse, or
// whose content is no string, comes back whole, so a failed comparison still shows what was sent.
std::string last_sent(const kivo::fake::FakeProvider& fake) {
  const auto requests = chat_requests(fake);
  if (requests.empty()) return "";
  try {
    return json::parse(requests.back().body)["messages"].back()["content"].get<std::string>();
  } catch (const json::exception&) {
    return requests.back().body;
  }
}

// A failed ASSERT only returns from start(), so the caller has to check for fatal failures before
// going on.
void JourneyWithSelection::start(bool switch_on) {
  write_settings({{"silentReplaceHotkey", "Ctrl Ctrl"}});
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  if (switch_on) {
    ASSERT_TRUE(turn_accessibility_switch_on()) << "the accessibility switch did not turn on";
  } else {
    ASSERT_EQ(accessibility_switch(), "false") << "a new user's desktop has the switch off";
  }
}

bool JourneyWithSelection::press_until_acted(const std::string& keys) {
  watch_panel_text();
  // Counted once, before the first press, so a late reaction to one press still counts during the
  // next: with 2 here, a third request ends the wait.
  const std::size_t asked = chat_requests(openai_fake).size();
  for (int press = 0; press < 3; ++press) {
    xdotool(keys);
    const bool acted = eventually(
        [&] {
          if (chat_requests(openai_fake).size() > asked) return true;
          // The driver stays on the panel's window afterwards.
          driver().switch_to(handles().at("panel"));
          const json alerts = driver().execute("return window.__alerts ?? []");
          return alerts.is_array() && !alerts.empty();
        },
        15s);
    if (acted) return true;
  }
  return false;
}

std::vector<std::string> JourneyWithSelection::bodies_since(std::size_t asked) const {
  std::vector<std::string> bodies;
  const auto requests = chat_requests(openai_fake);
  // An earlier count is the index of the first new request: with asked 2 and 3 requests, only
  // requests[2] is returned.
  for (std::size_t i = asked; i < requests.size(); ++i) bodies.push_back(requests[i].body);
  return bodies;
}

json JourneyWithSelection::panel_once_ended(const std::optional<std::string>& translation) {
  // The wanted text is embedded as an escaped JSON literal, or null to accept any. Alerts are
  // checked first, so an error ends the wait even if that translation never shows.
  return wait_page("panel",
                   "const wanted = " + (translation ? json(*translation) : json()).dump() + ";"
                   "const alerts = window.__alerts ?? [];"
                   "if (alerts.length > 0) return 'error: ' + alerts[alerts.length - 1] + ' | ' + document.body.innerText;"
                   "const t = document.querySelector('[data-translation]')?.textContent ?? null;"
                   "return wanted === null || t === wanted ? document.body.innerText : null;",
                   [](const json& v) {
                     return replacement_ended(v) || (v.is_string() && v.get<std::string>().rfind("error: ", 0) == 0);
                   });
}

void JourneyWithSelection::keep_screen(const std::string& name) { ScreenCapture(work_area()).save("journey-" + name); }

}  // namespace kivo::journeys
