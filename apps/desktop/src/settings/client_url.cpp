// The HTTP client's own reading of a URL. libcurl does not follow the browser rules everywhere
// (a backslash, for one, does not end its host part), so a decision about where a request goes
// must also hold for the host libcurl will connect to.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/settings/url_check.hpp"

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

}  // namespace kivo::desktop
