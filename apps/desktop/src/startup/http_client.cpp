// The proxy choice of the stored settings and the one HTTP client built from it at start.

#include <string>

#include "kivo/desktop/startup/setup.hpp"

namespace kivo::desktop {

core::ProxyChoice startup_proxy_choice(const Settings& settings, std::FILE* diagnostics) {
  auto choice = core::parse_proxy_setting(settings.proxy_mode, settings.proxy_url);
  if (choice) return *choice;
  std::fprintf(diagnostics, "kivo: 代理设置有问题，这次按「跟随系统」处理：%s\n", choice.error().c_str());
  return core::ProxyChoice::system();
}

kivo::Result<std::shared_ptr<core::HttpClient>, std::string> build_http_client(
    const core::ProxyChoice& proxy) {
  auto client = core::HttpClient::build(proxy, std::string(core::kUserAgent));
  if (!client) return kivo::unexpected(client.error().display());
  return std::move(*client);
}

}  // namespace kivo::desktop
