/*
 * Checks that registering under a label yields a ticket with an id and a cancel flag, and that a
 * newer registration cancels the label's previous ticket. The tests keep superseded tickets, so
 * their flags show what later registry calls did. The last test repeats the check with threads
 * racing on one label.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "kivo/desktop/runs/registry.hpp"

namespace kivo::desktop {
namespace {

TEST(RequestRegistry, IdsCountFromOneAcrossLabelsAndANewerRequestCancelsTheOlder) {
  RequestRegistry registry;
  RequestTicket panel1 = registry.register_request("panel");
  RequestTicket compare = registry.register_request("compare");
  RequestTicket panel2 = registry.register_request("panel");
  // One counter serves both labels, so "compare" takes id 2 between the two "panel" ids without
  // cancelling either.
  EXPECT_EQ(panel1.request_id, 1u);
  EXPECT_EQ(compare.request_id, 2u);
  EXPECT_EQ(panel2.request_id, 3u);
  EXPECT_TRUE(panel1.cancel->load());
  EXPECT_FALSE(compare.cancel->load());
  EXPECT_FALSE(panel2.cancel->load());
  EXPECT_NE(panel1.cancel, panel2.cancel);

  // A finished request is still the entry: registering again sets its flag all the same.
  RequestTicket compare2 = registry.register_request("compare");
  EXPECT_TRUE(compare.cancel->load());
  EXPECT_EQ(compare2.request_id, 4u);
}

TEST(RequestRegistry, CancelSetsTheCurrentFlagAndKeepsTheEntry) {
  RequestRegistry registry;
  registry.cancel_request("compose");  // never registered: nothing happens
  EXPECT_FALSE(registry.current("compose"));

  RequestTicket first = registry.register_request("compose");
  registry.cancel_request("compose");
  EXPECT_TRUE(first.cancel->load());
  auto entry = registry.current("compose");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->request_id, first.request_id);
  EXPECT_EQ(entry->cancel, first.cancel);

  // The new ticket needs a flag of its own; reusing the cancelled one would start this request
  // already cancelled.
  RequestTicket next = registry.register_request("compose");
  EXPECT_EQ(next.request_id, first.request_id + 1);
  EXPECT_FALSE(next.cancel->load());
}

TEST(RequestRegistry, RacingRegistrationsLeaveTheHighestIdLive) {
  constexpr int kThreads = 8, kEach = 200;
  for (int round = 0; round < 5; ++round) {
    RequestRegistry registry;
    std::vector<std::vector<RequestTicket>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread appends only to its own got[t], sized before the threads start, so they
        // contend only inside the registry.
        for (int i = 0; i < kEach; ++i) got[t].push_back(registry.register_request("panel"));
      });
    for (auto& th : threads) th.join();

    std::set<std::uint64_t> ids;
    std::uint64_t highest = 0;
    for (const auto& tickets : got)
      for (const auto& ticket : tickets) {
        ids.insert(ticket.request_id);
        highest = std::max(highest, ticket.request_id);
      }
    // 8 threads times 200 registrations give 1600 ids; a duplicate would shrink the set.
    ASSERT_EQ(ids.size(), std::size_t{kThreads * kEach}) << "ids are distinct";
    auto live = registry.current("panel");
    ASSERT_TRUE(live);
    // Drawing an id and replacing the entry must act as one step: if id 7 were stored after id 8,
    // the older request would stay live.
    EXPECT_EQ(live->request_id, highest);
    for (const auto& tickets : got)
      for (const auto& ticket : tickets)
        EXPECT_EQ(ticket.cancel->load(), ticket.request_id != highest) << ticket.request_id;
  }
}

}  // namespace
}  // namespace kivo::desktop
