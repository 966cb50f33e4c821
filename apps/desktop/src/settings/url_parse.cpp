// An absolute-URL parser following the WHATWG URL Standard, reduced to what decides success and
// the scheme, host and port: the parts after the host (path, query, fragment) never make parsing
// fail, so they are not parsed. Domain names that are not plain ASCII go through ICU's UTS #46
// processing with the options the standard sets.

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/text.hpp"
#include "kivo/desktop/settings/url_check.hpp"

namespace kivo::desktop {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return core::hex_digit_value(c) >= 0; }

// These schemes get domain and IPv4 handling for their host, and a backslash acts as a slash in
// them. The comparison is exact, so the scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string preprocess(std::string_view in) {
  std::size_t begin = 0;
  std::size_t end = in.size();
  while (begin < end && static_cast<unsigned char>(in[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(in[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = in[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
  return out;
}

// Empty parts are kept, so the result has at least one element and back() is valid: "" gives one
// empty part, and "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal after a leading 0, hexadecimal after 0x. Values
// are capped far above anything valid so that long digit runs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" has no digits left and counts as zero.
  if (s.empty()) return 0;
  // 2^40 lies above the largest IPv4 value, so a capped number still fails the range tests in
  // parse_ipv4, and one more step of at most 2^40 * 16 + 15 fits in 64 bits.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : s) {
    int digit = 0;
    if (radix == 16) {
      digit = core::hex_digit_value(c);
      if (digit < 0) return std::nullopt;
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      if (digit >= radix) return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides whether a host has to be an IPv4 address; one trailing dot is ignored. A last part made
// of digits counts even if it is no valid number: "1.09" is true here and then fails in
// parse_ipv4, as 9 is not an octal digit, instead of passing as a domain name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  // The last number fills the bytes the earlier ones leave free: it must be below 2^32 when alone,
  // below 2^24 after one other and below 2^8 after three. With at most four parts the shift is at
  // least 8.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text without its brackets. piece is the next slot to fill, and compress is the slot
// where the pieces after "::" begin; the gap is widened to its full size at the end.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!eof()) {
    // Text remains although the eight slots are used. The test also keeps address[piece] below in
    // bounds.
    if (piece == 8) return std::nullopt;
    // A colon here is the second one of "::", since the first was consumed after the previous
    // piece. A repeated "::" is refused, as the number of zeros in each would be open.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(core::hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of an IPv4 tail, so go
      // back and read them again. The tail fills two slots, which is why piece may be at most 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Move the pieces read after "::" to the end of the array, last one first, which leaves the
    // zeros between. For "1::2" the 2 sits in slot 2 and compress is 2, so swaps is 1 and the 2
    // trades places with slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // keeps the first of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // The piece before has already written one colon, so one more is enough except at the start:
      // 1,0,0,0,0,0,0,2 becomes "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = a[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hexadecimal digits after it stays as it is, and domain_to_ascii then
    // refuses it.
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(core::hex_digit_value(in[i + 1]) * 16 +
                               core::hex_digit_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applies to the finished domain name. Opaque hosts are held to the shorter list, so "%41" may
// stand in them undecoded.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Plain ASCII names skip ICU and are merely lowercased. A label with the "xn--" prefix, in
// whatever case, still goes through ICU, since its encoded part has to be checked.
bool needs_uts46(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (const std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && core::ascii_iequals(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  if (!core::is_valid_utf8(domain)) return std::nullopt;  // U+FFFD is never allowed
  UErrorCode status = U_ZERO_ERROR;
  // CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; CheckBidi, CheckJoiners and
  // nontransitional processing on.
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                              UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                                          &status));
  if (U_FAILURE(status)) return std::nullopt;
  // The room is an estimate. If the result does not fit, ICU sets a failing status and the host is
  // refused instead of cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports faults in the name through info.errors and not through status, so both are tested.
  // The bits ignored here belong to the length and hyphen checks that are off.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::optional<std::string> result;
  if (needs_uts46(domain)) {
    result = uts46_to_ascii(domain);
  } else {
    result = core::ascii_lower(domain);
  }
  // The tests run after decoding and mapping, since both can bring in new characters: "a%2Fb" has
  // become "a/b" by now and is refused. A name that maps to nothing is refused too.
  if (!result || result->empty()) return std::nullopt;
  for (const char c : *result) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// Hosts of other schemes are copied as written, without lowercasing, percent-decoding or IPv4
// reading.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(input);
}

struct HostPort {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
};

// The host state and the port state over the text after the credentials.
std::optional<HostPort> parse_host_and_port(std::string_view text, bool special) {
  // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits into "[::1]" and "8080".
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  HostPort out;
  const std::string_view host_text = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host_text.empty()) return std::nullopt;
  } else if (special && host_text.empty()) {
    return std::nullopt;
  }
  if (host_text.empty()) {
    out.host = std::string();
  } else {
    out.host = parse_url_host(host_text, special);
    if (!out.host) return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const std::string_view port_text = text.substr(colon + 1);
    std::uint32_t port = 0;
    for (const char c : port_text) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps port from overflowing on long input. Leading zeros pass, so
      // "0080" is 80. A default port is reported like another: 443 stays 443 for https.
      if (port > 65535) return std::nullopt;
    }
    if (!port_text.empty()) out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

std::optional<ParsedUrl> parse_authority(std::string scheme, std::string_view rest, bool special) {
  // A backslash ends the authority just for special schemes. Cutting here before the search for
  // "@" keeps one in a path or query from being taken for the end of credentials.
  const std::size_t end =
      rest.find_first_of(special ? std::string_view("/?#\\", 4) : std::string_view("/?#", 3));
  const std::string_view authority = rest.substr(0, end);
  // The credentials end at the last "@" of the authority.
  const std::size_t at = authority.rfind('@');
  const std::string_view host_port =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return std::nullopt;
  auto hp = parse_host_and_port(host_port, special);
  if (!hp) return std::nullopt;
  return ParsedUrl{std::move(scheme), std::move(hp->host), hp->port};
}

std::optional<ParsedUrl> parse_file(std::string_view rest) {
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  ParsedUrl url{"file", std::nullopt, std::nullopt};
  if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return url;  // a path only
  rest.remove_prefix(2);
  const std::string_view host = rest.substr(0, rest.find_first_of("/\\?#"));
  const bool drive_letter =
      host.size() == 2 && is_ascii_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
  if (drive_letter) return url;
  if (host.empty()) {
    url.host = std::string();
    return url;
  }
  auto parsed = parse_url_host(host, true);
  if (!parsed) return std::nullopt;
  url.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
  return url;
}

}  // namespace

// Also used by client_url_host, so a host read by libcurl and one read here come out in the same
// written form. Brackets mean IPv6 whether or not the scheme is special, and the result keeps
// them.
std::optional<std::string> parse_url_host(std::string_view input, bool special) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view input) {
  const std::string text = preprocess(input);
  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  // Without a colon after the scheme characters this is a relative reference, which cannot be
  // resolved here because there is no base URL.
  if (i == text.size() || text[i] != ':') return std::nullopt;
  std::string scheme = core::ascii_lower(std::string_view(text).substr(0, i));
  // rest is a view into text, so text has to live until the parts are copied into the ParsedUrl.
  std::string_view rest = std::string_view(text).substr(i + 1);

  if (scheme == "file") return parse_file(rest);
  if (is_special_scheme(scheme)) {
    // Any run of slashes and backslashes may stand between the scheme and the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return parse_authority(std::move(scheme), rest, true);
  }
  if (rest.starts_with("//")) return parse_authority(std::move(scheme), rest.substr(2), false);
  return ParsedUrl{std::move(scheme), std::nullopt, std::nullopt};  // an opaque or plain path
}

}  // namespace kivo::desktop
