#pragma once
// The application context: the one record the desktop shell starts with. It
// is built from build-time constants only (no environment, no files) and is
// read-only after start-up.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/desktop/config/acl.hpp"
#include "kivo/desktop/config/embedded_assets.hpp"
#include "kivo/desktop/config/semver.hpp"

namespace kivo::desktop {

// A parsed http(s) URL: scheme, host, port and path.
struct Url {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  // Throws std::invalid_argument on anything but "<scheme>://<host>[:<port>][/<path>]".
  static Url parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const Url&, const Url&) = default;
};

struct DiskImageLayout {
  std::uint32_t window_width = 0, window_height = 0;
  std::int32_t app_x = 0, app_y = 0;
  std::int32_t applications_link_x = 0, applications_link_y = 0;
  friend bool operator==(const DiskImageLayout&, const DiskImageLayout&) = default;
};

struct BundleConfig {
  std::vector<std::string> icons;  // the first PNG is the default window icon
  std::string minimum_system_version;
  bool hardened_runtime = false;
  DiskImageLayout disk_image;
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

// Settings of the self-update facility: the manifest URL(s) and the minisign
// public key (base64 of the key file's two lines).
struct UpdaterPluginConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const UpdaterPluginConfig&, const UpdaterPluginConfig&) = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // declared windows: none, all are made in code
  std::string csp;                   // the policy of every page, before script hashes
  std::optional<std::string> dev_csp;  // none: development uses csp too
  bool private_api = false;          // transparent, shadowless windows
  Url dev_url;                       // development builds load the pages from here
  std::string frontend_dist;         // page folder, relative to the configuration folder
  BundleConfig bundle;
  nlohmann::ordered_json plugins;    // plugin name -> its settings (one entry: "updater")
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

struct AppPackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
  friend bool operator==(const AppPackageInfo&, const AppPackageInfo&) = default;
};

// RGBA, 8 bits a channel, rows from the top.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height && a.rgba.data() == b.rgba.data() &&
           a.rgba.size() == b.rgba.size();
  }
};

struct AppContext {
  AppConfig config;
  AppPackageInfo package_info;
  AccessAuthority access_authority;
  RgbaImage default_window_icon;
  EmbeddedAssets assets;
  friend bool operator==(const AppContext&, const AppContext&) = default;
};

// Builds the context around the embedded asset tables. Performs no I/O.
// Throws only on a broken build (a constant that does not parse).
AppContext generate_context(EmbeddedAssets assets);

// Build settings, fixed when the program is compiled.
std::string_view update_endpoint();    // the update manifest's HTTPS URL
std::string_view update_public_key();  // standard base64 of the minisign public-key file
// PEM certificates the updater trusts instead of the system's store; empty in a release build.
std::string_view update_trusted_certificates();

// The decoded default window icon (32 x 32).
RgbaImage default_window_icon();

}  // namespace kivo::desktop
