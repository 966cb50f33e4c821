#pragma once
// Semantic versions ("0.1.21", "1.2.3-beta.1+build"), ordered by the
// semantic-versioning precedence rules (build metadata does not count).

#include <compare>  // weak: build metadata has no precedence
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::desktop {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, without the "-"
  std::string build;  // build metadata, without the "+"

  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;

  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
  // Equal in every field, build metadata included.
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

}  // namespace kivo::desktop
