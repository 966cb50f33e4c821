#pragma once
// A thin RAII layer over the SQLite C interface: one owner per connection and per prepared
// statement, values only ever travel as bound parameters, and every failure comes back as a
// SqliteFailure value carrying the engine's extended result code and message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kivo::desktop {

struct SqliteFailure {
  int code = 0;  // extended result code
  std::string message;

  int primary_code() const noexcept { return code & 0xff; }
};

class SqliteStatement;

class SqliteConnection {
 public:
  // Opens read-write, creating the file when absent, with extended result codes and the given
  // busy timeout; the connection carries no mutex of its own (callers serialise its use).
  static Result<SqliteConnection, SqliteFailure> open(const std::filesystem::path& path,
                                                      int busy_timeout_ms);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Prepares one statement; text after the first statement is refused.
  Result<SqliteStatement, SqliteFailure> prepare(std::string_view sql);
  // Runs a fixed batch of statements. Only for SQL written into the program, never for input.
  Result<void, SqliteFailure> exec_batch(const char* sql);
  // Prepares, steps to the end and returns the number of rows changed.
  Result<std::int64_t, SqliteFailure> execute(std::string_view sql);

  std::int64_t changes() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  SqliteFailure last_failure() const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class SqliteColumnType { Integer, Float, Text, Blob, Null };

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters are numbered from 1, as in SQLite.
  Result<void, SqliteFailure> bind(int index, std::int64_t value);
  Result<void, SqliteFailure> bind(int index, double value);
  Result<void, SqliteFailure> bind(int index, std::string_view value);
  Result<void, SqliteFailure> bind_null(int index);
  Result<void, SqliteFailure> bind(int index, const std::optional<std::string>& value);
  Result<void, SqliteFailure> bind(int index, std::optional<double> value);
  int parameter_count() const noexcept;

  // One step: true when a row is ready, false when the statement has finished.
  Result<bool, SqliteFailure> step();
  // Steps until the statement finishes, ignoring rows.
  Result<void, SqliteFailure> run();
  void reset() noexcept;

  // Columns are numbered from 0; valid after step() returned true.
  int column_count() const noexcept;
  SqliteColumnType column_type(int column) const noexcept;
  std::string column_name(int column) const;
  std::int64_t column_int64(int column) const noexcept;
  double column_double(int column) const noexcept;
  std::string column_text(int column) const;

 private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  Result<void, SqliteFailure> check_bind(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace kivo::desktop
