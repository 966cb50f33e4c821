// The program's desktop services, assembled from the X11 backends and the child tools: maim for
// a screen region, tesseract for its text, espeak-ng (through the launcher) for speech.

#include "kivo/desktop/shell/x11_desktop_services.hpp"

#include "kivo/platform/clock.hpp"
#include "kivo/platform/maim_region_tool.hpp"
#include "kivo/platform/posix_processes.hpp"
#include "kivo/platform/secret_service.hpp"
#include "kivo/platform/tesseract_recognizer.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "kivo/platform/x11_keys.hpp"
#include "kivo/platform/x11_pasteboard.hpp"

namespace kivo::desktop {

struct X11DesktopServices::Parts {
  platform::X11Accessibility accessibility;
  platform::X11Pasteboard pasteboard;
  platform::X11KeyEvents keys;
  platform::PosixProcessLauncher processes;
  platform::MaimRegionTool region_tool{processes};
  platform::TesseractRecognizer recognizer;
};

X11DesktopServices::X11DesktopServices() : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  services_ = std::make_shared<const DesktopServices>(DesktopServices{
      p.accessibility, p.pasteboard, p.keys, platform::system_clock(), platform::secret_service_store(),
      p.processes, p.region_tool, p.recognizer});
}

X11DesktopServices::~X11DesktopServices() = default;

}  // namespace kivo::desktop
