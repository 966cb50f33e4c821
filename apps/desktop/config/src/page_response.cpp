/*
 * Answers a page request from the embedded assets: a found file with its media type, or a
 * plain-text 404 naming the path.
 */
#include "kivo/desktop/config/page_response.hpp"

namespace kivo::desktop {

PageResponse respond_to_page_request(const AppContext& context, std::string_view path) {
  PageResponse response;
  auto asset = context.assets.get(path);
  if (!asset) {
    response.status = 404;
    response.media_type = "text/plain; charset=utf-8";
    const std::string message = "asset not found: " + std::string(path);
    response.body.assign(message.begin(), message.end());
    return response;
  }
  response.media_type = std::string(asset->media_type);
  // Only HTML carries a policy; for scripts, images and the 404 answer the field stays unset.
  if (asset->media_type == "text/html") {
    response.content_security_policy =
        page_content_security_policy(context.config.csp, context.assets.hashes_for_page(path));
  }
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace kivo::desktop
