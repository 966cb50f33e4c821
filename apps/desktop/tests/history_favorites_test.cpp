// Favourites: toggling by text, kinds, listing and status.

#include <gtest/gtest.h>

#include "history_test_support.hpp"
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {
namespace {

using namespace kivo::desktop::test_support;

// Unwraps a reply for comparison. A failed reply records a non-fatal failure carrying its error
// text and yields "", so the caller's comparison fails too and no failed reply is ever
// dereferenced.
std::string ok(const HistoryReply& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : "";
}

// The kind of a new favourite comes from the core's word test: a short lookup is a word, a text
// with sentence punctuation is a sentence.
TEST(Favorites, ToggleAddsTheTrimmedTextThenRemovesIt) {
  OpenStore s;
  std::int64_t now = 1700000000;
  // Hands out 1700000000, then 1700000001 and so on. The two adds get distinct times this way, and
  // the list below shows that each add read the clock once.
  const auto clock = [&] { return now++; };
  EXPECT_EQ(ok(favorite_toggle(s.store, {"  serendipity\n", " 意外 "}, clock)), "true");
  EXPECT_EQ(ok(favorite_toggle(s.store, {"Make it so.", std::nullopt}, clock)), "true");
  // The text is stored trimmed while the translation keeps its outer blanks, so " 意外 " comes back
  // as it was given. The newer row comes first.
  EXPECT_EQ(ok(favorites_list(s.store, {10, 0})),
            R"([{"id":2,"createdAt":1700000001,"kind":"sentence","text":"Make it so.",)"
            R"("translation":null,"sourceLang":null,"targetLang":null},)"
            R"({"id":1,"createdAt":1700000000,"kind":"word","text":"serendipity",)"
            R"("translation":" 意外 ","sourceLang":null,"targetLang":null}])");

  // "false" is the new state, not a failure: the text is no longer a favourite. The lookup uses
  // the trimmed text, so a leading tab still finds the saved sentence.
  EXPECT_EQ(ok(favorite_toggle(s.store, {"serendipity", std::nullopt}, clock)), "false");
  EXPECT_EQ(ok(favorite_toggle(s.store, {"\tMake it so.", std::nullopt}, clock)), "false");
  EXPECT_EQ(ok(favorites_list(s.store, {10, 0})), "[]");

  // U+3000, the ideographic space, counts as blank. The text trims down to nothing and is refused
  // with an error instead of being stored as an empty favourite.
  auto blank = favorite_toggle(s.store, {" \u3000 ", std::nullopt}, clock);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "没有可翻译的内容");
}

TEST(Favorites, ExistenceAndRemovalGoByTextWhateverTheKind) {
  OpenStore s;
  // Saved as a sentence once; the word test now calls the same text a word.
  store_exec(s.store,
             "INSERT INTO favorites (created_at, kind, text) VALUES "
             "(1, 'sentence', 'hello'), (2, 'word', 'hello'), (3, 'phrase', 'odd kind')");
  // One boolean per asked text, in the order asked. "odd kind" is found although its stored kind
  // is neither "word" nor "sentence".
  EXPECT_EQ(ok(favorites_status(s.store, {{"hello", "odd kind", "other"}})), "[true,true,false]");
  // The stored kind 'phrase' is reported as "sentence", so a row with an unfamiliar kind stays
  // readable and does not fail the list.
  EXPECT_EQ(ok(favorites_list(s.store, {10, 0})),
            R"([{"id":3,"createdAt":3,"kind":"sentence","text":"odd kind","translation":null,)"
            R"("sourceLang":null,"targetLang":null},)"
            R"({"id":2,"createdAt":2,"kind":"word","text":"hello","translation":null,)"
            R"("sourceLang":null,"targetLang":null},)"
            R"({"id":1,"createdAt":1,"kind":"sentence","text":"hello","translation":null,)"
            R"("sourceLang":null,"targetLang":null}])");
  // One toggle must delete both "hello" rows. If it removed just the row of the kind the word test
  // picks, the sentence row would survive and the text would still count as a favourite.
  EXPECT_EQ(ok(favorite_toggle(s.store, {"hello", std::nullopt})), "false");
  EXPECT_EQ(store_rows(s.store, "SELECT text FROM favorites"),
            std::vector<std::string>{"odd kind"});
}

TEST(Favorites, AddKeepsTheFirstRowOfAKindAndText) {
  OpenStore s;
  // Calls add_favorite on the bare connection, past the command's trimming and word test, so that
  // the test itself can choose the kind of each row.
  auto ids = s.store.locked([](SqliteConnection* c) {
    NewFavorite first{"text", "first", "en", "zh", 10, FavoriteKind::Word};
    NewFavorite again{"text", "second", std::nullopt, std::nullopt, 20, FavoriteKind::Word};
    NewFavorite other{"text", "third", std::nullopt, std::nullopt, 30, FavoriteKind::Sentence};
    return std::vector<std::int64_t>{*add_favorite(*c, first), *add_favorite(*c, again),
                                     *add_favorite(*c, other)};
  });
  // Adding the same kind and text again answers the id of the row already there. The third call
  // differs in kind alone, and that is enough for a row of its own.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 1, 3}));  // the ignored insert still took id 2
  // Row 1 still has time 10, "first" and "en": the repeated add does not overwrite or merge any of
  // these columns.
  EXPECT_EQ(store_rows(s.store,
                       "SELECT id, created_at, kind, translation, source_lang FROM "
                       "favorites ORDER BY id"),
            (std::vector<std::string>{"1|10|word|first|en", "3|30|sentence|third|NULL"}));
}

TEST(Favorites, StatusListPagingAndRemoveById) {
  OpenStore s;
  EXPECT_EQ(ok(favorites_status(s.store, {{}})), "[]");
  // In the empty table row i gets id i, time i and text "w" followed by i, so w520 is the newest.
  // 520 rows are 20 more than the largest page.
  store_exec(s.store,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
             "INSERT INTO favorites (created_at, kind, text) SELECT i, 'word', 'w' || i FROM n");
  // Blank texts answer false and keep their place in the reply. " w7 " is trimmed before the
  // lookup, and "w7x" shows that a saved prefix is not a match.
  EXPECT_EQ(ok(favorites_status(s.store, {{"", "   ", " w7 ", "w7x", "w520"}})),
            "[false,false,true,false,true]");

  // Counts rows by their opening braces. This works because each row is one flat object and the
  // texts seeded here contain no brace.
  const auto count = [](const std::string& reply) {
    return std::count(reply.begin(), reply.end(), '{');
  };
  // A limit of 100000 is cut to 500, while 0 below means no rows and not a default page. Offset
  // 510 leaves 520 - 510 = 10 rows.
  EXPECT_EQ(count(ok(favorites_list(s.store, {100000, 0}))), 500);
  EXPECT_EQ(ok(favorites_list(s.store, {0, 0})), "[]");
  EXPECT_EQ(count(ok(favorites_list(s.store, {500, 510}))), 10);
  EXPECT_NE(ok(favorites_list(s.store, {1, 0})).find("\"text\":\"w520\""), std::string::npos);

  // The answer tells whether a row was deleted, so the same id gives "true" once and "false" after
  // that.
  EXPECT_EQ(ok(favorite_remove(s.store, {520})), "true");
  EXPECT_EQ(ok(favorite_remove(s.store, {520})), "false");
  EXPECT_EQ(ok(favorites_status(s.store, {{"w520"}})), "[false]");
}

}  // namespace
}  // namespace kivo::desktop
