#pragma once
// The region tool on X11: maim. Interactive, the user drags out a region
// (Escape or a right click cancels and writes nothing); or a fixed region.

#include <optional>
#include <string>

#include "kivo/platform/processes.hpp"
#include "kivo/platform/screen.hpp"

namespace kivo::platform {

// A rectangle of the screen in pixels.
struct ScreenRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class MaimRegionTool final : public RegionCaptureTool {
 public:
  // Interactive: "maim -s -u <file>".
  explicit MaimRegionTool(ProcessLauncher& launcher) : launcher_(launcher) {}
  // Fixed: "maim -g WxH+X+Y -u <file>".
  MaimRegionTool(ProcessLauncher& launcher, ScreenRegion region) : launcher_(launcher), region_(region) {}

  // X11 has no screen-recording permission: any client may read the screen.
  bool is_capture_allowed() override { return true; }
  // Waits for maim to end; Other("无法启动 maim：{}") when it cannot start.
  Result<void, PlatformError> capture_to(const std::filesystem::path& png_path) override;

 private:
  ProcessLauncher& launcher_;
  std::optional<ScreenRegion> region_;
};

}  // namespace kivo::platform
