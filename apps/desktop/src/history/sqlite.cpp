/*
 * Wraps SQLite's C handles in two movable owners that release them on destruction, and returns
 * failures as values with a code and a message. A connection prepares statements; a statement is
 * bound, stepped, and then read column by column while it stands on a row. To run it again, reset
 * it and bind afresh. Errors are looked up on the connection, so they are collected straight after
 * the call that failed.
 */
#include "kivo/desktop/history/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace kivo::desktop {

namespace {

// Call this before anything else uses the connection, since a later call may replace the stored
// code and message.
SqliteFailure failure_of(sqlite3* db, int rc) {
  SqliteFailure f;
  f.code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // The connection's code can be stale when the call failed before touching it.
  if ((f.code & 0xff) != (rc & 0xff)) f.code = rc;
  // SQLite owns this text and may overwrite it on the next call, which is why it is copied into
  // the failure.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  f.message = msg != nullptr ? msg : sqlite3_errstr(rc);
  return f;
}

}  // namespace

// ---- connection ----------------------------------------------------------------------------

Result<SqliteConnection, SqliteFailure> SqliteConnection::open(const std::filesystem::path& path,
                                                               int busy_timeout_ms) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so callers must not use it or its
  // statements from two threads at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteFailure f;
    f.code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    f.message =
        std::string(msg != nullptr ? msg : "unable to open database file") + ": " + path.string();
    // A failed open usually still yields a handle that must be closed. That has to wait until the
    // message has been copied; closing a null handle does nothing.
    sqlite3_close(db);
    return unexpected(std::move(f));
  }
  // From here on result codes can carry detail above the low byte, so comparing with a primary
  // code needs the & 0xff mask used in failure_of.
  sqlite3_extended_result_codes(db, 1);
  // A locked database is retried for about this long before SQLITE_BUSY comes back.
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return SqliteConnection(db);
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Without this test, assigning an object to itself would close the handle and then keep it.
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// The v2 close accepts statements that are still alive: SQLite puts off the real close until the
// last one is finalised. A null handle left by a move is ignored.
SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

Result<SqliteStatement, SqliteFailure> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed along, so sql needn't end in a zero byte.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return unexpected(failure_of(db_, rc));
  // Wrapped before the checks below, so that their early returns finalise the statement.
  SqliteStatement st(db_, stmt);
  // A second statement in the text would be silently dropped; refuse it instead.
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    // "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused, as is a comment after the
    // semicolon.
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      return unexpected(SqliteFailure{SQLITE_MISUSE, "multiple statements in one prepare"});
    }
  }
  // SQLite reports success with no statement for text that is blank or only a comment.
  if (stmt == nullptr) return unexpected(SqliteFailure{SQLITE_MISUSE, "empty statement"});
  return st;
}

// Runs several statements in turn and stops at the first that fails. Those before it stay in
// effect unless the caller has opened a transaction and rolls it back, as run_step does.
Result<void, SqliteFailure> SqliteConnection::exec_batch(const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    SqliteFailure f = failure_of(db_, rc);
    if (err != nullptr) f.message = err;
    // SQLite allocated this message, so it is freed here once copied; freeing null is harmless.
    sqlite3_free(err);
    return unexpected(std::move(f));
  }
  return {};
}

Result<std::int64_t, SqliteFailure> SqliteConnection::execute(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return unexpected(st.error());
  auto r = st->run();
  if (!r) return unexpected(r.error());
  return changes();
}

// Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements leave the number as it
// was, so read it directly after the run it belongs to.
std::int64_t SqliteConnection::changes() const noexcept { return sqlite3_changes64(db_); }

std::int64_t SqliteConnection::last_insert_rowid() const noexcept {
  return sqlite3_last_insert_rowid(db_);
}

SqliteFailure SqliteConnection::last_failure() const {
  return failure_of(db_, sqlite3_extended_errcode(db_));
}

// ---- statement -----------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Only stmt_ is owned and finalised; db_ is borrowed for looking up errors.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

Result<void, SqliteFailure> SqliteStatement::check_bind(int rc) {
  if (rc != SQLITE_OK) return unexpected(failure_of(db_, rc));
  return {};
}

Result<void, SqliteFailure> SqliteStatement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void, SqliteFailure> SqliteStatement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void, SqliteFailure> SqliteStatement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away as soon as
  // this returns.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void, SqliteFailure> SqliteStatement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<void, SqliteFailure> SqliteStatement::bind(int index,
                                                  const std::optional<std::string>& value) {
  if (!value) return bind_null(index);
  // The explicit view selects the text overload; a plain string could also convert to the optional
  // one.
  return bind(index, std::string_view(*value));
}

Result<void, SqliteFailure> SqliteStatement::bind(int index, std::optional<double> value) {
  if (!value) return bind_null(index);
  return bind(index, *value);
}

int SqliteStatement::parameter_count() const noexcept {
  return sqlite3_bind_parameter_count(stmt_);
}

// True means a row is ready to read, false that the statement has finished. Column values belong
// to the current row only.
Result<bool, SqliteFailure> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return unexpected(failure_of(db_, rc));
}

Result<void, SqliteFailure> SqliteStatement::run() {
  for (;;) {
    auto r = step();
    if (!r) return unexpected(r.error());
    if (!*r) return {};
  }
}

void SqliteStatement::reset() noexcept {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values. Clearing them makes a parameter that isn't bound again
  // NULL instead of a leftover from the previous run.
  sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::column_count() const noexcept { return sqlite3_column_count(stmt_); }

SqliteColumnType SqliteStatement::column_type(int column) const noexcept {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return SqliteColumnType::Integer;
    case SQLITE_FLOAT:
      return SqliteColumnType::Float;
    case SQLITE_TEXT:
      return SqliteColumnType::Text;
    case SQLITE_BLOB:
      return SqliteColumnType::Blob;
    default:
      return SqliteColumnType::Null;
  }
}

std::string SqliteStatement::column_name(int column) const {
  const char* n = sqlite3_column_name(stmt_, column);
  return n != nullptr ? n : "";
}

std::int64_t SqliteStatement::column_int64(int column) const noexcept {
  return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::column_double(int column) const noexcept {
  return sqlite3_column_double(stmt_, column);
}

// NULL gives an empty string, just like empty text, so check column_type first where the
// difference matters.
std::string SqliteStatement::column_text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  // Asked for after the text, because fetching the text may convert the value and change its size.
  // Using this length also keeps zero bytes inside the text.
  const int n = sqlite3_column_bytes(stmt_, column);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

}  // namespace kivo::desktop
