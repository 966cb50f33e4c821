#pragma once
// The one error type of the history store. Its display text is what commands answer and what
// diagnostic lines print.

#include <cstdint>
#include <string>

#include "kivo/desktop/history/sqlite.hpp"

namespace kivo::desktop {

class HistoryError {
 public:
  enum class Kind { Sqlite, Io, SchemaTooNew };
  struct Io {
    std::string text;
  };
  struct SchemaTooNew {
    std::int64_t found = 0;
    std::int64_t supported = 0;
  };

  HistoryError(SqliteFailure f) : kind_(Kind::Sqlite), sqlite_(std::move(f)) {}
  HistoryError(Io io) : kind_(Kind::Io), io_(std::move(io)) {}
  HistoryError(SchemaTooNew s) : kind_(Kind::SchemaTooNew), too_new_(s) {}

  Kind kind() const noexcept { return kind_; }
  const SqliteFailure* sqlite() const noexcept {
    return kind_ == Kind::Sqlite ? &sqlite_ : nullptr;
  }
  const Io* io() const noexcept { return kind_ == Kind::Io ? &io_ : nullptr; }
  const SchemaTooNew* schema_too_new() const noexcept {
    return kind_ == Kind::SchemaTooNew ? &too_new_ : nullptr;
  }

  // "数据库错误：{}", "文件系统错误：{}" or the too-new-version text.
  std::string display() const;

 private:
  // Plain members rather than a variant: only the one named by kind_ is meaningful.
  Kind kind_;
  SqliteFailure sqlite_;
  Io io_;
  SchemaTooNew too_new_;
};

}  // namespace kivo::desktop
