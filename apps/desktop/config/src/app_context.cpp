/*
 * Assembles the application context from constants and parses the URLs it needs. generate_context
 * fills the configuration, nests the updater settings in it as JSON, derives the package record
 * from the same name and version, and joins these with the built-in allow-list, the icon and the
 * caller's assets. A development URL or version that does not parse throws, so no partly filled
 * context is returned.
 */
#include "kivo/desktop/config/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "kivo/desktop/config/identity.hpp"

namespace kivo::desktop {

namespace {

// The pages may load scripts, styles and images from their own origin only
// (images also from data: URLs) and talk to nothing but the native side.
// Our shell carries commands through a script message handler, never over
// HTTP, so the "ipc:" scheme is the only connect source.
// The shell appends "script-src 'self'" and the script hashes per page.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src ipc:";

// Parsed on every generate_context call, not just in development builds, so a malformed value here
// stops the context from being built.
constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

constexpr std::string_view kDescription =
    "kivo 桌面客户端外壳：托盘、全局快捷键、浮窗、IPC 命令";

}  // namespace

Url Url::parse(std::string_view text) {
  const auto fail = [&] { return std::invalid_argument("invalid URL: " + std::string(text)); };
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) throw fail();
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the end check is what rejects "80a". Zero and
    // values above 65535 are refused before the narrowing cast below.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      throw fail();
    }
    url.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  } else if (url.scheme == "http") {
    url.port = 80;
  } else if (url.scheme == "https") {
    url.port = 443;
  } else {
    // Only http and https have a default port; another scheme is accepted only with an explicit
    // one.
    throw fail();
  }
  if (authority.empty()) throw fail();
  url.host = std::string(authority);
  return url;
}

std::string Url::to_string() const {
  return scheme + "://" + host + ":" + std::to_string(port) + path;
}

nlohmann::ordered_json UpdaterPluginConfig::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  return j;
}

AppContext generate_context(EmbeddedAssets assets) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.csp = std::string(kContentSecurityPolicy);
  config.dev_csp = std::nullopt;
  config.private_api = true;
  config.dev_url = Url::parse(kDevServerUrl);
  config.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.png", "icons/icon.icns"};
  config.bundle.minimum_system_version = "10.13";
  config.bundle.hardened_runtime = true;
  // Positional, in DiskImageLayout's field order: a 660 by 400 window, the application at (180,
  // 170) and the applications link at (480, 170). Reordering those fields would silently change
  // the layout.
  config.bundle.disk_image = {660, 400, 180, 170, 480, 170};

  UpdaterPluginConfig updater;
  updater.endpoints = {std::string(update_endpoint())};
  updater.pubkey = std::string(update_public_key());
  config.plugins = nlohmann::ordered_json::object();
  config.plugins["updater"] = updater.to_json();

  AppPackageInfo package;
  package.name = config.product_name;
  // parse reports failure as nullopt; it is turned into an exception here because the package
  // record needs a real version.
  auto version = SemVer::parse(config.version);
  if (!version) throw std::logic_error("broken build: version " + config.version);
  package.version = *version;
  package.authors = "";
  package.description = std::string(kDescription);
  package.crate_name = "kivo-desktop";

  // config is moved only now, since the package name and version above are read from it.
  return AppContext{std::move(config), std::move(package), builtin_access_authority(),
                    default_window_icon(), std::move(assets)};
}

}  // namespace kivo::desktop
