#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <system_error>

#include "kivo/desktop/history/store.hpp"
#include "kivo/desktop/settings/stored_files.hpp"

namespace kivo::desktop {

namespace {

bool is_damaged_file(const HistoryError& e) {
  const SqliteFailure* f = e.sqlite();
  if (f == nullptr) return false;
  return f->primary_code() == SQLITE_CORRUPT || f->primary_code() == SQLITE_NOTADB;
}

// Moves the damaged database out of the way (the -wal and -shm files follow it when they
// exist) and opens a fresh one at the original path.
Result<SqliteConnection, HistoryError> recover(const std::filesystem::path& path, std::int64_t now,
                                               std::string& aside_out) {
  std::string aside = path.string() + ".corrupt-" + std::to_string(now < 0 ? 0 : now);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) return unexpected(HistoryError(HistoryError::Io{ec.message()}));
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = path.string() + suffix;
    std::error_code exists_ec;
    if (std::filesystem::exists(companion, exists_ec)) {
      std::error_code ignored;
      std::filesystem::rename(companion, aside + suffix, ignored);
    }
  }
  aside_out = std::move(aside);
  return open_history_db(path);
}

void purge_old_history(SqliteConnection& conn, std::uint32_t retention_days, std::int64_t now) {
  if (retention_days == 0) return;
  const std::int64_t cutoff = now - static_cast<std::int64_t>(retention_days) * 86400;
  auto fail = [](const SqliteFailure& f) {
    std::cerr << "kivo: 清理旧历史失败（历史仍可用）：" << HistoryError(f).display() << std::endl;
  };
  auto st = conn.prepare("DELETE FROM history WHERE created_at < ?1");
  if (!st) return fail(st.error());
  if (auto r = st->bind(1, cutoff); !r) return fail(r.error());
  if (auto r = st->run(); !r) return fail(r.error());
  const std::int64_t n = conn.changes();
  if (n > 0) std::cout << "kivo: 按保留策略清理了 " << n << " 条历史" << std::endl;
}

}  // namespace

PreparedHistory prepare_history_store(const std::filesystem::path& config_dir,
                                      std::uint32_t retention_days,
                                      const std::function<std::int64_t()>& clock) {
  const std::filesystem::path path = config_dir / "history.db";
  // The first thing a start writes into the folder: it is made private here, before the
  // database lands in it. A failure shows up as the database's own.
  (void)make_config_folder_private(config_dir);
  auto opened = open_history_db(path);

  if (!opened && is_damaged_file(opened.error())) {
    std::string aside;
    auto reopened = recover(path, clock(), aside);
    if (reopened) {
      std::cerr << "kivo: 历史数据库已损坏，原文件留在 " << aside << "，已新建一个空库"
                << std::endl;
    }
    opened = std::move(reopened);
  }

  if (!opened) {
    std::string text = opened.error().display();
    std::cerr << "kivo: 历史数据库不可用（翻译功能不受影响）：" << text << std::endl;
    return PreparedHistory{std::nullopt, std::move(text)};
  }

  SqliteConnection conn = std::move(*opened);
  purge_old_history(conn, retention_days, clock());
  return PreparedHistory{std::move(conn), std::nullopt};
}

}  // namespace kivo::desktop
