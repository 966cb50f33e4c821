// The two help pages opened in place of the system's privacy panes: how kivo reads selections
// and what to check when that fails, and why screen-region translation needs no permission here.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kivo/desktop/commands/desktop_commands.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/settings/atomic_write.hpp"

namespace kivo::desktop {
namespace {

constexpr std::string_view kPageHead = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

constexpr std::string_view kPageStyle = R"(</title>
<style>
body { font: 15px/1.6 system-ui, sans-serif; max-width: 42rem; margin: 2.5rem auto; padding: 0 1rem; color: #1f2328; }
h1 { font-size: 1.4rem; } h2 { font-size: 1.1rem; margin-top: 1.6rem; }
code { background: #f1f3f5; padding: 0 .25rem; border-radius: 3px; }
</style></head><body>
)";

constexpr std::string_view kAccessibilityBody = R"(<h1>kivo 如何读取选中的文字</h1>
<p>在 Linux 桌面上，kivo 不需要单独授予“辅助功能”权限。按下翻译快捷键时，它按下面的顺序取词：</p>
<ol>
<li><strong>无障碍接口（AT-SPI）</strong>：向当前有焦点的输入框询问选中的文字。支持无障碍的程序（GTK、Qt、浏览器、LibreOffice 等）大多可以这样读到，替换原文也走这条路。</li>
<li><strong>剪贴板</strong>：读不到时，kivo 向前台程序模拟一次 Ctrl+C，读出复制的文字，然后把剪贴板原来的内容放回去。终端里不会模拟 Ctrl+C，以免中断正在运行的程序。</li>
</ol>
<h2>读不到选中的文字时，请检查</h2>
<ul>
<li>桌面的无障碍支持已开启：<code>gsettings get org.gnome.desktop.interface toolkit-accessibility</code> 应为 <code>true</code>，会话里应有 <code>at-spi-bus-launcher</code> 在运行。</li>
<li>Qt 程序可能需要环境变量 <code>QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1</code>；部分 Electron 程序需要以 <code>--force-renderer-accessibility</code> 启动。</li>
<li>文字确实处于选中状态，且前台程序允许复制（有些程序在只读或受保护的区域禁止复制）。</li>
<li>该程序不在设置里的“取词黑名单”中。</li>
<li>kivo 运行在 X11 会话中（Wayland 会话下无法读取其他程序的选中内容）。</li>
</ul>
<p>改完设置后，重新选中文字再按一次快捷键即可，无需重启 kivo。</p>
)";

constexpr std::string_view kScreenRecordingBody = R"(<h1>截屏翻译不需要额外权限</h1>
<p>在 X11 桌面上，程序截取屏幕区域不需要系统授予“屏幕录制”权限，kivo 的截屏翻译可以直接使用。</p>
<h2>截屏翻译不工作时，请检查</h2>
<ul>
<li>kivo 运行在 X11 会话中：<code>echo $XDG_SESSION_TYPE</code> 应输出 <code>x11</code>。</li>
<li>截图工具 <code>maim</code> 和文字识别工具 <code>tesseract</code>（以及所需语言的识别数据）已经安装。</li>
<li>框选区域时没有按 Esc 取消。</li>
</ul>
)";

constexpr std::string_view kPageTail = "</body></html>\n";

struct PageText {
  std::string_view file;
  std::string_view title;
  std::string_view body;
};

PageText page_text(HelpPage page) {
  switch (page) {
    case HelpPage::Accessibility:
      return {"accessibility.html", "kivo：读取选中的文字", kAccessibilityBody};
    case HelpPage::ScreenRecording:
      return {"screen-recording.html", "kivo：截屏翻译", kScreenRecordingBody};
  }
  return {"accessibility.html", "kivo", kAccessibilityBody};
}

}  // namespace

kivo::Result<std::filesystem::path, std::string> write_help_page(const std::filesystem::path& config_dir,
                                                                 HelpPage page) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(config_dir / "help", ec);
  if (ec) return kivo::unexpected(io_error_text(ec));
  std::filesystem::create_directories(folder, ec);
  if (ec) return kivo::unexpected(io_error_text(ec));
  // Only the user reads what we write for the browser.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return kivo::unexpected(io_error_text(ec));

  const PageText text = page_text(page);
  std::string html;
  html.append(kPageHead).append(text.title).append(kPageStyle).append(text.body).append(kPageTail);
  const std::filesystem::path path = folder / text.file;
  if (auto written = write_atomically(path, html); !written) {
    return kivo::unexpected(io_error_text(written.error()));
  }
  return path;
}

kivo::Result<void, std::string> open_help_page(const AppHandle& app, HelpPage page,
                                               const ChildReaper& reap) {
  auto path = write_help_page(app.state().config_dir, page);
  if (!path) return kivo::unexpected(std::move(path).error());
  return open_with_desktop(app.desktop().processes, path->string(), reap);
}

}  // namespace kivo::desktop
