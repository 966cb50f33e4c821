// The history and usage writers: what they store, what the history switches hold back, and
// that a failure never reaches the caller.

#include <gtest/gtest.h>

#include <thread>

#include "history_test_support.hpp"
#include "kivo/desktop/history/writes.hpp"

namespace kivo::desktop {
namespace {

using namespace kivo::desktop::test_support;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Builds a record in which no text may change on the way to the table: the spaces around the
// source text show that nothing is trimmed, and the missing source language has to arrive as NULL.
// It carries no time and no application title, because record_history gets those from its own
// arguments.
NewHistoryRecord sample_record() {
  NewHistoryRecord r;
  r.source_text = "  Hello, world  ";
  r.translated_text = "你好，世界";
  r.source_lang = std::nullopt;
  r.target_lang = "中文";
  r.provider_id = "openai";
  r.model = "gpt-4o-mini";
  r.style_id = "standard";
  r.scene = "selection";
  r.input_tokens = 12;
  r.output_tokens = 34;
  r.estimated = true;
  r.cost_usd = 0.000123;
  return r;
}

TEST(HistoryWrites, HistoryRowsObeyTheSwitchesWhileUsageRowsAlwaysLand) {
  // The switches initialize in declaration order. A history row is expected only when the first is
  // true and the second false; the other three combinations expect an empty table.
  struct Case {
    HistorySwitches switches;
    std::optional<std::string> focused;
    std::vector<std::string> history;
  };
  // Each expected string is one row as query_rows prints it, in the column order of the SELECT
  // below: 1000 is the history clock's value and the 1 before the cost is the estimated flag,
  // stored as an integer.
  const std::vector<Case> cases = {
      {{true, false},
       "Mail",
       {"1000|  Hello, world  |你好，世界|NULL|中文|openai|gpt-4o-mini|standard|selection|Mail|12|"
        "34|1|0.000123"}},
      {{true, false},
       std::nullopt,
       {"1000|  Hello, world  |你好，世界|NULL|中文|openai|gpt-4o-mini|standard|selection|NULL|"
        "12|34|1|0.000123"}},
      {{false, false}, "Mail", {}},
      {{true, true}, "Mail", {}},
      {{false, true}, "Mail", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.history));
    // A new store for each case, since the checks compare whole tables and rows of an earlier case
    // would show up in them.
    OpenStore s;
    int asked = 0;
    CaptureStderr();
    // record_usage is given no switches at all, so its row is expected in every case. Its clock
    // says 999 and the history clock 1000, so a time written to the wrong table would be noticed.
    record_usage(s.store, "openai", "gpt-4o-mini", core::TokenUsage{12, 34, true}, std::nullopt,
                 [] { return std::int64_t{999}; });
    record_history(
        s.store, [&] { return c.switches; },
        [&] {
          ++asked;
          return c.focused;
        },
        sample_record(), [] { return std::int64_t{1000}; });
    // The writers report a failed insert only as a line on stderr, so empty output means that both
    // calls went through and that a withheld history row is not treated as an error.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(store_rows(s.store, "SELECT * FROM usage"),
              std::vector<std::string>{"1|999|openai|gpt-4o-mini|12|34|1|NULL"});
    EXPECT_EQ(store_rows(s.store,
                         "SELECT created_at, source_text, translated_text, source_lang, "
                         "target_lang, provider_id, model, style_id, scene, source_app, "
                         "input_tokens, output_tokens, estimated, cost_usd FROM history"),
              c.history);
    // The focused application is only asked about when a row is going to be written.
    EXPECT_EQ(asked, c.history.empty() ? 0 : 1);
  }
}

TEST(HistoryWrites, NoStoreMeansNoRowNoOutputNoError) {
  // A store without a database, holding only the reason. That reason must not be printed by the
  // writers, so both output streams are captured before they are called.
  HistoryStore absent(PreparedHistory{std::nullopt, std::string("历史数据库不可用")});
  CaptureStdout();
  CaptureStderr();
  record_usage(absent, "p", "m", core::TokenUsage{1, 2, false}, 0.5);
  record_history(
      absent, [] { return HistorySwitches{}; }, [] { return std::optional<std::string>("App"); },
      sample_record());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(HistoryWrites, FailedInsertsPrintOneLineAndReturn) {
  OpenStore s;
  // Dropping the tables makes both inserts fail inside SQLite while the connection itself stays
  // open, which is a different case from an absent store.
  store_exec(s.store, "DROP TABLE usage; DROP TABLE history;");
  CaptureStderr();
  record_usage(s.store, "p", "m", core::TokenUsage{1, 2, false}, 0.25);
  record_history(
      s.store, [] { return HistorySwitches{}; }, [] { return std::optional<std::string>(); },
      sample_record());
  // One line for each failed write, in the order of the calls. Default switches let history rows
  // through, otherwise the second insert would not be tried and its line would be missing.
  EXPECT_EQ(GetCapturedStderr(),
            "kivo: 记用量失败（不影响本次翻译）：数据库错误：no such table: usage\n"
            "kivo: 写历史失败（不影响本次翻译）：数据库错误：no such table: history\n");
  // The store stays usable after a failed write.
  store_exec(s.store, "SELECT 1");
}

TEST(HistoryWrites, ParallelWritersShareTheOneConnection) {
  OpenStore s;
  std::vector<std::thread> runs;
  CaptureStderr();
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The store is
    // captured by reference, which holds because all threads are joined before it goes out of
    // scope.
    runs.emplace_back([&s, t] {
      for (int i = 0; i < 40; ++i) {
        record_usage(s.store, "p" + std::to_string(t), "m", core::TokenUsage{1, 1, false}, 0.5);
        record_history(
            s.store, [] { return HistorySwitches{}; },
            [] { return std::optional<std::string>("App"); }, sample_record());
      }
    });
  }
  // Joining comes before both checks: only then are all messages in the captured stderr and all
  // rows in the tables. 8 threads with 40 rounds each give 320 rows per table, and one provider
  // name per thread gives 8 distinct ones.
  for (auto& r : runs) r.join();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(store_rows(s.store, "SELECT COUNT(*), COUNT(DISTINCT provider_id) FROM usage"),
            std::vector<std::string>{"320|8"});
  EXPECT_EQ(store_rows(s.store, "SELECT COUNT(*) FROM history"), std::vector<std::string>{"320"});
}

TEST(HistoryWrites, TextsAreStoredExactlyAsGiven) {
  OpenStore s;
  NewHistoryRecord r = sample_record();
  // The explicit length is needed because construction from a plain C string would stop at the
  // embedded NUL. 37 bytes come before it, so 40 takes in the NUL and two bytes after it.
  r.source_text = std::string("quote ' and \"; DROP TABLE history; --\0nul", 40);
  r.source_lang = "en";
  r.cost_usd = std::nullopt;
  r.estimated = false;
  record_history(
      s.store, [] { return HistorySwitches{}; }, [] { return std::optional<std::string>(); }, r);
  // SQLite's length() of a text counts only the characters before the first NUL and would give 37
  // here; on a BLOB it counts all bytes, so the cast reveals whether the tail was stored.
  const auto rows = store_rows(s.store,
                               "SELECT length(CAST(source_text AS BLOB)), source_lang, estimated, "
                               "cost_usd IS NULL FROM history");
  EXPECT_EQ(rows, std::vector<std::string>{"40|en|0|1"});
}

// The outside world's accessibility layer: one focused application with a title, or none.
class OneAppDesktop final : public platform::Accessibility {
 public:
  // Having an application is kept apart from having a title, since an application without a title
  // and no application at all take different paths to the same NULL.
  explicit OneAppDesktop(std::optional<platform::AttributeValue> title, bool has_app = true)
      : title_(std::move(title)), has_app_(has_app) {}
  bool is_trusted() override { return true; }
  std::unique_ptr<platform::AccessibleElement> focused_element() override { return nullptr; }
  std::unique_ptr<platform::AccessibleElement> focused_application() override {
    if (!has_app_) return nullptr;
    return std::make_unique<App>(title_);
  }

 private:
  struct App final : platform::AccessibleElement {
    explicit App(std::optional<platform::AttributeValue> t) : title(std::move(t)) {}
    std::optional<platform::AttributeValue> attribute(std::string_view name) override {
      // Answers the title attribute alone, so a writer asking for another attribute would store
      // NULL where the test expects "Mail".
      return name == platform::kTitleAttribute ? title : std::nullopt;
    }
    std::optional<bool> is_settable(std::string_view) override { return std::nullopt; }
    platform::WriteOutcome set_attribute(std::string_view, std::string_view) override {
      return platform::WriteOutcome::Refused;
    }
    std::optional<std::int64_t> pid() override { return 42; }
    std::optional<platform::AttributeValue> title;
  };
  std::optional<platform::AttributeValue> title_;
  bool has_app_;
};

TEST(HistoryWrites, SourceAppIsTheFocusedApplicationsTitleWhenThereIsOne) {
  OpenStore s;
  OneAppDesktop mail(platform::AttributeValue(std::string("Mail")));
  OneAppDesktop nobody(std::nullopt, false);
  OneAppDesktop untitled(std::nullopt);
  // A title that is a number and not a string, which has to be stored as NULL and not as converted
  // text.
  OneAppDesktop numeric(platform::AttributeValue(3.0));
  for (platform::Accessibility* ax :
       std::vector<platform::Accessibility*>{&mail, &nobody, &untitled, &numeric}) {
    // This overload takes the accessibility layer itself and looks up the title, where the other
    // tests pass a callback that returns it.
    record_history(
        s.store, [] { return HistorySwitches{}; }, *ax, sample_record());
  }
  // Ordering by id gives the rows in insertion order, so each expected value lines up with its
  // desktop in the loop above.
  EXPECT_EQ(store_rows(s.store, "SELECT source_app FROM history ORDER BY id"),
            (std::vector<std::string>{"Mail", "NULL", "NULL", "NULL"}));
}

}  // namespace
}  // namespace kivo::desktop
