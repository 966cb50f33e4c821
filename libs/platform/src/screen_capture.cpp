// Capturing a region the user drags out: the tool run into a private folder, the PNG decoded.

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kivo/platform/screen.hpp"

namespace kivo::platform {

namespace {

// A folder only we can enter (mkdtemp makes it 0700), removed with its content.
// A fixed name in the shared temporary folder could be planted or read by
// another user; inside this folder the file keeps its usual name.
class PrivateFolder {
 public:
  static Result<PrivateFolder, PlatformError> create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kivo-ocr-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return unexpected(PlatformError::other(std::string("无法创建截图临时文件夹：") + std::strerror(errno)));
    }
    return PrivateFolder(pattern);
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

Result<std::string, PlatformError> read_capture_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(PlatformError::other(std::string("读不到截图文件：") + std::strerror(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return unexpected(PlatformError::other(std::string("读不到截图文件：") + std::strerror(errno)));
  return bytes.str();
}

}  // namespace

Result<std::optional<ScreenshotImage>, PlatformError> capture_region(RegionCaptureTool& tool) {
  auto folder = PrivateFolder::create();
  if (!folder) return unexpected(std::move(folder).error());
  auto png_path = folder->path() / ("kivo-ocr-" + std::to_string(::getpid()) + ".png");

  auto ran = tool.capture_to(png_path);
  if (!ran) return unexpected(std::move(ran).error());

  std::error_code ec;
  if (!std::filesystem::exists(png_path, ec)) return std::optional<ScreenshotImage>();  // cancelled

  auto bytes = read_capture_file(png_path);
  if (!bytes) return unexpected(std::move(bytes).error());
  auto image = decode_screenshot_png(*bytes);
  if (!image) return unexpected(std::move(image).error());
  return std::optional<ScreenshotImage>(std::move(*image));
}

Result<std::optional<ScreenshotImage>, std::string> capture_screenshot(
    RegionCaptureTool& tool, const PanelErrorReporter& report_panel_error) {
  if (!tool.is_capture_allowed()) {
    report_panel_error(kScreenRecordingMessage, kScreenRecordingPermission);
    return std::optional<ScreenshotImage>();
  }
  auto captured = capture_region(tool);
  if (!captured) return unexpected("截图失败：" + platform_error_display(captured.error()));
  return std::move(*captured);
}

}  // namespace kivo::platform
