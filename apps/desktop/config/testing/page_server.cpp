// Serves the embedded pages over loopback HTTP exactly as the shell's page
// protocol answers them (bytes, media type, page policy), so browser tests
// can load them. Prints "listening <port>" and serves until killed.
#include <httplib.h>

#include <cstdio>
#include <string>

#include "kivo/desktop/config/page_response.hpp"

int main() {
  const kivo::desktop::AppContext context =
      kivo::desktop::generate_context(kivo::desktop::embedded_assets());
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const auto page = kivo::desktop::respond_to_page_request(context, req.path);
    res.status = page.status;
    if (page.content_security_policy) {
      res.set_header("Content-Security-Policy", *page.content_security_policy);
    }
    res.set_content(std::string(page.body.begin(), page.body.end()), page.media_type.c_str());
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page server: cannot listen on loopback\n");
    return 1;
  }
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
