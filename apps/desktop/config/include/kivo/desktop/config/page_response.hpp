#pragma once
// What the shell's page protocol answers for one request path of a page
// window: the embedded file with its media type and, for an HTML page, the
// page policy; or a plain-text error for a path that is not embedded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/config/app_context.hpp"

namespace kivo::desktop {

struct PageResponse {
  int status = 200;                 // 200, or 404 for a path that is not embedded
  std::string media_type;           // e.g. "text/html", "text/javascript"
  std::vector<std::uint8_t> body;
  // "Content-Security-Policy" header value: set for HTML pages only.
  std::optional<std::string> content_security_policy;
};

// path: the request URI's path, beginning with "/", without query or
// fragment, not percent-decoded (embedded paths need no escapes).
PageResponse respond_to_page_request(const AppContext& context, std::string_view path);

}  // namespace kivo::desktop
