#pragma once
// Opening the history database, start-up recovery and the store lock that guards the one
// connection of the process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kivo/desktop/history/history_error.hpp"
#include "kivo/desktop/history/sqlite.hpp"
#include "kivo/desktop/poisonable_mutex.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// The newest schema version this program knows (the database's user_version).
inline constexpr std::int64_t kHistorySchemaVersion = 2;
inline constexpr int kHistoryBusyTimeoutMs = 5000;
inline constexpr const char* kHistoryUnavailable = "历史数据库不可用";

// Whole seconds since the Unix epoch from the system clock; 0 before 1970.
std::int64_t now_unix_seconds();

// Opens (creating folders and file as needed), checks the file's integrity and brings the schema
// up to kHistorySchemaVersion. A damaged file fails with an SQLITE_CORRUPT or SQLITE_NOTADB code.
Result<SqliteConnection, HistoryError> open_history_db(const std::filesystem::path& path);

struct PreparedHistory {
  std::optional<SqliteConnection> store;     // the open connection, or none
  std::optional<std::string> history_error;  // why there is none, when start-up knows
};

// The start-up stage: open history.db in the configuration folder, move a damaged database aside
// (with its -wal and -shm files) and start afresh, then purge history rows older than
// retention_days (0 keeps everything). Never fails; prints its diagnostic lines. The clock is
// a parameter so tests can pin "now".
PreparedHistory prepare_history_store(
    const std::filesystem::path& config_dir, std::uint32_t retention_days,
    const std::function<std::int64_t()>& clock = now_unix_seconds);

// What taking the store lock after a holder failed half-way ends the program with.
inline constexpr std::string_view kHistoryStoreLockPoisoned = "存储锁不应中毒";

// The store lock and what it guards: the connection (or none); beside it the start-up failure
// text, which never changes after construction.
class HistoryStore {
 public:
  HistoryStore() : conn_(std::string(kHistoryStoreLockPoisoned)) {}  // absent, no failure text
  explicit HistoryStore(PreparedHistory prepared)
      : open_(prepared.store.has_value()),
        error_(std::move(prepared.history_error)),
        conn_(std::string(kHistoryStoreLockPoisoned), std::move(prepared.store)) {}
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  bool is_open() const noexcept { return open_; }
  const std::optional<std::string>& history_error() const noexcept { return error_; }

  // Closes the connection (checkpointing the write-ahead log into the database); later users
  // find no database. For quit, when the state itself cannot go yet.
  void close() { conn_.lock()->reset(); }

  // Runs fn with the connection (nullptr when the store is absent) while holding the lock.
  // An exception that escapes fn poisons the lock; taking a poisoned lock ends the program.
  template <typename F>
  decltype(auto) locked(F&& fn) {
    auto guard = conn_.lock();
    SqliteConnection* c = guard->has_value() ? &**guard : nullptr;
    return std::forward<F>(fn)(c);
  }

 private:
  bool open_ = false;
  std::optional<std::string> error_;
  PoisonableMutex<std::optional<SqliteConnection>> conn_;
};

// The frame of every history, favourite and usage command: with no database open it answers the
// kept start-up failure text (or "历史数据库不可用") without running op; otherwise it runs
// op(connection) under the store lock and turns a HistoryError into its display text.
template <typename F>
auto with_history_store(HistoryStore& store, F&& op) {
  using R = std::invoke_result_t<F, SqliteConnection&>;
  using T = std::decay_t<decltype(*std::declval<R&>())>;
  return store.locked([&](SqliteConnection* conn) -> Result<T, std::string> {
    if (conn == nullptr) return unexpected(store.history_error().value_or(kHistoryUnavailable));
    R r = std::forward<F>(op)(*conn);
    if (!r) return unexpected(r.error().display());
    return std::move(*r);
  });
}

}  // namespace kivo::desktop
