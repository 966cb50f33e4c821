// The page protocol: kivo://localhost/ answered from the page source, with the policy header.

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell_impl.hpp"

namespace kivo::desktop {

bool is_own_page(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kPageOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

namespace {

void respond(WebKitURISchemeRequest* request, guint status, const std::string& media_type,
             std::vector<std::uint8_t> body, const std::optional<std::string>& csp) {
  gsize size = body.size();
  // WebKit reads the stream after this function has returned, so the body moves to the heap and
  // the GBytes' free function deletes it with the last reference. The size is taken before the
  // move, which empties the vector.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void Shell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const PageSource& pages = static_cast<Impl*>(data)->pages;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path must be caught before its first character is read; the 404 text then ends after
  // the colon.
  if (!is_own_page(uri) || !path || path[0] != '/') {
    std::string text = "Not found: " + std::string(path ? path : "");
    respond(request, 404, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()),
            std::nullopt);
    return;
  }
  // Not const, so that the body can be moved out rather than copied.
  PageResponse response = pages.get(path);
  respond(request, static_cast<guint>(response.status), response.media_type, std::move(response.body),
          response.content_security_policy);
}

}  // namespace kivo::desktop
