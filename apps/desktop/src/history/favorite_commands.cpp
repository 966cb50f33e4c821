/*
 * Answers the page's requests about favourites with JSON text. Each handler first puts its
 * arguments in order where needed, then does its database work in a callback that
 * with_history_store runs with a connection. The callback calls the query functions and returns
 * either the finished JSON or the first error met. Texts are trimmed both when toggled and when
 * looked up, so the two agree on what counts as the same favourite.
 */
#include "kivo/core/text.hpp"
#include "kivo/core/word_card.hpp"
#include "kivo/desktop/history/commands.hpp"
#include "kivo/desktop/history/json_replies.hpp"
#include "kivo/desktop/history/queries.hpp"

namespace kivo::desktop {

HistoryReply favorites_list(HistoryStore& store, const FavoritesListArgs& args) {
  // A larger request is cut to kMaxPageRows without an error, while the offset is used as given. A
  // caller that pages must therefore advance by the rows it received, not by the limit it asked
  // for.
  const std::uint32_t limit = args.limit > kMaxPageRows ? kMaxPageRows : args.limit;
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              auto rows = list_favorites(conn, limit, args.offset);
                              if (!rows) return unexpected(rows.error());
                              return write_list(*rows, write_favorite_row);
                            });
}

HistoryReply favorite_toggle(HistoryStore& store, const FavoriteToggleArgs& args,
                             const UnixClock& clock) {
  // Trimmed before both the lookup and the insert, so " hello " and "hello" toggle the same
  // favourite.
  const std::string text(core::trim(args.text));
  if (text.empty()) return unexpected(std::string("没有可翻译的内容"));
  // The kind matters only for a new row.
  const FavoriteKind kind =
      core::is_word_lookup(text) ? FavoriteKind::Word : FavoriteKind::Sentence;
  return with_history_store(
      store, [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
        // Existence and removal go by text alone, so a favourite saved under the other kind is
        // still found and removed.
        auto exists = is_favorite(conn, text);
        if (!exists) return unexpected(exists.error());
        if (*exists) {
          auto removed = remove_favorite_by_text(conn, text);
          if (!removed) return unexpected(removed.error());
          // The reply tells the state after the toggle: false for a text just removed, true for
          // one just added.
          return std::string("false");
        }
        // The two empty values are the source and target language, which are stored as NULL. The
        // clock is read only on this path, when a row is really added.
        NewFavorite fav{text, args.translation, std::nullopt, std::nullopt, clock(), kind};
        auto id = add_favorite(conn, fav);
        if (!id) return unexpected(id.error());
        return std::string("true");
      });
}

HistoryReply favorite_remove(HistoryStore& store, const FavoriteRemoveArgs& args) {
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              auto deleted = delete_favorite(conn, args.id);
                              if (!deleted) return unexpected(deleted.error());
                              // An id that matches no row is not an error; the reply is just
                              // false.
                              return std::string(*deleted ? "true" : "false");
                            });
}

HistoryReply favorites_status(HistoryStore& store, const FavoritesStatusArgs& args) {
  return with_history_store(store,
                            [&](SqliteConnection& conn) -> Result<std::string, HistoryError> {
                              json::Writer w(json::Layout::compact);
                              w.begin_array();
                              for (const std::string& raw : args.texts) {
                                const std::string_view t = core::trim(raw);
                                if (t.empty()) {
                                  // A blank text still takes its place in the array, because the
                                  // page can match answers to texts only by position. With only
                                  // "hello" saved, the texts "hello", " " and "bye" give
                                  // [true,false,false].
                                  w.boolean(false);
                                  continue;
                                }
                                auto found = is_favorite(conn, t);
                                // One failed lookup drops the whole reply, including the answers
                                // already written.
                                if (!found) return unexpected(found.error());
                                w.boolean(*found);
                              }
                              w.end_array();
                              return w.take();
                            });
}

}  // namespace kivo::desktop
