// An endpoint address as the user types it: the browser-rule URL parser, the HTTP client's host
// and the endpoint check. No crash; a serialised host parses to itself; an address the check
// lets through sends the key over https, or over http only to the loopback host both parsers see.

#include "fuzz_check.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/settings/url_check.hpp"
#include "kivo/desktop/settings/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace desktop = kivo::desktop;
  const std::string_view input = kivo::fuzz::as_text(data, size);

  for (bool special : {true, false}) {
    if (auto host = desktop::parse_url_host(input, special)) {
      KIVO_FUZZ_CHECK(desktop::parse_url_host(*host, special) == host);
    }
  }

  const auto url = desktop::parse_absolute_url(input);
  if (url) {
    KIVO_FUZZ_CHECK(!url->scheme.empty());
    KIVO_FUZZ_CHECK(kivo::core::ascii_lower(url->scheme) == url->scheme);
    const bool special = url->scheme == "http" || url->scheme == "https" || url->scheme == "ws" ||
                         url->scheme == "wss" || url->scheme == "ftp";
    if (special) {
      KIVO_FUZZ_CHECK(url->host.has_value() && !url->host->empty());
      // The written form of what was read reads back the same.
      std::string again = url->scheme + "://" + *url->host;
      if (url->port) again += ":" + std::to_string(*url->port);
      const auto reread = desktop::parse_absolute_url(again);
      KIVO_FUZZ_CHECK(reread && reread->scheme == url->scheme && reread->host == url->host &&
                      reread->port == url->port);
    }
  }
  (void)desktop::client_url_host(input);

  for (bool local : {false, true}) {
    const auto checked = desktop::validate_endpoint_url("端点", input, local);
    const std::string_view trimmed = kivo::core::trim(input);
    if (!checked.ok()) {
      KIVO_FUZZ_CHECK(kivo::fuzz::valid_utf8(checked.error()) || !kivo::fuzz::valid_utf8(input));
      continue;
    }
    if (trimmed.empty() || local) continue;
    const auto parsed = desktop::parse_absolute_url(trimmed);
    KIVO_FUZZ_CHECK(parsed.has_value());
    if (parsed->scheme == "https") continue;
    KIVO_FUZZ_CHECK(parsed->scheme == "http");
    const auto client_host = desktop::client_url_host(trimmed);
    KIVO_FUZZ_CHECK(client_host && (*client_host == "localhost" || *client_host == "127.0.0.1" ||
                                    *client_host == "[::1]"));
  }
  return 0;
}
