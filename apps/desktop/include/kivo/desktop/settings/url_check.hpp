#pragma once
// What the endpoint check needs to know about a URL typed by the user: whether it parses as an
// absolute URL by the rules browsers use (the WHATWG URL Standard), its scheme and its host as
// those rules write them; and which host the HTTP client would actually connect to, which can
// differ for malformed texts. No name is ever looked up on the network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::desktop {

struct ParsedUrl {
  std::string scheme;                 // lower case, without the colon
  std::optional<std::string> host;    // serialised: domains lower case, IPv4 dotted, IPv6 in []
  std::optional<std::uint16_t> port;  // as written, none when absent or empty
};

// Parses `input` as an absolute URL (no base). None when the text is not a valid URL: no scheme,
// a missing or invalid host for the special schemes, a port that is not a number up to 65535...
// Only the scheme, the credentials and the host/port part can fail; paths, queries and fragments
// never do.
std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// The host parser on its own: `special` selects the rules of http, https and the other special
// schemes (domain to ASCII, IPv4 numbers); otherwise the opaque-host rules apply.
std::optional<std::string> parse_url_host(std::string_view input, bool special);

// The host that libcurl takes from `url` (its own URL parser), brought into the same written form
// as parse_url_host gives; none when libcurl refuses the text or finds no host.
std::optional<std::string> client_url_host(std::string_view url);

}  // namespace kivo::desktop
