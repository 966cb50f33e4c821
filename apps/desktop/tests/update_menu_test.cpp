/*
 * Checks the menu entry's text helper and the lock around the waiting version on their own,
 * without a flow or a server.
 */
#include "kivo/desktop/updater/update_menu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "update_test_support.hpp"

namespace kivo::desktop {
namespace {

using update_testing::MenuFace;
using update_testing::RecordingMenuItem;

TEST(UpdateMenu, TextThenEnabledAndAFailedTextChangeStillSetsEnabled) {
  auto item = std::make_shared<RecordingMenuItem>();
  UpdateMenu menu(item);
  set_update_menu_text(*menu.item, update_text::downloading("0.1.22"), false);
  set_update_menu_text(*menu.item, update_text::restart_to("0.1.22"), true);
  EXPECT_EQ(item->faces(), (std::vector<MenuFace>{{"正在下载 0.1.22…", false},
                                                  {"重启以更新到 0.1.22", true}}));
  // From here on set_text throws. The entry keeps its old text but must still become disabled, or
  // it could be chosen during a check.
  item->fail_text_changes();
  set_update_menu_text(*menu.item, update_text::kChecking, false);
  EXPECT_EQ(item->last(), (MenuFace{"重启以更新到 0.1.22", false}));
}

TEST(UpdateMenu, WaitingVersionIsNoneAtStartAndAfterAFailedHolder) {
  UpdateMenu menu(std::make_shared<RecordingMenuItem>());
  EXPECT_FALSE(menu.busy.load());
  EXPECT_EQ(waiting_version(menu), std::nullopt);
  store_waiting_version(menu, "0.1.22");
  EXPECT_EQ(waiting_version(menu), "0.1.22");

  try {
    // Unwinding through this guard poisons the lock, after which waiting_version answers none.
    auto guard = menu.installed.lock_ignoring_poison();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(waiting_version(menu), std::nullopt);
  store_waiting_version(menu, "0.1.23");  // skipped, not fatal
  // Reading past the poison shows that the earlier value is still there and that the second store
  // changed nothing.
  EXPECT_EQ(*menu.installed.lock_ignoring_poison(), "0.1.22");
}

}  // namespace
}  // namespace kivo::desktop
