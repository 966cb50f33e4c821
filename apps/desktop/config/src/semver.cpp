/*
 * Parses, prints and orders semantic versions. Parsing peels off the build part, then the
 * pre-release, and what remains must be exactly three numbers. Comparison splits the stored
 * pre-release text again at its dots, relying on parse having checked the identifiers.
 */
#include "kivo/desktop/config/semver.hpp"

#include <charconv>
#include <vector>

namespace kivo::desktop {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a value beyond 64 bits as an error, so 99999999999999999999 is refused
  // rather than wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // Without a further dot, npos is passed as the count and substr takes the rest of the text.
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Applies to purely numeric identifiers: "01" is refused, while "01a" passes because it is not
    // all digits.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part must go first because it may contain hyphens: in "1.0.0+a-b" a search for '-'
  // would otherwise cut inside it.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The first hyphen splits, so later ones belong to the pre-release: "1.0.0-a-b" yields "a-b".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  // Empty parts are kept by split_dots, so "1..3" passes this count and fails in parse_number.
  if (parts.size() != 3) return std::nullopt;
  auto major = parse_number(parts[0]);
  auto minor = parse_number(parts[1]);
  auto patch = parse_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// Build text takes no part, so versions differing only there are equivalent without being
// identical; hence the weak ordering.
std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before the release itself.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::weak_ordering::equivalent;
    return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const auto ia = split_dots(a.pre);
  const auto ib = split_dots(b.pre);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    const bool na = is_digits(ia[i]);
    const bool nb = is_digits(ib[i]);
    if (na && nb) {
      // Compare numerically without overflow: shorter digit runs are smaller.
      if (auto c = ia[i].size() <=> ib[i].size(); c != 0) return c;
      // At equal length and without leading zeros, text order is numeric order.
      if (auto c = ia[i].compare(ib[i]) <=> 0; c != 0) return c;
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters or hyphens, so "alpha.1" comes before
      // "alpha.beta".
      return na ? std::weak_ordering::less : std::weak_ordering::greater;
    } else if (auto c = ia[i].compare(ib[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal the longer list is greater: "alpha" comes before
  // "alpha.1".
  return ia.size() <=> ib.size();
}

}  // namespace kivo::desktop
