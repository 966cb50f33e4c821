/*
 * Serves searches, filter lists and deletions on the history table over a connection the caller
 * owns. A search gathers SQL conditions and their values side by side, binds the values in that
 * same order, then converts the result row by row. The first failure to prepare, bind, step or
 * read a column ends the call with that error, and rows collected so far are dropped.
 */
#include <string>
#include <vector>

#include "history/row_read.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {

namespace {

// read_history_row reads these columns by position, from id at 0 to cost_usd at 14, so a change in
// the order here must be made there too.
constexpr const char* kHistoryColumns =
    "id, created_at, source_text, translated_text, source_lang, target_lang, provider_id, "
    "model, style_id, scene, source_app, input_tokens, output_tokens, estimated, cost_usd";

Result<HistoryRow, HistoryError> read_history_row(const SqliteStatement& st) {
  row_read::Columns c(st);
  HistoryRow row;
  row.id = c.i64(0);
  row.created_at = c.i64(1);
  row.source_text = c.text(2);
  row.translated_text = c.text(3);
  row.source_lang = c.opt_text(4);
  row.target_lang = c.text(5);
  row.provider_id = c.text(6);
  row.model = c.text(7);
  row.style_id = c.text(8);
  row.scene = c.text(9);
  row.source_app = c.opt_text(10);
  row.input_tokens = c.u32(11);
  row.output_tokens = c.u32(12);
  row.estimated = c.boolean(13);
  row.cost_usd = c.opt_f64(14);
  // Columns that failed hold defaults in row, so this check has to come before the row is handed
  // out.
  if (c.error()) return unexpected(*c.error());
  return row;
}

}  // namespace

// Puts a backslash before the LIKE wildcards so that they match themselves: 50%_a becomes 50\%\_a.
// The backslash is escaped too, or one typed by the user would act on the character after it. The
// result only works in a LIKE that declares ESCAPE '\'.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

Result<std::vector<HistoryRow>, HistoryError> search_history(SqliteConnection& conn,
                                                             const HistoryFilterDto& filter,
                                                             std::uint32_t limit,
                                                             std::uint32_t offset) {
  // The statement is assembled from fixed fragments only; every value is a bound parameter.
  std::vector<const char*> conditions;
  // Holds one entry for each ? in conditions, in the same order; the binding loop below relies on
  // that.
  std::vector<std::string> texts;

  if (filter.query) {
    const std::string_view q = core::trim(*filter.query);
    // A query made up only of white space sets no condition. The app and model filters are not
    // trimmed and must match exactly.
    if (!q.empty()) {
      std::string pattern = "%" + escape_like(q) + "%";
      conditions.push_back(
          "(source_text LIKE ? ESCAPE '\\' OR translated_text LIKE ? ESCAPE '\\')");
      // The condition has two placeholders, one per text column, so the pattern goes in twice.
      texts.push_back(pattern);
      texts.push_back(std::move(pattern));
    }
  }
  if (filter.source_app && !filter.source_app->empty()) {
    conditions.push_back("source_app = ?");
    texts.push_back(*filter.source_app);
  }
  if (filter.model && !filter.model->empty()) {
    conditions.push_back("model = ?");
    texts.push_back(*filter.model);
  }

  std::string sql = "SELECT ";
  sql += kHistoryColumns;
  sql += " FROM history";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += conditions[i];
  }
  // Ids are unique, so the order has no ties, which rows with the same created_at would have, and
  // paging by offset stays well defined.
  sql += " ORDER BY id DESC LIMIT ? OFFSET ?";

  auto st = conn.prepare(sql);
  if (!st) return unexpected(HistoryError(st.error()));
  // SQLite numbers parameters from 1, in the order the ? marks appear. With a query and a model
  // set, the texts take 1 to 3, the limit 4 and the offset 5.
  int index = 1;
  for (const std::string& t : texts) {
    if (auto r = st->bind(index++, std::string_view(t)); !r) return unexpected(r.error());
  }
  // A larger limit is cut down without an error, so a caller may get fewer rows than it asked for.
  // A limit of 0 gives none.
  const std::uint32_t capped = limit > kMaxPageRows ? kMaxPageRows : limit;
  if (auto r = st->bind(index++, static_cast<std::int64_t>(capped)); !r) {
    return unexpected(r.error());
  }
  if (auto r = st->bind(index++, static_cast<std::int64_t>(offset)); !r) {
    return unexpected(r.error());
  }

  std::vector<HistoryRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return unexpected(HistoryError(step.error()));
    if (!*step) break;
    auto row = read_history_row(*st);
    if (!row) return unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

namespace {

// Expects text in column 0 of every row; a NULL there would fail the whole list.
Result<std::vector<std::string>, HistoryError> first_column_texts(SqliteConnection& conn,
                                                                  const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) return unexpected(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto step = st->step();
    if (!step) return unexpected(HistoryError(step.error()));
    if (!*step) break;
    auto t = row_read::text(*st, 0);
    if (!t) return unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

Result<HistoryFacets, HistoryError> history_facet_lists(SqliteConnection& conn) {
  // source_app may be NULL in the table, and the strict text reader would reject that, so the
  // query filters it out along with empty names.
  auto apps = first_column_texts(conn,
                                 "SELECT DISTINCT source_app FROM history\n"
                                 "                 WHERE source_app IS NOT NULL AND source_app "
                                 "<> '' ORDER BY source_app");
  if (!apps) return unexpected(apps.error());
  auto models = first_column_texts(
      conn, "SELECT DISTINCT model FROM history WHERE model <> '' ORDER BY model");
  if (!models) return unexpected(models.error());
  return HistoryFacets{std::move(*apps), std::move(*models)};
}

// An id that isn't there is no error: the statement succeeds, changes no row and the answer is
// false.
Result<bool, HistoryError> delete_history_row(SqliteConnection& conn, std::int64_t id) {
  auto st = conn.prepare("DELETE FROM history WHERE id = ?1");
  if (!st) return unexpected(st.error());
  if (auto r = st->bind(1, id); !r) return unexpected(r.error());
  if (auto r = st->run(); !r) return unexpected(r.error());
  return conn.changes() > 0;
}

// Returns the number of rows removed, 0 for an empty table. The usage table is separate and keeps
// its rows.
Result<std::int64_t, HistoryError> clear_history(SqliteConnection& conn) {
  auto n = conn.execute("DELETE FROM history");
  if (!n) return unexpected(n.error());
  return *n;
}

}  // namespace kivo::desktop
