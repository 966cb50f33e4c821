// The region tool on X11: maim, interactive or for a fixed region, writing a PNG.

#include "kivo/platform/maim_region_tool.hpp"

namespace kivo::platform {

Result<void, PlatformError> MaimRegionTool::capture_to(const std::filesystem::path& png_path) {
  std::vector<std::string> argv{"maim"};
  if (region_) {
    argv.emplace_back("-g");
    argv.push_back(std::to_string(region_->width) + "x" + std::to_string(region_->height) + "+" +
                   std::to_string(region_->x) + "+" + std::to_string(region_->y));
  } else {
    argv.emplace_back("-s");
  }
  argv.emplace_back("-u");  // no pointer in the picture
  argv.push_back(png_path.string());
  // The exit status says nothing we need: a cancelled selection writes no file.
  auto ran = launcher_.run_captured(argv);
  if (!ran) return unexpected(PlatformError::other("无法启动 maim：" + ran.error()));
  return {};
}

}  // namespace kivo::platform
