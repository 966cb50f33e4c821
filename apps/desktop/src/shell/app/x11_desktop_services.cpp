// The program's desktop services, assembled from the X11 backends. A service whose backend is
// not part of this build answers every call with a failure, so the actions report it instead
// of acting on a guess.

#include "kivo/desktop/shell/x11_desktop_services.hpp"

#include <string>

#include "kivo/platform/clock.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/platform/secret_service.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"

namespace kivo::desktop {
namespace {

class MissingProcessLauncher final : public platform::ProcessLauncher {
 public:
  Result<std::unique_ptr<platform::ChildProcess>, std::string> spawn(
      const std::vector<std::string>& argv) override {
    return unexpected("cannot start " + (argv.empty() ? std::string() : argv.front()) + ": not in this build");
  }
  Result<platform::ProcessOutput, std::string> run_captured(const std::vector<std::string>& argv) override {
    return unexpected("cannot start " + (argv.empty() ? std::string() : argv.front()) + ": not in this build");
  }
};

class MissingRegionTool final : public platform::RegionCaptureTool {
 public:
  Result<void, platform::PlatformError> capture_to(const std::filesystem::path&) override {
    return unexpected(platform::PlatformError::not_implemented("region capture"));
  }
};

class MissingRecognizer final : public platform::TextRecognizer {
 public:
  Result<std::vector<platform::RecognizedLine>, platform::PlatformError> recognize(
      const platform::ScreenshotImage&) override {
    return unexpected(platform::PlatformError::not_implemented("text recognition"));
  }
};

}  // namespace

struct X11DesktopServices::Parts {
  platform::X11Accessibility accessibility;
  platform::X11Pasteboard pasteboard;
  platform::X11KeyEvents keys;
  MissingProcessLauncher processes;
  MissingRegionTool region_tool;
  MissingRecognizer recognizer;
};

X11DesktopServices::X11DesktopServices() : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  services_ = std::make_shared<const DesktopServices>(DesktopServices{
      p.accessibility, p.pasteboard, p.keys, platform::system_clock(), platform::secret_service_store(),
      p.processes, p.region_tool, p.recognizer});
}

X11DesktopServices::~X11DesktopServices() = default;

}  // namespace kivo::desktop
