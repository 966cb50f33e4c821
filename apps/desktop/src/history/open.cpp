#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "history/schema.hpp"
#include "kivo/desktop/history/store.hpp"
#include "kivo/desktop/settings/atomic_write.hpp"

namespace kivo::desktop {

std::int64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

namespace {

// A file whose header is sound but whose pages are damaged opens and reads its version
// fine, then fails every query for ever. The quick check reads every page once, so such a
// file takes the same road as one that is not a database at all.
Result<void, SqliteFailure> check_integrity(SqliteConnection& conn) {
  auto st = conn.prepare("PRAGMA quick_check(1)");
  if (!st) return unexpected(st.error());
  auto row = st->step();
  if (!row) return unexpected(row.error());
  if (*row && st->column_type(0) == SqliteColumnType::Text && st->column_text(0) == "ok") {
    return {};
  }
  std::string detail = *row ? st->column_text(0) : std::string();
  std::string message = sqlite3_errstr(SQLITE_CORRUPT);
  if (!detail.empty()) message += " (" + detail + ")";
  return unexpected(SqliteFailure{SQLITE_CORRUPT, std::move(message)});
}

void keep_wal_on_close(SqliteConnection& conn, bool keep) {
  int flag = keep ? 1 : 0;
  sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &flag);
}

// SQLite creates a new database readable by everyone (0644 less the umask), and its -wal and
// -shm files copy that mode. The history is the user's own text: a new file is made 0600 first,
// and SQLite takes it as an empty database. When this fails, SQLite's open reports why.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

Result<std::int64_t, SqliteFailure> read_user_version(SqliteConnection& conn) {
  auto st = conn.prepare("PRAGMA user_version");
  if (!st) return unexpected(st.error());
  auto row = st->step();
  if (!row) return unexpected(row.error());
  if (!*row) return unexpected(SqliteFailure{SQLITE_ERROR, "PRAGMA user_version returned no row"});
  return st->column_int64(0);
}

Result<void, SqliteFailure> pragma(SqliteConnection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) return unexpected(st.error());
  return st->run();
}

Result<void, SqliteFailure> run_step(SqliteConnection& conn, const history_schema::Step& step) {
  if (auto r = conn.exec_batch("BEGIN DEFERRED"); !r) return r;
  Result<void, SqliteFailure> r = conn.exec_batch(step.batch);
  if (r) r = conn.exec_batch(step.set_version);
  if (r) r = conn.exec_batch("COMMIT");
  if (!r) (void)conn.exec_batch("ROLLBACK");
  return r;
}

}  // namespace

Result<SqliteConnection, HistoryError> open_history_db(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto ec = create_private_folders(path.parent_path())) {
      return unexpected(HistoryError(HistoryError::Io{ec.message()}));
    }
  }
  create_private_file(path);

  auto opened = SqliteConnection::open(path, kHistoryBusyTimeoutMs);
  if (!opened) return unexpected(HistoryError(opened.error()));
  SqliteConnection conn = std::move(*opened);
  // Until the file has proved sound, closing the connection must not delete a write-ahead log
  // that sits beside it: for a damaged database that log is moved aside with it, untouched.
  keep_wal_on_close(conn, true);

  if (auto r = pragma(conn, "PRAGMA journal_mode = WAL"); !r) return unexpected(r.error());
  if (auto r = pragma(conn, "PRAGMA foreign_keys = ON"); !r) return unexpected(r.error());
  if (auto r = check_integrity(conn); !r) return unexpected(r.error());

  auto version = read_user_version(conn);
  if (!version) return unexpected(version.error());
  const std::int64_t v = *version;
  if (v > kHistorySchemaVersion) {
    return unexpected(HistoryError(HistoryError::SchemaTooNew{v, kHistorySchemaVersion}));
  }

  for (std::size_t i = 0; i < history_schema::kHistoryMigrations.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i) + 1;
    if (n - 1 < v) continue;
    if (auto r = run_step(conn, history_schema::kHistoryMigrations[i]); !r) {
      return unexpected(r.error());
    }
  }
  keep_wal_on_close(conn, false);
  return conn;
}

}  // namespace kivo::desktop
