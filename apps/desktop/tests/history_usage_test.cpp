// Usage statistics by local day and by local month, under several time zones.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history_test_support.hpp"
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/queries.hpp"
#include "kivo/desktop/history/writes.hpp"

namespace kivo::desktop {
namespace {

using namespace kivo::desktop::test_support;

// Zones given as POSIX rules so the tests need no time-zone database.
constexpr const char* kUtc = "UTC0";
constexpr const char* kShanghai = "CST-8";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kKiritimati = "<+14>-14";
constexpr const char* kMarquesas = "<-0930>9:30";

void add_usage(HistoryStore& store, std::int64_t at, const char* provider, std::uint32_t in,
               std::optional<double> cost) {
  record_usage(store, provider, "m", core::TokenUsage{in, 1, false}, cost, [at] { return at; });
}

std::string ok(const HistoryReply& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : "";
}

TEST(UsageMonth, MonthStartFollowsTheTimeZoneInForce) {
  OpenStore s;
  struct Case {
    const char* tz;
    std::int64_t now;
    std::int64_t start;
  };
  const std::vector<Case> cases = {
      {kUtc, 1710504000, 1709251200},         // mid-March
      {kShanghai, 1709224200, 1709222400},    // 00:30 on 1 March, local
      {kShanghai, 1709222399, 1706716800},    // 23:59:59 on 29 February, local
      {kNewYork, 1711943999, 1709269200},     // last second of March (EDT); March began in EST
      {kNewYork, 1711944000, 1711944000},     // first second of April
      {kKiritimati, 1704016800, 1704016800},  // New Year there while it is still 2023 in UTC
      {kMarquesas, 1704101399, 1701423000},   // half-hour offset, last second of December
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.now));
    ScopedTimeZone zone(c.tz);
    auto start =
        s.store.locked([&](SqliteConnection* conn) { return month_start_timestamp(*conn, c.now); });
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(*start, c.start);
  }
}

TEST(UsageMonth, SummaryAndSpendCountTheLocalMonth) {
  OpenStore s;
  // Around midnight between 29 February and 1 March in Shanghai (16:00 UTC).
  add_usage(s.store, 1709222399, "openai", 1000, 1.0);  // 23:59:59 local, February
  add_usage(s.store, 1709222400, "openai", 10, 0.25);   // 00:00:00 local, March
  add_usage(s.store, 1709500000, "openai", 20, 0.25);
  add_usage(s.store, 1709600000, "openai", 30, std::nullopt);
  add_usage(s.store, 1709700000, "anthropic", 5, std::nullopt);
  const auto now = [] { return std::int64_t{1710072000}; };  // 10 March

  struct Case {
    const char* tz;
    std::string summary;
    std::string spend;
  };
  const std::vector<Case> cases = {
      {kShanghai, R"({"count":4,"inputTokens":65,"outputTokens":4,"costUsd":0.5,"unpriced":2})",
       R"([{"providerId":"anthropic","count":1,"inputTokens":5,"outputTokens":1,"costUsd":0.0,)"
       R"("unpriced":1},{"providerId":"openai","count":3,"inputTokens":60,"outputTokens":3,)"
       R"("costUsd":0.5,"unpriced":1}])"},
      // In UTC both rows around Shanghai's midnight fall on 29 February.
      {kUtc, R"({"count":3,"inputTokens":55,"outputTokens":3,"costUsd":0.25,"unpriced":2})", ""},
      {kNewYork, R"({"count":3,"inputTokens":55,"outputTokens":3,"costUsd":0.25,"unpriced":2})",
       ""},
      // Far east the month began earlier, so the February-in-Shanghai row counts too.
      {kKiritimati, R"({"count":5,"inputTokens":1065,"outputTokens":5,"costUsd":1.5,"unpriced":2})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(ok(usage_summary(s.store, now)), c.summary);
    if (!c.spend.empty()) {
      EXPECT_EQ(ok(monthly_spend(s.store, now)), c.spend);
    }
  }
}

TEST(UsageMonth, EmptyTableAndSumsBeyondTheCountRange) {
  OpenStore s;
  ScopedTimeZone zone(kUtc);
  const auto now = [] { return std::int64_t{1710072000}; };
  EXPECT_EQ(ok(usage_summary(s.store, now)),
            R"({"count":0,"inputTokens":0,"outputTokens":0,"costUsd":0.0,"unpriced":0})");
  EXPECT_EQ(ok(monthly_spend(s.store, now)), "[]");
  EXPECT_EQ(ok(usage_daily(s.store, {30}, now)), "[]");

  add_usage(s.store, 1710000000, "p", 3'000'000'000u, 0.1);
  add_usage(s.store, 1710000001, "p", 3'000'000'000u, 0.2);
  auto summary = usage_summary(s.store, now);
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error(), "数据库错误：Integer 6000000000 out of range at index 1");
}

TEST(UsageDaily, RowsPerLocalDayNewestFirstWithTheWindowClamped) {
  OpenStore s;
  const std::int64_t now = 1710072000;          // 2024-03-10 12:00 UTC, 20:00 in Shanghai
  add_usage(s.store, now - 3600, "p", 1, 0.5);  // 03-10 11:00 UTC
  add_usage(s.store, now - 13 * 3600, "p", 2, std::nullopt);  // 03-09 23:00 UTC, 03-10 local
  add_usage(s.store, now - 86400 + 60, "p", 4, 0.25);         // 03-09 12:01 UTC
  add_usage(s.store, now - 86400 - 1, "p", 8, std::nullopt);  // just outside one day
  add_usage(s.store, now - 364 * 86400, "p", 16, std::nullopt);
  add_usage(s.store, now - 366 * 86400, "p", 32, std::nullopt);
  const auto clock = [now] { return now; };

  struct Case {
    const char* tz;
    std::uint32_t days;
    std::vector<std::pair<std::string, std::uint32_t>> day_tokens;
  };
  const std::vector<Case> cases = {
      {kUtc, 0, {{"2024-03-10", 1}, {"2024-03-09", 6}}},
      {kUtc, 1, {{"2024-03-10", 1}, {"2024-03-09", 6}}},
      {kShanghai, 0, {{"2024-03-10", 3}, {"2024-03-09", 4}}},
      {kShanghai, 2, {{"2024-03-10", 3}, {"2024-03-09", 12}}},
      {kUtc, 1000, {{"2024-03-10", 1}, {"2024-03-09", 14}, {"2023-03-12", 16}}},
      {kMarquesas, 1, {{"2024-03-10", 1}, {"2024-03-09", 6}}},
      {kKiritimati, 1, {{"2024-03-11", 1}, {"2024-03-10", 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " days " + std::to_string(c.days));
    ScopedTimeZone zone(c.tz);
    // The day and the input sum identify the rows in each group.
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& row : nlohmann::json::parse(ok(usage_daily(s.store, {c.days}, clock)))) {
      got.emplace_back(row.at("day").get<std::string>(),
                       row.at("inputTokens").get<std::uint32_t>());
    }
    EXPECT_EQ(got, c.day_tokens);
  }

  ScopedTimeZone zone(kShanghai);
  EXPECT_EQ(ok(usage_daily(s.store, {0}, clock)),
            R"([{"day":"2024-03-10","count":2,"inputTokens":3,"outputTokens":2,"costUsd":0.5,)"
            R"("unpriced":1},{"day":"2024-03-09","count":1,"inputTokens":4,"outputTokens":1,)"
            R"("costUsd":0.25,"unpriced":0}])");
}

}  // namespace
}  // namespace kivo::desktop
