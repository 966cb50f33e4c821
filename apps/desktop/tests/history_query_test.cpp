// History queries and their commands: paging, the text search with its LIKE escaping, exact
// filters, facets, deletion, and the replies' exact JSON.

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "history_test_support.hpp"
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {
namespace {

using namespace kivo::desktop::test_support;
using nlohmann::json;

// The columns that these tests vary; add_rows fills the others with constants. The argument order
// is source, translation, app, model, so {"a", "A"} is a row with no app and model "m".
struct Row {
  Row(std::string s, std::string t, std::optional<std::string> a = std::nullopt,
      std::string m = "m")
      : source(std::move(s)), translated(std::move(t)), app(std::move(a)), model(std::move(m)) {}
  std::string source;
  std::string translated;
  std::optional<std::string> app;
  std::string model;
};

// Inserts under a single hold of the lock and in vector order, so in a fresh store the nth row
// gets id n. Every row has created_at 1, which leaves the id alone to decide newest-first order in
// the tests built on it.
void add_rows(HistoryStore& store, const std::vector<Row>& rows) {
  store.locked([&](SqliteConnection* c) {
    for (const Row& r : rows) {
      // Values are bound and not pasted into the SQL, so quotes, percent signs and backslashes in
      // a test text arrive unchanged.
      auto st = c->prepare(
          "INSERT INTO history (created_at, source_text, translated_text, target_lang, "
          "provider_id, model, style_id, scene, source_app) "
          "VALUES (1, ?1, ?2, 'zh', 'p', ?3, 's', 'selection', ?4)");
      // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves the
      // lambda and ends the batch, but the calling test goes on.
      ASSERT_TRUE(st.ok());
      ASSERT_TRUE(st->bind(1, std::string_view(r.source)).ok());
      ASSERT_TRUE(st->bind(2, std::string_view(r.translated)).ok());
      ASSERT_TRUE(st->bind(3, std::string_view(r.model)).ok());
      ASSERT_TRUE(st->bind(4, r.app).ok());
      ASSERT_TRUE(st->run().ok());
    }
  });
}

// The ids of a history_query reply, in reply order.
std::vector<std::int64_t> ids_of(const HistoryReply& reply) {
  EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
  std::vector<std::int64_t> ids;
  // The error text is not JSON, so parsing has to be skipped. The failure is already recorded
  // above, and the empty list lets the caller continue.
  if (!reply.ok()) return ids;
  // at() throws when "id" is missing, so a malformed row fails the test and cannot pass as a
  // default value.
  for (const auto& row : json::parse(*reply)) ids.push_back(row.at("id").get<std::int64_t>());
  return ids;
}

// Both ends are included and the order is descending, like a reply: id_range(5, 1) is 5, 4, 3, 2,
// 1. It is empty when from is below down_to.
std::vector<std::int64_t> id_range(std::int64_t from, std::int64_t down_to) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = from; i >= down_to; --i) v.push_back(i);
  return v;
}

TEST(HistoryQuery, PagesAreNewestFirstAndAtMost500Rows) {
  OpenStore s;
  // 600 rows are 100 more than the largest page, so a full first page ends at id 101. Id and time
  // rise together here.
  store_exec(s.store,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
             "INSERT INTO history (created_at, source_text, translated_text, target_lang, "
             "provider_id, model, style_id, scene) "
             "SELECT i, 'text ' || i, 't', 'zh', 'p', 'm', 's', 'selection' FROM n");
  // The largest value a request can carry. Narrowed to a signed 32-bit number it would become -1,
  // which SQLite takes as no limit at all.
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t limit, offset;
    std::vector<std::int64_t> ids;
  };
  // Limits of 10000 and kMax both give the 500 rows 600 to 101, and 0 gives none. Offset 595
  // leaves 5 of the 600 rows, and an offset past the end is an empty page, not an error.
  const std::vector<Case> cases = {
      {20, 0, id_range(600, 581)},   {10000, 0, id_range(600, 101)},
      {kMax, 0, id_range(600, 101)}, {0, 0, {}},
      {20, 595, id_range(5, 1)},     {500, kMax, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.offset));
    EXPECT_EQ(ids_of(history_query(s.store, {std::nullopt, c.limit, c.offset})), c.ids);
  }
  // Called directly, the search clamps its page as well.
  auto direct = s.store.locked(
      [](SqliteConnection* c) { return search_history(*c, HistoryFilterDto{}, kMax, 0); });
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->size(), 500u);
}

TEST(HistoryQuery, RowsAnswerTheirExactJson) {
  OpenStore s;
  // Values at the edges of the JSON output: a quote, a line break and a backslash in texts, NULLs,
  // the largest unsigned 32-bit token count, a sum that is not exactly 0.3, and a whole number
  // that the REAL column turns into 2.0.
  store_exec(s.store,
             "INSERT INTO history (created_at, source_text, translated_text, source_lang, "
             "target_lang, provider_id, model, style_id, scene, source_app, input_tokens, "
             "output_tokens, estimated, cost_usd) VALUES "
             "(1700000000, 'say \"hi\"\n', '说\\嗨', NULL, '中文', 'openai', 'gpt-4o', "
             "'standard', 'selection', NULL, 0, 0, 0, NULL),"
             "(1700000001, 'a', 'b', 'en', 'English', 'p', 'm', 's', 'compare', 'Mail', 7, 9, 1, "
             "0.1 + 0.2),"
             "(1700000002, 'a', 'b', 'en', 'English', 'p', 'm', 's', 'ocr', 'Mail', 4294967295, "
             "1, 0, 2)");
  auto reply = history_query(s.store, {std::nullopt, 10, 0});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Compared as text and not as parsed JSON, so key order, spacing and number format are all
  // fixed. NULL columns appear as null and are not left out, and estimated becomes a boolean.
  EXPECT_EQ(
      *reply,
      "["
      R"({"id":3,"createdAt":1700000002,"sourceText":"a","translatedText":"b",)"
      R"("sourceLang":"en","targetLang":"English","providerId":"p","model":"m",)"
      R"("styleId":"s","scene":"ocr","sourceApp":"Mail","inputTokens":4294967295,)"
      R"("outputTokens":1,"estimated":false,"costUsd":2.0},)"
      R"({"id":2,"createdAt":1700000001,"sourceText":"a","translatedText":"b",)"
      R"("sourceLang":"en","targetLang":"English","providerId":"p","model":"m",)"
      R"("styleId":"s","scene":"compare","sourceApp":"Mail","inputTokens":7,)"
      R"("outputTokens":9,"estimated":true,"costUsd":0.30000000000000004},)"
      R"({"id":1,"createdAt":1700000000,"sourceText":"say \"hi\"\n","translatedText":"说\\嗨",)"
      R"("sourceLang":null,"targetLang":"中文","providerId":"openai","model":"gpt-4o",)"
      R"("styleId":"standard","scene":"selection","sourceApp":null,"inputTokens":0,)"
      R"("outputTokens":0,"estimated":false,"costUsd":null})"
      "]");
}

TEST(HistoryQuery, SearchTextMatchesPercentUnderscoreAndBackslashLiterally) {
  // Each "%", "_" and "\" gets a backslash in front, so 50%_x\y becomes 50\%\_x\\y. The backslash
  // has to be escaped as well, or one typed by the user would act as the escape sign for the
  // character after it.
  EXPECT_EQ(escape_like("50%_x\\y"), "50\\%\\_x\\\\y");
  OpenStore s;
  add_rows(s.store, {
                        {"50%_x\\y", "-"},             // 1: the text itself
                        {"about 50%_X\\Y here", "-"},  // 2: ASCII letters in another case
                        {"50%ax\\y", "-"},             // 3: "_" is no wildcard
                        {"50abx\\y", "-"},             // 4: "%" is no wildcard
                        {"50%_x\\\\y", "-"},           // 5: two backslashes
                        {"-", "译文 50%_x\\y"},        // 6: found in the translation
                        {"50%_x/y", "-"},              // 7: another separator
                    });
  // The same search with different blanks around it, including a tab and the ideographic space
  // U+3000. Trimming must remove them, since they occur in none of the rows.
  for (const char* q : {"50%_x\\y", "  50%_x\\y \t", "\u300050%_x\\y\u3000"}) {
    SCOPED_TRACE(q);
    // Row 2 matches because LIKE ignores the case of ASCII letters, and row 6 because the
    // translation is searched too. Each of the others breaks one character of the pattern.
    EXPECT_EQ(ids_of(history_query(s.store, {HistoryFilterDto{q, {}, {}}, 50, 0})),
              (std::vector<std::int64_t>{6, 2, 1}));
  }
}

TEST(HistoryQuery, FiltersCombineWithAndAndEmptyOnesApplyNothing) {
  OpenStore s;
  add_rows(s.store, {
                        {"apple pie", "苹果派", "Mail", "gpt"},        // 1
                        {"banana", "香蕉", " Mail", "gpt"},            // 2
                        {"apple juice", "苹果汁", "Notes", "claude"},  // 3
                        {"cherry", "樱桃", std::nullopt, "gpt"},       // 4
                        {"Apple", "苹果", "Mail", "claude"},           // 5
                    });
  // A filter, given as text, app and model in that order, with the ids it should leave, newest
  // first.
  struct Case {
    HistoryFilterDto filter;
    std::vector<std::int64_t> ids;
  };
  // The filters narrow each other: "apple" alone gives 5, 3, 1, app "Mail" cuts that to 5, 1, and
  // model "gpt" leaves 1. Empty strings act like absent filters. "%" finds nothing, because no row
  // contains a percent sign.
  const std::vector<Case> cases = {
      {{}, {5, 4, 3, 2, 1}},
      {{"", "", ""}, {5, 4, 3, 2, 1}},
      {{" \t ", std::nullopt, std::nullopt}, {5, 4, 3, 2, 1}},
      {{" a ", std::nullopt, std::nullopt}, {5, 3, 2, 1}},  // the letter alone, blanks dropped
      {{"APPLE", std::nullopt, std::nullopt}, {5, 3, 1}},
      {{"苹果", std::nullopt, std::nullopt}, {5, 3, 1}},
      {{std::nullopt, "Mail", std::nullopt}, {5, 1}},
      {{std::nullopt, " Mail", std::nullopt}, {2}},  // not trimmed: exact match only
      {{std::nullopt, std::nullopt, "claude"}, {5, 3}},
      {{"apple", "Mail", "gpt"}, {1}},
      {{"apple", "Notes", "gpt"}, {}},
      {{"%", std::nullopt, std::nullopt}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ids_of(history_query(s.store, {cases[i].filter, 100, 0})), cases[i].ids);
  }
}

TEST(HistoryQuery, RowThatCannotBeReadFailsTheWholeQuery) {
  OpenStore s;
  add_rows(s.store, {{"fine", "ok"}});
  // 4294967296 is one more than an unsigned 32-bit count can hold. SQLite stores it without
  // complaint, so the failure comes when the row is read.
  store_exec(s.store,
             "INSERT INTO history (created_at, source_text, translated_text, target_lang, "
             "provider_id, model, style_id, scene, input_tokens) "
             "VALUES (1, 'big', 't', 'zh', 'p', 'm', 's', 'x', 4294967296)");
  auto reply = history_query(s.store, {std::nullopt, 10, 0});
  ASSERT_FALSE(reply.ok());
  // No partial list is returned, although row 1 is readable. Index 11 is the zero-based position
  // of input_tokens in the table's column order, with id at 0.
  EXPECT_EQ(reply.error(), "数据库错误：Integer 4294967296 out of range at index 11");
}

TEST(HistoryFacets, DistinctNonEmptyValuesInByteOrder) {
  OpenStore s;
  // With no rows both lists are present and empty, so a reader need not handle missing keys.
  auto empty = history_facets(s.store);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, R"({"apps":[],"models":[]})");

  // Repeats, an empty app, a missing app and an empty model, all of which should add nothing to
  // the lists.
  add_rows(s.store, {
                        {"1", "1", "zeta", "gpt"},
                        {"2", "2", "Beta", "Claude"},
                        {"3", "3", "", "gpt"},
                        {"4", "4", std::nullopt, ""},
                        {"5", "5", "Beta", "claude"},
                        {"6", "6", "Alpha", "Claude"},
                    });
  auto facets = history_facets(s.store);
  ASSERT_TRUE(facets.ok());
  // Byte order puts capitals before small letters, so "zeta" follows "Beta". "Claude" and "claude"
  // remain two values, in keeping with the exact match of the model filter.
  EXPECT_EQ(*facets, R"({"apps":["Alpha","Beta","zeta"],"models":["Claude","claude","gpt"]})");
}

TEST(HistoryDeleteAndClear, DeleteAnswersWhetherARowWentAndClearKeepsOtherTables) {
  OpenStore s;
  // Clearing answers the number of rows deleted, so an empty table gives "0" and is not an error.
  auto cleared_empty = history_clear(s.store);
  ASSERT_TRUE(cleared_empty.ok());
  EXPECT_EQ(*cleared_empty, "0");

  add_rows(s.store, {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  store_exec(s.store,
             "INSERT INTO usage (created_at, provider_id, model) VALUES (1, 'p', 'm');"
             "INSERT INTO favorites (created_at, kind, text) VALUES (1, 'word', 'a');");
  // The answer tells whether a row was deleted. A repeated id and a negative one simply match no
  // row and give "false".
  EXPECT_EQ(*history_delete(s.store, {2}), "true");
  EXPECT_EQ(*history_delete(s.store, {2}), "false");
  EXPECT_EQ(*history_delete(s.store, {-1}), "false");
  EXPECT_EQ(ids_of(history_query(s.store, {std::nullopt, 10, 0})),
            (std::vector<std::int64_t>{3, 1}));

  // Two rows are left after the deletion of id 2, and the count covers just those. The usage and
  // favourites rows checked below are not part of it.
  EXPECT_EQ(*history_clear(s.store), "2");
  EXPECT_EQ(store_rows(s.store, "SELECT COUNT(*) FROM history"), std::vector<std::string>{"0"});
  EXPECT_EQ(store_rows(s.store, "SELECT COUNT(*) FROM usage"), std::vector<std::string>{"1"});
  EXPECT_EQ(store_rows(s.store, "SELECT COUNT(*) FROM favorites"), std::vector<std::string>{"1"});
  // Ids are never reused after a clear.
  add_rows(s.store, {{"d", "D"}});
  // AUTOINCREMENT remembers the highest id ever given, which was 3, so the new row gets 4 although
  // the table was empty.
  EXPECT_EQ(ids_of(history_query(s.store, {std::nullopt, 10, 0})), std::vector<std::int64_t>{4});
}

TEST(HistoryCommands, WithoutAStoreEveryCommandAnswersTheKeptText) {
  // Once with an error kept from the start, which must be repeated word for word, and once with
  // none, where the general text stands in.
  for (const std::optional<std::string>& kept :
       {std::optional<std::string>("数据库错误：disk I/O error"), std::optional<std::string>()}) {
    HistoryStore store(PreparedHistory{std::nullopt, kept});
    const std::string expected = kept.value_or("历史数据库不可用");
    // Gathers the replies of history, favourites and usage commands alike, so that one loop can
    // hold them all to the same text.
    const std::vector<HistoryReply> replies = {
        history_query(store, {std::nullopt, 10, 0}),
        history_facets(store),
        history_delete(store, {1}),
        history_clear(store),
        favorites_list(store, {10, 0}),
        favorite_toggle(store, {"word", std::nullopt}),
        favorite_remove(store, {1}),
        favorites_status(store, {{"a"}}),
        usage_daily(store, {7}),
        usage_summary(store),
        monthly_spend(store),
    };
    for (std::size_t i = 0; i < replies.size(); ++i) {
      // The index names the failing command by its position in the list above.
      SCOPED_TRACE(i);
      ASSERT_FALSE(replies[i].ok());
      EXPECT_EQ(replies[i].error(), expected);
    }
    // A blank text is refused before the store is consulted.
    auto blank = favorite_toggle(store, {" \n", std::nullopt});
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "没有可翻译的内容");
  }
}

}  // namespace
}  // namespace kivo::desktop
