// The help pages opened in place of the system's privacy panes: what the accessibility switch
// changed (or which package it needs), how kivo reads and replaces selections and what to check
// when that fails; and why screen-region translation needs no permission here.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kivo/desktop/commands/desktop_commands.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/settings/atomic_write.hpp"

namespace kivo::desktop {
namespace {

// Builds a static HTML help page, writes it into the help folder under the config directory and
// opens it with the desktop. A page is head, title, style, lead, body and tail joined in that
// order, and the pieces form valid HTML only together: the head stops inside an open title
// element, which the style piece closes. Turning on the accessibility switch chooses the lead, so
// the page itself tells the user how that went. A step that fails ends the chain and returns its
// error as text.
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

// The lead used when the switch was reported as turned on. Each lead brings the page's h1, since
// the accessibility body starts at h2.
constexpr std::string_view kSwitchTurnedOn = R"(<h1>桌面的无障碍开关已打开</h1>
<p>你刚才点的按钮打开了桌面的无障碍开关（无障碍总线上 <code>org.a11y.Status</code> 的 <code>IsEnabled</code>，屏幕阅读器用的也是它）。只有你点这个按钮时 kivo 才会打开它。</p>
<p>开关打开后，Firefox 和 Qt 程序会把输入框里的文字提供给无障碍接口（AT-SPI），kivo 就能直接读到选中的文字，并把译文写回原处；Chromium 和基于它的程序（Electron）还需要以 <code>--force-renderer-accessibility</code> 启动。GTK 3 程序一直提供这些文字；Debian 12 的 GTK 4 程序（如 GNOME 文本编辑器）不论开关如何都不提供，kivo 用复制来确认选中的文字。</p>
<p><strong>开关打开之前已经启动的程序，需要重新启动</strong>才会提供文字。</p>
<p>想关掉它：在桌面的辅助功能设置里关闭（GNOME 下是 <code>gsettings set org.gnome.desktop.interface toolkit-accessibility false</code>），然后重新登录。</p>
)";

constexpr std::string_view kNoSwitch = R"(<h1>这个桌面没有无障碍总线</h1>
<p>kivo 没能打开桌面的无障碍开关：当前会话里没有无障碍总线。它由 <code>at-spi2-core</code> 软件包提供（Debian / Ubuntu：<code>sudo apt install at-spi2-core</code>），安装后重新登录即可。</p>
<p>没有它，浏览器、Qt 和 Electron 程序不会把文字提供给 kivo；kivo 仍会按下面的办法读取和替换选中的文字。</p>
)";

// Shared by both accessibility pages, so its wording has to hold whether or not the switch could
// be turned on.
constexpr std::string_view kAccessibilityBody = R"(<h2>kivo 如何读取选中的文字</h2>
<ol>
<li><strong>无障碍接口（AT-SPI）</strong>：向当前有焦点的输入框询问选中的文字。</li>
<li><strong>PRIMARY 选区</strong>：前台程序自己提供的“选中即复制”的内容。</li>
<li><strong>剪贴板</strong>：前两者都读不到时，kivo 向前台程序模拟一次 Ctrl+C，读出复制的文字，然后把剪贴板原来的内容放回去。终端里不会模拟 Ctrl+C，以免中断正在运行的程序。</li>
</ol>
<h2>kivo 如何把译文写回原处</h2>
<p>输入框能通过无障碍接口写入时直接写入。不能写入时，kivo 先从同一个程序再读一次选中的文字，只有与翻译前一字不差时，才把译文放上剪贴板、模拟 Ctrl+V 粘贴，随后放回剪贴板原来的内容；选区变了就放弃替换。程序不提供文字时（浏览器、GTK 4 程序），kivo 在粘贴前用 Ctrl+C 再复制一次选中的文字来确认；选中之后在那个程序里点击或移动光标，替换就会放弃，重新选中即可。粘贴后若看不出原文已被替换（例如网页里的代码编辑器在没有选中时复制光标所在的行），面板会显示“译文已粘贴，没能确认它替换了原文”。终端里选中的是程序的输出，不会被替换。</p>
<h2>仍读不到选中的文字时，请检查</h2>
<ul>
<li>那个程序是在开关打开之后启动的；Chromium 和 Electron 程序还需要以 <code>--force-renderer-accessibility</code> 启动。</li>
<li>文字确实处于选中状态，且前台程序允许复制（有些程序在只读或受保护的区域禁止复制）。</li>
<li>该程序不在设置里的“取词黑名单”中。</li>
<li>kivo 运行在 X11 会话中（Wayland 会话下无法读取其他程序的选中内容）。</li>
</ul>
)";

// Carries its own h1, because this page is built without a lead.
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

// The views point into string literals, which live as long as the program, so a PageText can be
// returned and copied freely.
struct PageText {
  std::string_view file;
  std::string_view title;
  std::string_view lead;
  std::string_view body;
};

PageText page_text(HelpPage page) {
  constexpr std::string_view title = "kivo：读取和替换选中的文字";
  switch (page) {
    case HelpPage::Accessibility:
      return {"accessibility.html", title, kSwitchTurnedOn, kAccessibilityBody};
    case HelpPage::AccessibilityUnavailable:
      // Uses the same file name as the page for success, so whichever was written last replaces
      // the other and an old outcome does not linger beside the new one.
      return {"accessibility.html", title, kNoSwitch, kAccessibilityBody};
    case HelpPage::ScreenRecording:
      return {"screen-recording.html", "kivo：截屏翻译", {}, kScreenRecordingBody};
  }
  // Reached only for a value outside the cases above; it gives the general accessibility text
  // without a claim about the switch.
  return {"accessibility.html", title, {}, kAccessibilityBody};
}

}  // namespace

kivo::Result<std::filesystem::path, std::string> write_help_page(const std::filesystem::path& config_dir,
                                                                 HelpPage page) {
  std::error_code ec;
  // Made absolute because the path is handed to another program, which need not share this
  // process's working directory.
  const std::filesystem::path folder = std::filesystem::absolute(config_dir / "help", ec);
  // The filesystem calls here take an error_code, so their failures come back as text for the
  // reply instead of as exceptions.
  if (ec) return kivo::unexpected(io_error_text(ec));
  // A folder that already exists is no error here, so the page can be opened again and again.
  std::filesystem::create_directories(folder, ec);
  if (ec) return kivo::unexpected(io_error_text(ec));
  // Only the user reads what we write for the browser.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return kivo::unexpected(io_error_text(ec));

  const PageText text = page_text(page);
  std::string html;
  // An empty lead appends nothing, so pages with and without one take the same path.
  html.append(kPageHead).append(text.title).append(kPageStyle).append(text.lead).append(text.body).append(kPageTail);
  const std::filesystem::path path = folder / text.file;
  if (auto written = write_atomically(path, html); !written) {
    return kivo::unexpected(io_error_text(written.error()));
  }
  return path;
}

kivo::Result<void, std::string> open_help_page(const AppHandle& app, HelpPage page,
                                               const ChildReaper& reap) {
  auto path = write_help_page(app.state().config_dir, page);
  // Without a written page there is nothing to show, so the desktop is not asked to open the path.
  if (!path) return kivo::unexpected(std::move(path).error());
  return open_with_desktop(app.desktop().processes, path->string(), reap);
}

// The result tells only whether the page was written and opened. A switch that could not be turned
// on still counts as success here, and the user learns of it from the page's lead.
kivo::Result<void, std::string> turn_on_accessibility(const AppHandle& app, const ChildReaper& reap) {
  const bool turned_on = app.desktop().accessibility.turn_accessibility_switch_on();
  return open_help_page(app, turned_on ? HelpPage::Accessibility : HelpPage::AccessibilityUnavailable, reap);
}

}  // namespace kivo::desktop
