/*
 * Inserts usage and history rows on a best-effort basis: the recorders return nothing, and a
 * failed insert is only reported on the standard error. Each recorder takes the store lock, skips
 * the write when there is no connection, and hands the values to an insert helper. History also
 * depends on the user's switches and stores the focused application's name; usage is written
 * without asking either.
 */
#include "kivo/desktop/history/writes.hpp"

#include <iostream>

namespace kivo::desktop {

namespace {

// The result is threaded through the binds: after the first failure each later bind and the run
// are skipped, and that first error is returned. The bind numbers must match the placeholders in
// the statement.
Result<void, SqliteFailure> insert_usage(SqliteConnection& conn, std::int64_t t,
                                         std::string_view provider_id, std::string_view model,
                                         const core::TokenUsage& tokens,
                                         std::optional<double> cost_usd) {
  auto st = conn.prepare(
      "INSERT INTO usage (created_at, provider_id, model, input_tokens, output_tokens,\n"
      "             estimated, cost_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!st) return unexpected(st.error());
  Result<void, SqliteFailure> r = st->bind(1, t);
  if (r) r = st->bind(2, provider_id);
  if (r) r = st->bind(3, model);
  if (r) r = st->bind(4, static_cast<std::int64_t>(tokens.input_tokens));
  if (r) r = st->bind(5, static_cast<std::int64_t>(tokens.output_tokens));
  if (r) r = st->bind(6, std::int64_t{tokens.estimated ? 1 : 0});
  // The optional is passed on as it is instead of being replaced by 0, because the usage sums
  // count rows with a NULL cost apart from priced ones.
  if (r) r = st->bind(7, cost_usd);
  if (r) r = st->run();
  return r;
}

// Works like insert_usage with fourteen values. A new column needs its name, its placeholder and
// its bind added at the same position.
Result<void, SqliteFailure> insert_history(SqliteConnection& conn, std::int64_t t,
                                           const NewHistoryRecord& rec,
                                           const std::optional<std::string>& source_app) {
  auto st = conn.prepare(
      "INSERT INTO history (created_at, source_text, translated_text, source_lang,\n"
      "             target_lang, provider_id, model, style_id, scene, source_app,\n"
      "             input_tokens, output_tokens, estimated, cost_usd)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!st) return unexpected(st.error());
  Result<void, SqliteFailure> r = st->bind(1, t);
  if (r) r = st->bind(2, std::string_view(rec.source_text));
  if (r) r = st->bind(3, std::string_view(rec.translated_text));
  if (r) r = st->bind(4, rec.source_lang);
  if (r) r = st->bind(5, std::string_view(rec.target_lang));
  if (r) r = st->bind(6, std::string_view(rec.provider_id));
  if (r) r = st->bind(7, std::string_view(rec.model));
  if (r) r = st->bind(8, std::string_view(rec.style_id));
  if (r) r = st->bind(9, std::string_view(rec.scene));
  if (r) r = st->bind(10, source_app);
  if (r) r = st->bind(11, static_cast<std::int64_t>(rec.input_tokens));
  if (r) r = st->bind(12, static_cast<std::int64_t>(rec.output_tokens));
  if (r) r = st->bind(13, std::int64_t{rec.estimated ? 1 : 0});
  if (r) r = st->bind(14, rec.cost_usd);
  if (r) r = st->run();
  return r;
}

}  // namespace

// Takes no switches, so usage is recorded even when history is off or privacy mode is on.
void record_usage(HistoryStore& store, std::string_view provider_id, std::string_view model,
                  const core::TokenUsage& tokens, std::optional<double> cost_usd,
                  const std::function<std::int64_t()>& clock) {
  store.locked([&](SqliteConnection* conn) {
    if (conn == nullptr) return;
    const std::int64_t t = clock();
    auto r = insert_usage(*conn, t, provider_id, model, tokens, cost_usd);
    if (!r) {
      std::cerr << "kivo: 记用量失败（不影响本次翻译）：" << HistoryError(r.error()).display()
                << std::endl;
    }
  });
}

void record_history(HistoryStore& store, const std::function<HistorySwitches()>& switches,
                    const std::function<std::optional<std::string>()>& focused_app_name,
                    NewHistoryRecord record, const std::function<std::int64_t()>& clock) {
  // The time is taken first, so neither the question for the focused application nor the wait for
  // the store lock shifts the stored time.
  const std::int64_t t = clock();
  const HistorySwitches s = switches();
  // Leaving here means that neither the platform is asked for the focused application nor the
  // store locked.
  if (!s.history_enabled || s.privacy_mode) return;
  // Asked before the store lock is taken: the platform question can be slow.
  const std::optional<std::string> source_app = focused_app_name();
  store.locked([&](SqliteConnection* conn) {
    if (conn == nullptr) return;
    auto r = insert_history(*conn, t, record, source_app);
    if (!r) {
      std::cerr << "kivo: 写历史失败（不影响本次翻译）：" << HistoryError(r.error()).display()
                << std::endl;
    }
  });
}

// Wraps the accessibility object in a callback for the overload above. Capturing it by reference
// works because that overload calls the callback before it returns and does not keep it.
void record_history(HistoryStore& store, const std::function<HistorySwitches()>& switches,
                    platform::Accessibility& ax, NewHistoryRecord record,
                    const std::function<std::int64_t()>& clock) {
  record_history(
      store, switches, [&ax] { return platform::focused_app_name(ax); }, std::move(record), clock);
}

}  // namespace kivo::desktop
