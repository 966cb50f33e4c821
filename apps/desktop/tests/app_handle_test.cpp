/*
 * Checks that a copied AppHandle leads to the same state and shell objects as the original, and
 * that events emitted and windows moved through the copy show up in the test shell's records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using test_files::TempDir;

TEST(AppHandle, CopiesShareTheStateAndEventsReachThePagesThroughTheHub) {
  TempDir dir;
  testing::TestApp app(dir.path());
  AppHandle copy = app.handle;
  EXPECT_EQ(&copy.state(), app.state.get());
  EXPECT_EQ(&copy.shell(), app.shell.get());

  app.shell->listen("panel", "translate://delta", {EventTarget::Kind::WebviewWindow, "panel"}, 7);
  copy.events().emit_to_json("panel", "translate://delta", R"({"requestId":1,"back":false,"text":"a"})");
  copy.events().emit_to_json("history", "translate://delta", R"({"text":"nowhere"})");  // no window

  ASSERT_EQ(app.shell->deliveries().size(), 1u);
  EXPECT_EQ(app.shell->deliveries()[0].first, "panel");
  EXPECT_EQ(app.shell->deliveries()[0].second,
            R"([[7,1,"translate://delta",{"requestId":1,"back":false,"text":"a"}]])");
  // Both emits are recorded although one was delivered: nothing listens under "history", so that
  // event counts here and not in deliveries().
  EXPECT_EQ(app.shell->events_emitted().size(), 2u);

  EXPECT_TRUE(copy.shell().move_window("panel", {3, 4}));
  EXPECT_TRUE(copy.shell().show_window_without_focus("panel"));
  EXPECT_FALSE(copy.shell().show_window_without_focus("settings"));
  // The refused show of "settings" leaves no entry; the two calls that succeeded stand in call
  // order.
  EXPECT_EQ(app.shell->operations(), (std::vector<std::string>{"move panel 3,4", "show panel"}));
}

}  // namespace
}  // namespace kivo::desktop
