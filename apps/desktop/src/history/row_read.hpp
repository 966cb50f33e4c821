/*
 * Reads typed values out of the current row of a SQLite statement, checking the stored type first
 * and returning an error that names the column. The free functions do the checking, and Columns
 * strings them together for a whole row. The caller must have stepped the statement onto a row,
 * and must look at error() before using what Columns returned.
 */
#pragma once
// Strict column readers: a value of the wrong kind fails the whole read instead of being
// coerced, so a damaged row is reported rather than shown as something it is not.

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "kivo/desktop/history/history_error.hpp"
#include "kivo/desktop/history/sqlite.hpp"

namespace kivo::desktop::row_read {

inline const char* type_name(SqliteColumnType t) {
  switch (t) {
    case SqliteColumnType::Integer:
      return "Integer";
    case SqliteColumnType::Float:
      return "Real";
    case SqliteColumnType::Text:
      return "Text";
    case SqliteColumnType::Blob:
      return "Blob";
    // Null leaves the switch and shares the final return, which gives the function a result after
    // the switch as well.
    case SqliteColumnType::Null:
      break;
  }
  return "Null";
}

inline HistoryError wrong_type(const SqliteStatement& st, int col) {
  return HistoryError(SqliteFailure{
      SQLITE_MISMATCH, "Invalid column type " + std::string(type_name(st.column_type(col))) +
                           " at index: " + std::to_string(col) + ", name: " + st.column_name(col)});
}

inline Result<std::int64_t, HistoryError> i64(const SqliteStatement& st, int col) {
  // The type is tested before the value is fetched, because SQLite's column functions convert
  // silently: the text "abc" would read as 0.
  if (st.column_type(col) != SqliteColumnType::Integer) return unexpected(wrong_type(st, col));
  return st.column_int64(col);
}

inline Result<std::uint32_t, HistoryError> u32(const SqliteStatement& st, int col) {
  auto v = i64(st, col);
  if (!v) return unexpected(v.error());
  // Without this test the cast would wrap: -1 would become 4294967295 and 4294967296 would become
  // 0. The value 4294967295 itself still passes.
  if (*v < 0 || *v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return unexpected(HistoryError(SqliteFailure{
        SQLITE_RANGE,
        "Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col)}));
  }
  return static_cast<std::uint32_t>(*v);
}

inline Result<bool, HistoryError> boolean(const SqliteStatement& st, int col) {
  auto v = i64(st, col);
  if (!v) return unexpected(v.error());
  // Any integer other than 0 counts as true, so 2 does as well; NULL or text has already failed in
  // i64.
  return *v != 0;
}

inline Result<std::string, HistoryError> text(const SqliteStatement& st, int col) {
  if (st.column_type(col) != SqliteColumnType::Text) return unexpected(wrong_type(st, col));
  return st.column_text(col);
}

inline Result<std::optional<std::string>, HistoryError> opt_text(const SqliteStatement& st,
                                                                 int col) {
  // NULL has to be tested first, since the strict reader below would report it as a wrong type.
  if (st.column_type(col) == SqliteColumnType::Null) return std::optional<std::string>();
  auto v = text(st, col);
  if (!v) return unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

inline Result<double, HistoryError> f64(const SqliteStatement& st, int col) {
  const auto t = st.column_type(col);
  // Integers are let through as well, because SQLite may deliver a whole number as one;
  // column_double then turns 3 into 3.0. Text is refused even when it looks like a number.
  if (t != SqliteColumnType::Float && t != SqliteColumnType::Integer) {
    return unexpected(wrong_type(st, col));
  }
  return st.column_double(col);
}

inline Result<std::optional<double>, HistoryError> opt_f64(const SqliteStatement& st, int col) {
  if (st.column_type(col) == SqliteColumnType::Null) return std::optional<double>();
  auto v = f64(st, col);
  if (!v) return unexpected(v.error());
  return std::optional<double>(*v);
}

// Reads the columns of one row in turn; the first failing column is kept and later reads
// answer defaults, so a row converter reads straight through and checks once at the end.
class Columns {
 public:
  explicit Columns(const SqliteStatement& st) : st_(st) {}

  // The row_read:: prefix is needed in these members: inside the class the bare name would find
  // the member itself, not the free function.
  std::int64_t i64(int col) { return take(row_read::i64(st_, col)); }
  std::uint32_t u32(int col) { return take(row_read::u32(st_, col)); }
  bool boolean(int col) { return take(row_read::boolean(st_, col)); }
  std::string text(int col) { return take(row_read::text(st_, col)); }
  std::optional<std::string> opt_text(int col) { return take(row_read::opt_text(st_, col)); }
  double f64(int col) { return take(row_read::f64(st_, col)); }
  std::optional<double> opt_f64(int col) { return take(row_read::opt_f64(st_, col)); }

  const std::optional<HistoryError>& error() const { return error_; }

 private:
  template <typename T>
  T take(Result<T, HistoryError>&& r) {
    if (r) return std::move(*r);
    // If columns 3 and 7 both fail, error() describes column 3. T{} then stands in for the value,
    // such as 0 or an empty string, and can't be told from a real one without checking error().
    if (!error_) error_ = std::move(r).error();
    return T{};
  }
  // Only a reference is held, so the statement must outlive this object and stay on the same row
  // while it is being read.
  const SqliteStatement& st_;
  std::optional<HistoryError> error_;
};

}  // namespace kivo::desktop::row_read
