#pragma once
// A minimal WebDriver client over libcurl: just what the end-to-end tests need.
// Every call has a client-side time-out, so a stuck driver fails the test
// instead of hanging it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::e2e {

// A loopback port free at the time of the call, for the driver to listen on.
int free_loopback_port();

// A std::exception, so that a test that does not catch it still shows why.
struct WebDriverError : std::runtime_error {
  explicit WebDriverError(const std::string& text) : std::runtime_error(text), message(text) {}
  std::string message;
};

class WebDriver {
 public:
  explicit WebDriver(std::string base_url, long timeout_ms = 60000);

  // Raw call; returns the reply's "value" or throws WebDriverError.
  nlohmann::json call(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nullptr) const;

  // True when GET /status answers ready.
  bool ready() const;

  void new_session(const nlohmann::json& capabilities);
  void delete_session();
  bool has_session() const { return !session_.empty(); }

  nlohmann::json window_handles() const;
  void switch_to(const std::string& handle) const;
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) const;
  // The script gets its completion callback as the last argument.
  nlohmann::json execute_async(const std::string& script,
                               const nlohmann::json& args = nlohmann::json::array()) const;
  // How long an asynchronous script may run before the driver gives up (the
  // driver's default is 30 s); the HTTP wait for its answer grows with it.
  void set_script_timeout(long timeout_ms);

  // The handles of the windows whose pages carry the shell's metadata, by
  // window label; waits up to `wait` for `count` of them to finish loading.
  std::map<std::string, std::string> windows_by_label(std::size_t count, std::chrono::milliseconds wait) const;

  // Moves and sizes the current window, which also shows it.
  void set_window_rect(int x, int y, int width, int height) const;
  // The program the session drives (its windows are captured from the X server).
  void set_program(pid_t pid) { program_ = pid; }
  pid_t program() const { return program_; }
  // The current window as the X server shows it, as PNG bytes; throws when it is not on screen.
  // WebDriver's own screenshot is not used: it asks WebKit for a snapshot, which waits for a
  // composited frame and times out when the pages are drawn without the GPU compositor.
  std::string window_png() const;
  // Types keys into the first element the CSS selector finds (WebDriver key
  // codes such as "\ue00c" for Escape; a modifier key stays down to the end).
  void send_keys(const std::string& css_selector, const std::string& keys) const;
  // The text of the open user prompt (alert or confirmation); throws while none is open.
  std::string alert_text() const;
  // Answers the open user prompt with OK (accept) or Cancel (dismiss).
  void answer_alert(bool accept) const;

 private:
  std::string base_;
  std::string session_;
  long timeout_ms_;
  pid_t program_ = -1;
};

}  // namespace kivo::e2e
