// The HTTP client's own reading of a URL. libcurl does not follow the browser rules everywhere
// (a backslash, for one, does not end its host part), so a decision about where a request goes
// must also hold for the host libcurl will connect to.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/settings/url_check.hpp"
#include "kivo/desktop/settings/validate.hpp"

namespace kivo::desktop {
namespace {

struct UrlCloser {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<std::string> client_url_host(std::string_view url) {
  std::unique_ptr<CURLU, UrlCloser> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return std::nullopt;
  }
  const std::string raw(host);
  curl_free(host);
  if (raw.empty()) return std::nullopt;
  // Same written form as the browser rules give (lower case, canonical IPv4 and IPv6).
  return parse_url_host(raw, true);
}

std::optional<std::string> client_proxy_problem(std::string_view url) {
  bool known_scheme = false;
  for (std::string_view scheme : {"http://", "https://", "socks5://", "socks5h://"}) {
    known_scheme = known_scheme || url.starts_with(scheme);
  }
  if (!known_scheme) return "unsupported proxy scheme (use http, https, socks5 or socks5h)";
  if (url.starts_with("https://") &&
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) == 0) {
    return "this libcurl cannot talk TLS to a proxy";
  }
  std::unique_ptr<CURLU, UrlCloser> handle(curl_url());
  if (!handle) return "out of memory";
  const std::string text(url);
  const CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return curl_url_strerror(rc);
  char* host = nullptr;
  const CURLUcode hc = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  const bool has_host = hc == CURLUE_OK && host != nullptr && host[0] != '\0';
  curl_free(host);
  if (!has_host) return "No host part in the URL";
  return std::nullopt;
}

}  // namespace kivo::desktop
