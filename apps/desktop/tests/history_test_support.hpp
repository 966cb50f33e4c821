#pragma once
// Shared fixtures of the history tests: a private temporary folder, raw SQL against a database
// file, and a store opened in that folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/history/store.hpp"
#include "test_files.hpp"

namespace kivo::desktop::test_support {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

inline SqliteConnection raw_open(const std::filesystem::path& file) {
  auto c = SqliteConnection::open(file, 1000);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

inline void exec(SqliteConnection& c, const char* sql) {
  auto r = c.exec_batch(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + sql);
}

inline std::int64_t query_int(SqliteConnection& c, const char* sql) {
  auto st = c.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error("no row");
  return st->column_int64(0);
}

// Every row of a query, each column as text ("NULL" for null), columns joined by "|".
inline std::vector<std::string> query_rows(SqliteConnection& c, const char* sql) {
  auto st = c.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  std::vector<std::string> rows;
  for (;;) {
    auto r = st->step();
    if (!r) throw std::runtime_error(r.error().message);
    if (!*r) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i > 0) line += "|";
      line += st->column_type(i) == SqliteColumnType::Null ? "NULL" : st->column_text(i);
    }
    rows.push_back(line);
  }
  return rows;
}

// Runs SQL on the store's own connection (the store must be open).
inline void store_exec(HistoryStore& store, const char* sql) {
  store.locked([&](SqliteConnection* c) {
    ASSERT_NE(c, nullptr);
    exec(*c, sql);
  });
}

inline std::vector<std::string> store_rows(HistoryStore& store, const char* sql) {
  return store.locked([&](SqliteConnection* c) { return query_rows(*c, sql); });
}

// A store opened in its own temporary folder, with no retention purge.
struct OpenStore {
  TempDir dir;
  HistoryStore store{prepare_history_store(dir.path(), 0)};
};

// Sets TZ for the life of the object and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace kivo::desktop::test_support
