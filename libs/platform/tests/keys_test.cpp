/*
 * Checks post_command_key against a simulated desktop that records each posted event and counts
 * the sources it hands out. On success a press and a release of the key go out, both carrying the
 * command flag, and the simulated clock moves on. On failure nothing is posted, whichever of the
 * four creation steps went wrong.
 */
#include <gtest/gtest.h>

#include "kivo/platform/keys.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::SimApp;
using testing::SimDesktop;

TEST(PostCommandKeyTest, DownThenUpWithCommandOnlyThenPause) {
  SimDesktop sim;
  ASSERT_TRUE(post_command_key(sim, sim.clock, kKeyCodeV).ok());
  ASSERT_EQ(sim.posted.size(), 2u);
  EXPECT_EQ(sim.posted[0].key_code, 9);
  EXPECT_TRUE(sim.posted[0].key_down);
  EXPECT_EQ(sim.posted[1].key_code, 9);
  EXPECT_FALSE(sim.posted[1].key_down);
  for (const auto& key : sim.posted) EXPECT_EQ(key.flags, 0x100000u);
  // Each event comes from a fresh source.
  EXPECT_EQ(sim.sources_created, 2);
  EXPECT_EQ(sim.clock.now(), 60ms);
}

TEST(PostCommandKeyTest, FailuresPostNothingAndNeverLeaveAKeyDown) {
  struct Case {
    std::optional<int> source;
    std::optional<int> event;
    const char* message;
  };
  const Case cases[] = {
      {1, std::nullopt, "无法创建键盘事件源"},  // key down's source
      {std::nullopt, 1, "无法创建键盘事件"},    // key down's event
      {2, std::nullopt, "无法创建键盘事件源"},  // key up's source
      {std::nullopt, 2, "无法创建键盘事件"},    // key up's event
  };
  for (const auto& c : cases) {
    SimDesktop sim;
    // The numbers count from 1 and pick which creation fails: 2 is the one for the key up. An
    // empty optional lets them all succeed.
    sim.fail_source_number = c.source;
    sim.fail_event_number = c.event;
    auto result = post_command_key(sim, sim.clock, kKeyCodeC);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), PlatformError::other(c.message));
    // For the key-up rows this holds only if both events are built before the first is posted.
    EXPECT_TRUE(sim.posted.empty()) << c.message;
    EXPECT_TRUE(sim.keys_held().empty()) << c.message;
    EXPECT_EQ(sim.clock.now(), 0ms);
  }
}

TEST(PostCommandKeyTest, PasteChordPastesIntoTheFocusedApplication) {
  SimDesktop sim;
  auto& app = sim.add_app(SimApp{.pid = 5});
  sim.pasteboard.set_items({testing::text_item("译文")});
  ASSERT_TRUE(post_command_key(sim, sim.clock, kKeyCodeV).ok());
  EXPECT_EQ(app.pasted, std::vector<std::string>{"译文"});
}

}  // namespace
}  // namespace kivo::platform
