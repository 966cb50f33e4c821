#include "webdriver.hpp"

#include <curl/curl.h>

namespace kivo::e2e {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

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
  if (value.is_object() && value.contains("error"))
    throw WebDriverError{method + " " + path + ": " + value["error"].get<std::string>() + ": " +
                         value.value("message", std::string())};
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

}  // namespace kivo::e2e
