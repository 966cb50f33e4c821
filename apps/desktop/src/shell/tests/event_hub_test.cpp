/*
 * Drives an EventHub through a harness that plays the main thread and the pages: emits only queue
 * work, pump() runs it, and the batches that come out are parsed back into JSON. The tests build
 * on that split: events are emitted first, then pumped, then read per window through to(). They
 * cover routing by target, events held for a window without a matching listener, removal of
 * listeners, payload escaping, order under concurrent emits and the event names allowed.
 */
#include "kivo/desktop/shell/event_hub.hpp"

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kivo::desktop {
namespace {

using nlohmann::json;
using Delivered = std::pair<std::uint64_t, json>;  // (handler, payload)

// The main thread stands still until pump(): what was posted runs then.
struct Harness {
  // Work the hub posts, left here until pump().
  std::vector<std::function<void()>> posted;
  std::vector<std::pair<std::string, json>> delivered;  // (window, batch)
  // The hub's two ways out: the first callback stores work meant for the main thread, the second
  // takes a window's batch as JSON text. Parsing it here means a badly escaped batch throws
  // instead of passing unnoticed. The 4 caps the events held for a window.
  EventHub hub{[this](std::function<void()> fn) { posted.push_back(std::move(fn)); },
               [this](const std::string& w, std::string batch) { delivered.emplace_back(w, json::parse(batch)); },
               4};

  Harness() {
    // Only these three windows exist for the hub; the tests use other labels to reach the
    // unknown-window cases.
    for (const char* w : {"panel", "compose", "compare"}) hub.add_window(w);
  }
  void pump() {
    // The queue is moved out before it runs, so work posted by a running function lands in the
    // emptied vector and waits for the next pump().
    auto fns = std::move(posted);
    posted.clear();
    for (auto& fn : fns) fn();
  }
  // Flattens a window's batches, in delivery order, into (handler, payload) pairs: entry 0 is the
  // handler and entry 3 the payload.
  std::vector<Delivered> to(const std::string& window) const {
    std::vector<Delivered> out;
    for (const auto& [w, batch] : delivered)
      if (w == window)
        for (const auto& e : batch) out.emplace_back(e[0].get<std::uint64_t>(), e[3]);
    return out;
  }
};

EventTarget window_target(std::string label) { return {EventTarget::Kind::WebviewWindow, std::move(label)}; }
// As a listener's target this hears an event whichever window it was emitted to.
const EventTarget kAny{EventTarget::Kind::Any, ""};

TEST(EventHub, RoutesByTargetAndKeepsEmitOrder) {
  Harness h;
  h.hub.listen("panel", "translate://delta", window_target("panel"), 11);
  h.hub.listen("compose", "translate://delta", window_target("compose"), 21);
  h.hub.listen("compare", "translate://delta", kAny, 31);
  h.hub.listen("compare", "translate://done", kAny, 32);

  for (int i = 0; i < 3; ++i) h.hub.emit_to("panel", "translate://delta", {{"seq", i}});
  h.hub.emit_all("translate://done", nullptr);
  h.hub.emit_to("compose", "translate://delta", {{"seq", 9}});
  EXPECT_TRUE(h.delivered.empty()) << "delivery waits for the main thread";
  h.pump();

  EXPECT_THAT(h.to("panel"), ::testing::ElementsAre(Delivered{11, {{"seq", 0}}}, Delivered{11, {{"seq", 1}}},
                                                   Delivered{11, {{"seq", 2}}}));
  EXPECT_THAT(h.to("compose"), ::testing::ElementsAre(Delivered{21, {{"seq", 9}}}));
  // The kAny listeners hear what was sent to panel and to compose as well, and the two event names
  // stay interleaved as emitted: three deltas, the done, then the last delta.
  EXPECT_THAT(h.to("compare"),
              ::testing::ElementsAre(Delivered{31, {{"seq", 0}}}, Delivered{31, {{"seq", 1}}},
                                     Delivered{31, {{"seq", 2}}}, Delivered{32, nullptr},
                                     Delivered{31, {{"seq", 9}}}));
  // One batch per window and turn, each entry [handler, eventId, event, payload].
  ASSERT_EQ(h.delivered.size(), 3u);
  EXPECT_EQ(h.delivered[0].second[0][2], "translate://delta");
}

// An emit to a known window with no matching listener is held, and a later listen() takes the held
// events of its own name and target, leaving the rest.
TEST(EventHub, KeepsEventsForAWindowUntilItsPageListens) {
  Harness h;
  h.hub.emit_to("panel", "translate://start", {{"seq", 0}});
  h.hub.emit_to("panel", "translate://delta", {{"seq", 1}});
  h.hub.emit_to("panel", "translate://delta", {{"seq", 2}});
  h.hub.emit_all("settings://theme", "dark");  // for every window: not kept
  h.hub.emit_to("settings", "x://y", 1);       // no such window: dropped
  h.pump();
  EXPECT_TRUE(h.delivered.empty());
  EXPECT_EQ(h.hub.held_count("panel"), 3u);

  // A listener for another window's events does not take them.
  h.hub.listen("panel", "translate://delta", window_target("compose"), 5);
  EXPECT_TRUE(h.delivered.empty());

  // No pump() follows: listen() hands over the held events before it returns. It takes the two
  // deltas and leaves the start event, so the held count goes from 3 to 1.
  ASSERT_TRUE(h.hub.listen("panel", "translate://delta", window_target("panel"), 7).has_value());
  EXPECT_THAT(h.to("panel"), ::testing::ElementsAre(Delivered{7, {{"seq", 1}}}, Delivered{7, {{"seq", 2}}}));
  EXPECT_EQ(h.hub.held_count("panel"), 1u);
  h.hub.listen("panel", "translate://start", kAny, 8);
  EXPECT_EQ(h.hub.held_count("panel"), 0u);
  EXPECT_EQ(h.to("panel").back(), (Delivered{8, {{"seq", 0}}}));

  // A new document starts with no listeners: its events are kept again.
  h.hub.page_reset("panel");
  // Handler 7 listened for this event before the reset; the event is held rather than sent to a
  // handler of the old document.
  h.hub.emit_to("panel", "translate://delta", {{"seq", 3}});
  h.pump();
  EXPECT_EQ(h.hub.held_count("panel"), 1u);
  EXPECT_EQ(h.hub.listener_count("panel"), 0u);
}

// Six events against a limit of 4: seq 0 and 1 are dropped, and 2 to 5 reach the listener in
// order.
TEST(EventHub, HeldEventsAreCappedOldestFirst) {
  Harness h;  // limit 4
  for (int i = 0; i < 6; ++i) h.hub.emit_to("compare", "compare://delta", {{"seq", i}});
  h.pump();
  EXPECT_EQ(h.hub.held_count("compare"), 4u);
  h.hub.listen("compare", "compare://delta", kAny, 1);
  std::vector<json> got;
  for (const auto& d : h.to("compare")) got.push_back(d.second["seq"]);
  EXPECT_EQ(got, (std::vector<json>{2, 3, 4, 5}));
}

// Removal needs the window, the event name and the id to match together, so of three calls only
// the last removes a listener and handler 2 alone gets the event.
TEST(EventHub, UnlistenStopsDeliveryOnlyForThatListener) {
  Harness h;
  auto a = h.hub.listen("panel", "e", kAny, 1);
  auto b = h.hub.listen("panel", "e", kAny, 2);
  h.hub.unlisten("panel", "other", *a);  // wrong event name: kept
  h.hub.unlisten("compose", "e", *b);    // another window's page cannot remove it
  h.hub.unlisten("panel", "e", *a);
  h.hub.emit_all("e", 1);
  h.pump();
  ASSERT_EQ(h.to("panel").size(), 1u);
  EXPECT_EQ(h.to("panel")[0].first, 2u);
  EXPECT_FALSE(h.hub.listen("nowhere", "e", kAny, 3).has_value());
}

TEST(EventHub, PayloadsTravelAsDataWhateverTheyHold) {
  Harness h;
  h.hub.listen("panel", "e", kAny, 1);
  // Quotes, a closing script tag and U+2028 could each end a string or script early if a payload
  // were pasted in as code; the text must come back unchanged.
  const std::string hostile = "\"]); alert(1); (\"</script>\u2028";
  h.hub.emit_all("e", {{"text", hostile}});
  // This variant takes text that is JSON already: the payload must arrive as an object, not as a
  // string holding JSON.
  h.hub.emit_all_json("e", R"({"raw":[1,2]})");
  h.pump();
  ASSERT_EQ(h.to("panel").size(), 2u);
  EXPECT_EQ(h.to("panel")[0].second["text"], hostile);
  EXPECT_EQ(h.to("panel")[1].second, json({{"raw", {1, 2}}}));
}

// How the four threads interleave is left open; within each thread i must rise by exactly one.
// Starting last at -1 makes 0 the first value expected, and the total of 4 x 200 = 800 shows that
// nothing was lost at the end.
TEST(EventHub, EmitsFromManyThreadsKeepEachThreadsOrder) {
  Harness h;
  h.hub.listen("panel", "e", kAny, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 200; ++i) h.hub.emit_to("panel", "e", {{"t", t}, {"i", i}});
    });
  for (auto& th : threads) th.join();
  h.pump();
  std::vector<int> last(4, -1);
  std::size_t n = 0;
  for (const auto& d : h.to("panel")) {
    auto t = d.second["t"].get<std::size_t>();
    int i = d.second["i"].get<int>();
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
    ++n;
  }
  EXPECT_EQ(n, 800u);
}

TEST(EventHub, EventNames) {
  for (const char* ok : {"translate://delta", "settings://theme", "a-b_c:d/e", "X1"})
    EXPECT_TRUE(EventHub::valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "a\"b", "ü"}) EXPECT_FALSE(EventHub::valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace kivo::desktop
