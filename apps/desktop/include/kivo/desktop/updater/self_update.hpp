#pragma once
// The self-update facility: reads the update manifest, and downloads,
// verifies and installs the executable it names in place of the running one.
//
// The manifest is a JSON object served over HTTPS:
//   {"version": "0.1.22", "url": "https://.../kivo", "size": 123456,
//    "signature": "<the whole text of the archive's minisign signature file>"}
// The archive is the kivo executable itself. It is signed with
//   minisign -S -t "kivo 0.1.22 linux-x86_64" -m kivo
// and only installs when the signature is good for the built-in key, the
// trusted comment names the manifest's version and "linux-x86_64" (so an
// older signed build cannot be served under a newer number), the version is
// above the running one, and the size is exactly the declared one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/config/semver.hpp"
#include "kivo/desktop/updater/minisign.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// The platform word every update's trusted comment must carry.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// An update the manifest offers, above the running version.
struct AvailableUpdate {
  std::string version;    // as the manifest writes it
  std::string url;        // https only
  std::uint64_t size = 0;
  std::string signature;  // the minisign signature file's text
};

// Check, download and install, as the update flow uses them. The texts of
// the errors are what the flow prints after "kivo: 检查更新失败：".
class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // Nothing when the manifest's version is not above the running one.
  virtual Result<std::optional<AvailableUpdate>, std::string> check() = 0;
  // Leaves the running executable untouched and no temporary file on failure.
  virtual Result<void, std::string> download_and_install(const AvailableUpdate& update) = 0;
};

// Production keeps these; tests shorten or shrink them.
struct UpdateLimits {
  std::size_t max_manifest = std::size_t{64} << 10;
  std::uint64_t max_archive = std::uint64_t{256} << 20;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // The whole manifest request.
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  // The archive download ends when no byte arrives for this long.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
};

struct UpdaterSettings {
  std::string endpoint;              // the manifest's https:// URL
  std::string public_key;            // base64 of the minisign public-key file
  std::string trusted_certificates;  // PEM; empty: the system's certificate store
  std::filesystem::path target;      // the executable an update replaces
  std::string current_version;       // the running version
  UpdateLimits limits;
};

// The build's update host and key, the running executable and its version,
// the build's trusted certificates (none: the system's store).
Result<UpdaterSettings, std::string> release_updater_settings();

class Updater final : public SelfUpdater {
 public:
  // Fails on a key or endpoint that cannot be used, and on the placeholder
  // host of a build without an update server (".invalid"), so such a build
  // sends nothing.
  static Result<std::unique_ptr<Updater>, std::string> build(UpdaterSettings settings);

  Result<std::optional<AvailableUpdate>, std::string> check() override;
  Result<void, std::string> download_and_install(const AvailableUpdate& update) override;

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key, SemVer current);
  UpdaterSettings settings_;
  MinisignPublicKey key_;
  SemVer current_;
};

// Reads a manifest body. Errors name the field or the fault.
Result<AvailableUpdate, std::string> parse_update_manifest(std::string_view body,
                                                           std::uint64_t max_archive);

}  // namespace kivo::desktop
