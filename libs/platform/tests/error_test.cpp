/*
 * Pins the number and the display text of each kind of platform error listed here, built through
 * its factory function.
 */
#include <gtest/gtest.h>

#include "kivo/platform/error.hpp"

namespace kivo::platform {
namespace {

TEST(PlatformErrorTest, DisplayTextOfEveryKind) {
  struct Case {
    PlatformError error;
    // Written out as a number, so that reordering the enumeration fails the test.
    int kind_number;
    const char* display;
  };
  const Case cases[] = {
      {PlatformError::permission_required("辅助功能"), 0, "需要系统权限：辅助功能"},
      {PlatformError::no_selection(), 1, "没有检测到选中的文本"},
      {PlatformError::not_writable("应用拒绝了写入"), 2, "当前位置不可写入：应用拒绝了写入"},
      {PlatformError::clipboard_unavailable("busy"), 3, "剪贴板不可用：busy"},
      {PlatformError::credential_store_unavailable("locked"), 4, "凭据存储不可用：locked"},
      {PlatformError::not_implemented("截图"), 5, "截图 在当前平台尚未实现"},
      {PlatformError::other("无法创建键盘事件源"), 6, "无法创建键盘事件源"},
      // The carried text goes in unchanged, blanks and braces included.
      {PlatformError::other(" {} "), 6, " {} "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.error.kind), c.kind_number) << c.display;
    // The last case would catch a carried text being trimmed or used as a format string.
    EXPECT_EQ(platform_error_display(c.error), c.display);
  }
}

}  // namespace
}  // namespace kivo::platform
