#pragma once
// What the page protocol serves: one response per exact request path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

struct PageResponse {
  std::vector<std::uint8_t> body;
  std::string media_type;
  // Sent as "Content-Security-Policy" when present (HTML pages).
  std::optional<std::string> content_security_policy;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // The response for a path beginning with "/", or nullopt when there is
  // no such file. Called on the main thread.
  virtual std::optional<PageResponse> get(std::string_view path) const = 0;
};

}  // namespace kivo::desktop
