/*
 * Keeps the favourites table: adds, finds, lists and deletes rows through prepared statements on a
 * connection the caller supplies. A row is unique by kind and text together, while the lookup and
 * the removal by text ignore the kind. Every function hands the first SQLite failure back to its
 * caller. None opens a transaction, so a caller that needs several calls to act as one must see to
 * that itself.
 */
#include "history/row_read.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {

namespace {
// These words are stored in the table, and list_favorites compares with "word" when it reads them
// back. Changing one here would make rows already saved read differently or no longer conflict
// with new ones.
const char* stored_kind(FavoriteKind k) { return k == FavoriteKind::Word ? "word" : "sentence"; }
}  // namespace

Result<std::int64_t, HistoryError> add_favorite(SqliteConnection& conn, const NewFavorite& fav) {
  {
    // On a conflict the stored row wins: its time, translation and languages stay, and the new
    // values are dropped without an error. The enclosing block destroys this statement before the
    // select below is prepared.
    auto st = conn.prepare(
        "INSERT INTO favorites (created_at, kind, text, translation, source_lang, target_lang)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "             ON CONFLICT(kind, text) DO NOTHING");
    if (!st) return unexpected(st.error());
    Result<void, SqliteFailure> r = st->bind(1, fav.created_at);
    // Each step runs only if the one before it succeeded, so r ends up holding the first failure
    // and a half-bound insert is never run.
    if (r) r = st->bind(2, std::string_view(stored_kind(fav.kind)));
    if (r) r = st->bind(3, std::string_view(fav.text));
    if (r) r = st->bind(4, fav.translation);
    if (r) r = st->bind(5, fav.source_lang);
    if (r) r = st->bind(6, fav.target_lang);
    if (r) r = st->run();
    if (!r) return unexpected(r.error());
  }
  // The id is looked up by the unique pair and not taken from the last insert, because an insert
  // that met a conflict added no row. Saving the same text and kind twice thus returns the same
  // id.
  auto st = conn.prepare("SELECT id FROM favorites WHERE kind = ?1 AND text = ?2");
  if (!st) return unexpected(st.error());
  Result<void, SqliteFailure> r = st->bind(1, std::string_view(stored_kind(fav.kind)));
  if (r) r = st->bind(2, std::string_view(fav.text));
  if (!r) return unexpected(r.error());
  auto row = st->step();
  if (!row) return unexpected(row.error());
  // Without this check a missing row would go on to the column read below; it is reported as a
  // failure instead.
  if (!*row) {
    return unexpected(HistoryError(SqliteFailure{101 /* SQLITE_DONE */, "Query returned no rows"}));
  }
  return st->column_int64(0);
}

Result<bool, HistoryError> is_favorite(SqliteConnection& conn, std::string_view text) {
  // EXISTS gives one row holding 0 or 1 and can stop at the first match. With no condition on the
  // kind, a text saved as a word or as a sentence is found either way.
  auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM favorites WHERE text = ?1)");
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, text); !r) return unexpected(r.error());
  auto row = st->step();
  if (!row) return unexpected(row.error());
  return *row && st->column_int64(0) != 0;
}

// Returns the number of rows removed: 0 when the text was not saved, and up to 2 when it was saved
// once under each kind.
Result<std::int64_t, HistoryError> remove_favorite_by_text(SqliteConnection& conn,
                                                           std::string_view text) {
  auto st = conn.prepare("DELETE FROM favorites WHERE text = ?1");
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, text); !r) return unexpected(r.error());
  if (auto r = st->run(); !r) return unexpected(r.error());
  // The count belongs to the latest change on this connection, so it must be read before another
  // statement changes rows.
  return conn.changes();
}

Result<std::vector<FavoriteRow>, HistoryError> list_favorites(SqliteConnection& conn,
                                                              std::uint32_t limit,
                                                              std::uint32_t offset) {
  auto st = conn.prepare(
      "SELECT id, created_at, kind, text, translation, source_lang, target_lang FROM favorites "
      "ORDER BY id DESC LIMIT ?1 OFFSET ?2");
  if (!st) return unexpected(st.error());
  // The cap is applied here as well, so it also holds for a caller that does not limit the page
  // itself.
  const std::uint32_t capped = limit > kMaxPageRows ? kMaxPageRows : limit;
  // Widened to 64 bits so that large values stay positive: an offset of 4294967295 is bound as
  // that number and not as -1.
  Result<void, SqliteFailure> r = st->bind(1, static_cast<std::int64_t>(capped));
  if (r) r = st->bind(2, static_cast<std::int64_t>(offset));
  if (!r) return unexpected(r.error());
  std::vector<FavoriteRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return unexpected(HistoryError(step.error()));
    if (!*step) break;
    row_read::Columns c(*st);
    FavoriteRow row;
    row.id = c.i64(0);
    row.created_at = c.i64(1);
    // Only the exact text "word" is a word; anything else reads as a sentence.
    row.kind = c.text(2) == "word" ? FavoriteKind::Word : FavoriteKind::Sentence;
    row.text = c.text(3);
    row.translation = c.opt_text(4);
    row.source_lang = c.opt_text(5);
    row.target_lang = c.opt_text(6);
    // The column reads above do not report failures one by one; c keeps the error, and this single
    // check must come before the row is stored. One unreadable column fails the whole list.
    if (c.error()) return unexpected(*c.error());
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<bool, HistoryError> delete_favorite(SqliteConnection& conn, std::int64_t id) {
  auto st = conn.prepare("DELETE FROM favorites WHERE id = ?1");
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, id); !r) return unexpected(r.error());
  if (auto r = st->run(); !r) return unexpected(r.error());
  // False means that no row had this id, which is not treated as an error.
  return conn.changes() > 0;
}

}  // namespace kivo::desktop
