#pragma once
// What the page protocol serves: one response per request path, in the
// application's page-response type (status, media type, body, policy).

#include <string_view>

#include "kivo/desktop/config/page_response.hpp"

namespace kivo::desktop {

class PageSource {
 public:
  virtual ~PageSource() = default;
  // The response for a path beginning with "/": the file, or a 404 response
  // when there is no such file. Called on the main thread.
  virtual PageResponse get(std::string_view path) const = 0;
};

}  // namespace kivo::desktop
