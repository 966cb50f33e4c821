/*
 * Answers the page's requests about the translation history with JSON text. Each handler passes a
 * callback to with_history_store, which supplies the database connection; the callback runs one
 * query function and turns its result into a list, an object, a boolean or a number. A failed
 * query returns its error in place of any JSON.
 */
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/json_replies.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {

HistoryReply history_query(HistoryStore& store, const HistoryQueryArgs& args) {
  // A request without a filter is searched with a default-made one, so search_history is always
  // given a filter object.
  const HistoryFilterDto filter = args.filter.value_or(HistoryFilterDto{});
  // Larger limits are cut without an error, so a page can hold fewer rows than were asked for.
  const std::uint32_t limit = args.limit > kMaxPageRows ? kMaxPageRows : args.limit;
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              auto rows = search_history(conn, filter, limit, args.offset);
                              if (!rows) return unexpected(rows.error());
                              return write_list(*rows, write_history_row);
                            });
}

HistoryReply history_facets(HistoryStore& store) {
  return with_history_store(store, [](SqliteConnection& conn) -> Result<std::string, HistoryError> {
    auto facets = history_facet_lists(conn);
    if (!facets) return unexpected(facets.error());
    json::Writer w(json::Layout::compact);
    w.begin_object();
    // Both keys are written even when a list is empty: with neither apps nor models the reply is
    // {"apps":[],"models":[]}.
    w.key("apps").begin_array();
    for (const auto& a : facets->apps) w.string(a);
    w.end_array();
    w.key("models").begin_array();
    for (const auto& m : facets->models) w.string(m);
    w.end_array();
    w.end_object();
    return w.take();
  });
}

HistoryReply history_delete(HistoryStore& store, const HistoryDeleteArgs& args) {
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              auto deleted = delete_history_row(conn, args.id);
                              if (!deleted) return unexpected(deleted.error());
                              return std::string(*deleted ? "true" : "false");
                            });
}

HistoryReply history_clear(HistoryStore& store) {
  return with_history_store(store, [](SqliteConnection& conn) -> Result<std::string, HistoryError> {
    auto n = clear_history(conn);
    if (!n) return unexpected(n.error());
    // The count goes out as bare digits, which are a valid JSON number without the writer.
    return std::to_string(*n);
  });
}

}  // namespace kivo::desktop
