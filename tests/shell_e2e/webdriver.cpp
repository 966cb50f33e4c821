#include "webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "kivo_process.hpp"
#include "x_capture.hpp"

namespace kivo::e2e {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The processes the program started that run now, by name and pid (" none" when there are none).
std::string program_processes(pid_t program) {
  std::string listed;
  for (pid_t pid : test_support::process_tree(program)) {
    if (pid == program) continue;
    const std::string name = test_support::process_name(pid);
    if (!name.empty()) listed += " " + name + " " + std::to_string(pid);
  }
  return listed.empty() ? " none" : listed;
}

}  // namespace

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

WebDriver::WebDriver(std::string base_url, long timeout_ms)
    : base_(std::move(base_url)), timeout_ms_(timeout_ms) {}

nlohmann::json WebDriver::call(const std::string& method, const std::string& path,
                               const nlohmann::json& body) const {
  CURL* curl = curl_easy_init();
  if (!curl) throw WebDriverError{"curl_easy_init failed"};
  std::string url = base_ + path;
  std::string reply;
  std::string payload = body.is_null() ? std::string() : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (method == "POST") {
    if (payload.empty()) payload = "{}";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw WebDriverError{method + " " + path + ": " + curl_easy_strerror(rc)};
  nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
  if (!doc.is_object() || !doc.contains("value"))
    throw WebDriverError{method + " " + path + ": unexpected reply " + reply};
  const auto& value = doc["value"];
  if (value.is_object() && value.contains("error")) {
    std::string message = method + " " + path + ": " + value["error"].get<std::string>() + ": " +
                          value.value("message", std::string());
    // A session the driver no longer knows: say whether the program it drove is still there
    // (its process state), which tells a program that ended from a driver that let go of it,
    // and which of its processes run now. WebKit ends the session when the program's network
    // process ends, and ends a network process itself once it stops answering (on a loaded
    // machine, say); it starts no new one until a page needs it, so one missing here is the
    // one that ended.
    if (value["error"] == "invalid session id" && program_ > 0) {
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(program_) + "/stat"), stat);
      message += " (program " + std::to_string(program_) + ": " + (stat.empty() ? "gone" : stat.substr(0, 60));
      if (!stat.empty()) message += "; its processes:" + program_processes(program_);
      message += ")";
    }
    throw WebDriverError{message};
  }
  return value;
}

bool WebDriver::ready() const {
  try {
    return call("GET", "/status").value("ready", false);
  } catch (const WebDriverError&) {
    return false;
  }
}

void WebDriver::new_session(const nlohmann::json& capabilities) {
  auto value = call("POST", "/session", {{"capabilities", capabilities}});
  session_ = value.at("sessionId").get<std::string>();
}

void WebDriver::delete_session() {
  if (session_.empty()) return;
  std::string s = std::move(session_);
  session_.clear();
  call("DELETE", "/session/" + s);
}

nlohmann::json WebDriver::window_handles() const { return call("GET", "/session/" + session_ + "/window/handles"); }

void WebDriver::switch_to(const std::string& handle) const {
  call("POST", "/session/" + session_ + "/window", {{"handle", handle}});
}

nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& args) const {
  return call("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

nlohmann::json WebDriver::execute_async(const std::string& script, const nlohmann::json& args) const {
  return call("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

void WebDriver::set_script_timeout(long timeout_ms) {
  call("POST", "/session/" + session_ + "/timeouts", {{"script", timeout_ms}});
  timeout_ms_ = std::max(timeout_ms_, timeout_ms + 30000);
}

std::map<std::string, std::string> WebDriver::windows_by_label(std::size_t count,
                                                               std::chrono::milliseconds wait) const {
  std::map<std::string, std::string> handles;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (handles.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (const auto& h : window_handles()) {
      // A window still loading its page can fail a script with "unknown error" (its document
      // being replaced under the call): it has no label yet, and is asked again on the next round.
      nlohmann::json label;
      try {
        switch_to(h.get<std::string>());
        label = execute(
            "return document.readyState === 'complete' && window.__KIVO__ ? "
            "window.__KIVO__.metadata.currentWindow.label : null");
      } catch (const WebDriverError& e) {
        // A session the driver has dropped stays dropped: its reason (a program that ended, a
        // page that crashed) is in this message, not in the next round's.
        if (e.message.find(": invalid session id:") != std::string::npos) throw;
        continue;
      }
      if (label.is_string()) handles[label.get<std::string>()] = h.get<std::string>();
    }
    if (handles.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return handles;
}

void WebDriver::set_window_rect(int x, int y, int width, int height) const {
  call("POST", "/session/" + session_ + "/window/rect", {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
}

void WebDriver::send_keys(const std::string& css_selector, const std::string& keys) const {
  nlohmann::json element =
      call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css_selector}});
  const std::string id = element.begin().value().get<std::string>();
  call("POST", "/session/" + session_ + "/element/" + id + "/value", {{"text", keys}});
}

std::string WebDriver::alert_text() const {
  return call("GET", "/session/" + session_ + "/alert/text").get<std::string>();
}

void WebDriver::answer_alert(bool accept) const {
  call("POST", "/session/" + session_ + (accept ? "/alert/accept" : "/alert/dismiss"), nlohmann::json::object());
}

std::string WebDriver::window_png() const {
  const nlohmann::json label = execute("return window.__KIVO__?.metadata.currentWindow.label ?? null");
  if (!label.is_string()) throw WebDriverError{"the current window's page has no label"};
  std::string png = program_ > 0 ? x_window_png(program_, label.get<std::string>()) : std::string();
  if (png.empty()) throw WebDriverError{"the window " + label.dump() + " is not on the screen"};
  return png;
}

}  // namespace kivo::e2e
