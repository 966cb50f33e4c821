// Opening the history database: schema creation, migrations, refusal of newer schemas, recovery
// from damaged files and the retention purge, all on real files in temporary folders.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <random>

#include "history_test_support.hpp"
#include "kivo/desktop/history/store.hpp"

namespace kivo::desktop {
namespace {

using namespace kivo::desktop::test_support;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The single instant of these tests. It is the suffix of the names given to files moved aside and
// the point from which retention days are counted back.
constexpr std::int64_t kNow = 1'700'000'000;
// Passed to prepare_history_store in place of the real time, so that aside names and purge cutoffs
// can be written out as constants.
std::int64_t fixed_clock() { return kNow; }

// The schema as the first release wrote it (user_version 1), with no usage table.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE history (
  id INTEGER PRIMARY KEY AUTOINCREMENT, created_at INTEGER NOT NULL,
  source_text TEXT NOT NULL, translated_text TEXT NOT NULL, source_lang TEXT,
  target_lang TEXT NOT NULL, provider_id TEXT NOT NULL, model TEXT NOT NULL,
  style_id TEXT NOT NULL, scene TEXT NOT NULL, source_app TEXT,
  input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
  estimated INTEGER NOT NULL DEFAULT 0, cost_usd REAL);
CREATE INDEX idx_history_created_at ON history(created_at DESC);
CREATE TABLE favorites (
  id INTEGER PRIMARY KEY AUTOINCREMENT, created_at INTEGER NOT NULL, kind TEXT NOT NULL,
  text TEXT NOT NULL, translation TEXT, source_lang TEXT, target_lang TEXT, UNIQUE(kind, text));
CREATE INDEX idx_favorites_created_at ON favorites(created_at DESC);
PRAGMA user_version = 1;
)sql";

TEST(HistoryOpen, NewFolderGetsTheWholeSchemaSilently) {
  TempDir dir;
  // Neither level exists yet, so the start has to create the parent folder as well as the last
  // one.
  const auto folder = dir.path() / "nested" / "config";
  // Both streams are captured before the start because a normal first start must print nothing.
  // The 90 days of retention find no rows to purge and so add no message.
  CaptureStdout();
  CaptureStderr();
  PreparedHistory p = prepare_history_store(folder, 90, fixed_clock);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_TRUE(p.store.has_value());
  EXPECT_FALSE(p.history_error.has_value());
  EXPECT_TRUE(std::filesystem::exists(folder / "history.db"));

  SqliteConnection& c = *p.store;
  // An empty file begins at version 0, so reaching 2 means that both migration steps ran in this
  // one start.
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_rows(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // SQLite keeps this setting per connection and not in the file, so it has to be read on the
  // store's own connection. A second connection would show its own value.
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
  // The filter drops SQLite's own entries: the sequence table behind AUTOINCREMENT and the
  // automatic index behind UNIQUE(kind, text).
  EXPECT_EQ(query_rows(c,
                       "SELECT type || ':' || name FROM sqlite_master "
                       "WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{
                "table:favorites", "table:history", "index:idx_favorites_created_at",
                "index:idx_history_created_at", "index:idx_usage_created_at", "table:usage"}));
  // Column order matters to readers that select by position.
  EXPECT_EQ(query_rows(c, "SELECT group_concat(name, ',') FROM pragma_table_info('usage')"),
            std::vector<std::string>{
                "id,created_at,provider_id,model,input_tokens,output_tokens,estimated,cost_usd"});
}

// The history is the user's own text: on a first start the folder and the database files are
// the user's alone whatever the umask gives, and a folder of ours left open is narrowed.
TEST(HistoryOpen, FolderAndDatabaseFilesAreTheUsersAlone) {
  // One start. An empty existing mode means that the folder is absent and the start must create
  // it; otherwise the test creates it with that mode first.
  struct Case {
    const char* folder;
    std::optional<std::filesystem::perms> existing;  // the folder's mode before the start
    std::filesystem::perms want;
  };
  using P = std::filesystem::perms;
  // Mode 0755: others may list and enter the folder, but not write to it.
  const P open_mode = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  // The last two cases begin with the same 0755 and differ in folder name alone, yet one is
  // narrowed to 0700 and the other keeps its mode.
  const Case cases[] = {
      {"nested/app.kivo.desktop", std::nullopt, P::owner_all},
      {"app.kivo.desktop", open_mode, P::owner_all},
      {"other", open_mode, open_mode},  // not ours (the "." fallback, say): left as it is
  };
  // With this umask plain creation would give folders 0755 and files 0644, so the owner-only modes
  // expected below cannot come from the environment.
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    const auto folder = dir.path() / c.folder;
    if (c.existing) {
      std::filesystem::create_directories(folder);
      // Sets the mode explicitly, since the mode create_directories gives depends on the umask.
      std::filesystem::permissions(folder, *c.existing);
    }
    PreparedHistory p = prepare_history_store(folder, 0, fixed_clock);
    ASSERT_TRUE(p.store.has_value());
    // The mask leaves the nine permission bits and drops set-id and sticky bits, which could
    // otherwise upset the comparison.
    auto mode = [](const std::filesystem::path& f) {
      return std::filesystem::status(f).permissions() & P::all;
    };
    EXPECT_EQ(mode(folder), c.want);
    // For a folder that was absent, the parent "nested" was made by the same start and must be
    // just as private. In the other cases the parent is the test's own temporary folder, which
    // says nothing about the store.
    if (!c.existing) {
      EXPECT_EQ(mode(folder.parent_path()), P::owner_all);
    }
    // The log and its shared-memory index exist while a connection is open in WAL mode, so p must
    // still be alive here. The files are 0600 even in the folder whose own mode was left alone.
    for (const char* file : {"history.db", "history.db-wal", "history.db-shm"}) {
      ASSERT_TRUE(std::filesystem::exists(folder / file)) << file;
      EXPECT_EQ(mode(folder / file), P::owner_read | P::owner_write) << file;
    }
  }
  ::umask(old_umask);
}

TEST(HistoryOpen, VersionOneDatabaseGetsUsageBackFilledInIdOrder) {
  TempDir dir;
  const auto file = dir.path() / "history.db";
  {
    // The block closes this connection before the store opens the file, so the start finds a
    // finished version 1 database with no other user.
    SqliteConnection c = raw_open(file);
    exec(c, kVersion1Schema);
    // The times run 300, 100, 200 against ids 1, 2, 3. A back-fill ordered by time would number
    // the usage rows differently, which the comparison below would show. The second row carries
    // NULLs and an estimated count to check that these survive.
    exec(c,
         "INSERT INTO history (created_at, source_text, translated_text, source_lang, "
         "target_lang, provider_id, model, style_id, scene, source_app, input_tokens, "
         "output_tokens, estimated, cost_usd) VALUES "
         "(300, 'a', 'A', 'en', 'zh', 'openai', 'gpt-4o', 'standard', 'selection', 'Term', "
         "10, 20, 0, 0.5),"
         "(100, 'b', 'B', NULL, 'zh', 'anthropic', 'claude', 'standard', 'ocr', NULL, "
         "3, 4, 1, NULL),"
         "(200, 'c', 'C', 'ja', 'en', 'deepseek', 'chat', 'formal', 'compare', 'Web', "
         "5, 6, 0, 0.125);"
         "INSERT INTO favorites (created_at, kind, text) VALUES (1, 'word', 'hello');");
  }
  // Called on the spot, so that its connection is closed again before the migration begins. The
  // rows are kept as text for comparison afterwards.
  const auto history_before = [&] {
    SqliteConnection c = raw_open(file);
    return query_rows(c, "SELECT * FROM history ORDER BY id");
  }();

  // Retention 0 turns the purge off. These rows date from the first minutes of 1970, so with a
  // positive number of days they would be deleted right after the migration.
  PreparedHistory p = prepare_history_store(dir.path(), 0, fixed_clock);
  ASSERT_TRUE(p.store.has_value());
  SqliteConnection& c = *p.store;
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_rows(c, "SELECT * FROM history ORDER BY id"), history_before);
  // Usage ids follow history ids. The unknown cost stays NULL and does not become 0, which would
  // read as a known cost of nothing.
  EXPECT_EQ(query_rows(c, "SELECT * FROM usage ORDER BY id"),
            (std::vector<std::string>{"1|300|openai|gpt-4o|10|20|0|0.5",
                                      "2|100|anthropic|claude|3|4|1|NULL",
                                      "3|200|deepseek|chat|5|6|0|0.125"}));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM favorites"), 1);
}

// The first start brings the file to version 2 and closes it. The second start must see that
// version and go straight to opening, without repeating a step.
TEST(HistoryOpen, UpToDateDatabaseRunsNoMigration) {
  TempDir dir;
  { PreparedHistory first = prepare_history_store(dir.path(), 0, fixed_clock); }
  {
    // Were step 2 to run again, its back-fill would copy this history row into usage.
    SqliteConnection c = raw_open(dir.path() / "history.db");
    // Written past the store's own code, so no usage row accompanies it. That leaves a repeated
    // back-fill as the one thing in this test that could fill the usage table.
    exec(c,
         "INSERT INTO history (created_at, source_text, translated_text, target_lang, "
         "provider_id, model, style_id, scene) VALUES (1, 's', 't', 'zh', 'p', 'm', 'x', 'y')");
  }
  PreparedHistory again = prepare_history_store(dir.path(), 0, fixed_clock);
  ASSERT_TRUE(again.store.has_value());
  EXPECT_EQ(query_int(*again.store, "SELECT COUNT(*) FROM usage"), 0);
  EXPECT_EQ(query_int(*again.store, "PRAGMA user_version"), 2);
}

TEST(HistoryOpen, NewerSchemaIsRefusedAndLeftUntouched) {
  TempDir dir;
  const auto file = dir.path() / "history.db";
  {
    SqliteConnection c = raw_open(file);
    // The table has the known name but other columns, as a later schema might. Version 3 is one
    // above the supported version 2.
    exec(c,
         "CREATE TABLE history (id INTEGER PRIMARY KEY, note TEXT);"
         "INSERT INTO history (note) VALUES ('from the future');"
         "PRAGMA user_version = 3;");
  }
  CaptureStderr();
  // A retention of 30 days is passed on purpose: the refusal has to come before the purge, which
  // would otherwise work on a table of unknown shape.
  PreparedHistory p = prepare_history_store(dir.path(), 30, fixed_clock);
  const std::string err = GetCapturedStderr();
  const std::string text = "历史数据库版本 v3 高于本程序支持的 v2，请升级到最新版";
  EXPECT_FALSE(p.store.has_value());
  // The same text reaches two places: it is kept for later commands and printed to stderr behind a
  // prefix saying that translation still works.
  EXPECT_EQ(p.history_error, text);
  EXPECT_EQ(err, "kivo: 历史数据库不可用（翻译功能不受影响）：" + text + "\n");

  SqliteConnection c = raw_open(file);
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 3);
  // No usage or favourites table has appeared, so no migration step ran before the version was
  // refused.
  EXPECT_EQ(query_rows(c, "SELECT name FROM sqlite_master"), std::vector<std::string>{"history"});
  EXPECT_EQ(query_rows(c, "SELECT * FROM history"), std::vector<std::string>{"1|from the future"});
  // A newer schema is not damage. Moving the file aside would hide the user's rows from the newer
  // program that can read them.
  EXPECT_EQ(std::filesystem::exists(dir.path() / "history.db.corrupt-1700000000"), false);

  // Every command of the store answers the kept text.
  HistoryStore store(std::move(p));
  // The operation must not be called at all. If it were, ADD_FAILURE would mark the test, and the
  // returned 0 merely satisfies the result type.
  auto r = with_history_store(store, [](SqliteConnection&) -> Result<int, HistoryError> {
    ADD_FAILURE() << "the operation must not run without a database";
    return 0;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), text);
}

TEST(HistoryOpen, FailingMigrationStepIsRolledBack) {
  TempDir dir;
  {
    // Version 0, yet a table named like the first step's: step 1 fails half-way.
    SqliteConnection c = raw_open(dir.path() / "history.db");
    // Creating history succeeds, then creating favorites meets this table and fails, so the step
    // already has work to undo.
    exec(c, "CREATE TABLE favorites (x TEXT)");
  }
  CaptureStderr();
  PreparedHistory p = prepare_history_store(dir.path(), 0, fixed_clock);
  const std::string err = GetCapturedStderr();
  EXPECT_FALSE(p.store.has_value());
  // A failing SQL statement is reported as a database error with the engine's own text. It is not
  // taken for damage, so the file stays in place.
  EXPECT_EQ(p.history_error, "数据库错误：table favorites already exists");
  EXPECT_EQ(
      err,
      "kivo: 历史数据库不可用（翻译功能不受影响）：数据库错误：table favorites already exists\n");
  // Read through a fresh connection, so that the result is what the file holds and not what the
  // failed start saw.
  SqliteConnection c = raw_open(dir.path() / "history.db");
  // The version is rolled back together with the tables. Were it left at 1, the next start would
  // skip step 1 and never create what is missing.
  EXPECT_EQ(query_int(c, "PRAGMA user_version"), 0);
  EXPECT_EQ(query_rows(c, "SELECT name FROM sqlite_master"),
            std::vector<std::string>{"favorites"});  // the history table of step 1 is gone
}

TEST(HistoryOpen, FolderThatCannotBeCreatedIsAFileSystemError) {
  TempDir dir;
  // A regular file cannot have children, so creating "occupied/config" fails before any database
  // is opened.
  write_file(dir.path() / "occupied", "a file where the folder should be");
  CaptureStderr();
  PreparedHistory p = prepare_history_store(dir.path() / "occupied" / "config", 0, fixed_clock);
  const std::string err = GetCapturedStderr();
  EXPECT_FALSE(p.store.has_value());
  ASSERT_TRUE(p.history_error.has_value());
  // rfind with position 0 matches at the start alone, so this is a prefix test. The remainder is
  // the system's own wording and is not pinned.
  EXPECT_EQ(p.history_error->rfind("文件系统错误：", 0), 0u) << *p.history_error;
  EXPECT_EQ(err, "kivo: 历史数据库不可用（翻译功能不受影响）：" + *p.history_error + "\n");
}

TEST(HistoryOpen, FileThatCannotBeOpenedNamesItsPath) {
  TempDir dir;
  // SQLite cannot open a folder as a database, which is a different failure from opening a file
  // and finding it damaged.
  std::filesystem::create_directories(dir.path() / "history.db");  // a folder in its place
  CaptureStderr();
  PreparedHistory p = prepare_history_store(dir.path(), 0, fixed_clock);
  const std::string err = GetCapturedStderr();
  const std::string text =
      "数据库错误：unable to open database file: " + (dir.path() / "history.db").string();
  EXPECT_FALSE(p.store.has_value());
  EXPECT_EQ(p.history_error, text);
  EXPECT_EQ(err, "kivo: 历史数据库不可用（翻译功能不受影响）：" + text + "\n");
  // The folder has not been renamed: failure to open does not trigger the recovery that moves a
  // file aside and starts an empty database.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "history.db"));
}

TEST(HistoryOpen, RandomBytesAreMovedAsideWithTheirLog) {
  TempDir dir;
  // A fixed seed gives the same junk on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::string junk(8192, '\0');
  for (char& ch : junk) ch = static_cast<char>(gen() & 0xff);
  const std::string wal = "not a write-ahead log either";
  write_file(dir.path() / "history.db", junk);
  // A log with this name belongs to the file beside it. If it stayed behind, the new database
  // would find a foreign log under the name of its own.
  write_file(dir.path() / "history.db-wal", wal);

  CaptureStderr();
  PreparedHistory p = prepare_history_store(dir.path(), 90, fixed_clock);
  const std::string err = GetCapturedStderr();

  // The aside name is the full path plus ".corrupt-" and the clock's seconds. The log's suffix
  // goes after that, giving "history.db.corrupt-1700000000-wal", so SQLite would still pair the
  // two files by name.
  const std::string aside = (dir.path() / "history.db").string() + ".corrupt-1700000000";
  EXPECT_EQ(err, "kivo: 历史数据库已损坏，原文件留在 " + aside + "，已新建一个空库\n");
  ASSERT_TRUE(p.store.has_value());
  // Recovery counts as success: the user is told on stderr, but no error is kept and commands work
  // on the new database.
  EXPECT_FALSE(p.history_error.has_value());
  EXPECT_EQ(read_file(aside), junk);
  EXPECT_EQ(read_file(aside + "-wal"), wal);
  // The engine's own shared-memory index of that log, made while trying the file, follows it
  // aside rather than staying beside the new database.
  EXPECT_EQ(query_int(*p.store, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_int(*p.store, "SELECT COUNT(*) FROM history"), 0);
}

TEST(HistoryOpen, DamagedFileThatCannotBeMovedAsideLeavesTheStoreAbsent) {
  TempDir dir;
  // A run of "x" lacks the header that SQLite expects at the start of a file, so this is found
  // damaged and sent to recovery.
  const std::string junk(4096, 'x');
  write_file(dir.path() / "history.db", junk);
  // Something already occupies the aside name, so the rename fails.
  const auto aside = dir.path() / "history.db.corrupt-1700000000";
  // The entry inside matters too: a file cannot be renamed over a folder, and a folder with
  // content cannot be quietly replaced.
  std::filesystem::create_directories(aside / "occupied");
  CaptureStderr();
  PreparedHistory p = prepare_history_store(dir.path(), 0, fixed_clock);
  const std::string err = GetCapturedStderr();
  EXPECT_FALSE(p.store.has_value());
  ASSERT_TRUE(p.history_error.has_value());
  // The kept error is that of the failed move, not the damage that led to it.
  EXPECT_EQ(p.history_error->rfind("文件系统错误：", 0), 0u) << *p.history_error;
  EXPECT_EQ(err, "kivo: 历史数据库不可用（翻译功能不受影响）：" + *p.history_error + "\n");
  // With nowhere to put the old file, no new database may be written over it. Its bytes must be
  // exactly as before.
  EXPECT_EQ(read_file(dir.path() / "history.db"), junk);
}

TEST(HistoryOpen, DatabaseWithDamagedPagesIsMovedAside) {
  TempDir dir;
  const auto good = dir.path() / "good";
  std::filesystem::create_directories(good);
  {
    PreparedHistory p = prepare_history_store(good, 0, fixed_clock);
    ASSERT_TRUE(p.store.has_value());
    // Each source text is padded to 200 digits, so 2000 rows hold about 400,000 bytes. That
    // spreads the history table over many pages and puts the middle of the file well inside it.
    exec(*p.store,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
         "INSERT INTO history (created_at, source_text, translated_text, target_lang, "
         "provider_id, model, style_id, scene) "
         "SELECT i, printf('%0200d', i), 'x', 'zh', 'p', 'm', 's', 'selection' FROM n");
  }
  // Opened after the block above has closed the store. Closing the last connection folds the
  // write-ahead log into the main file, so history.db alone holds all the rows.
  SqliteConnection probe = raw_open(good / "history.db");
  const std::int64_t page_size = query_int(probe, "PRAGMA page_size");
  const std::int64_t pages = query_int(probe, "PRAGMA page_count");
  probe = raw_open(dir.path() / "unused.db");  // closes the probe of the good copy

  // A copy whose header is sound but one page in the middle of the history table is garbage.
  const auto damaged = dir.path() / "damaged";
  std::filesystem::create_directories(damaged);
  std::string bytes = read_file(good / "history.db");
  // Ties the offset arithmetic below to the file: unless the size is exactly pages times page
  // size, victim * page_size would not be the start of a page.
  ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), page_size * pages);
  // A zero-based page index. With 120 pages of 4096 bytes, for example, it is 60 and the damage
  // starts at byte 245,760, far from the header on the first page.
  const std::int64_t victim = pages / 2;
  // The first bytes of a table page hold its type and cell layout. 0xff is no valid page type, so
  // SQLite reports corruption on reaching the page.
  for (std::int64_t i = 0; i < 64; ++i)
    bytes[static_cast<std::size_t>(victim * page_size + i)] = '\xff';
  write_file(damaged / "history.db", bytes);

  {
    // Without a check, such a file opens and reads its version, then fails at the first scan.
    SqliteConnection c = raw_open(damaged / "history.db");
    EXPECT_EQ(query_int(c, "PRAGMA user_version"), 2);
    // The SUM forces a read of the table's own pages. COUNT(*) alone could be answered from the
    // smaller index on created_at and might never touch the damaged page.
    auto st = c.prepare("SELECT COUNT(*), SUM(length(source_text)) FROM history");
    ASSERT_TRUE(st.ok());
    auto row = st->run();
    ASSERT_FALSE(row.ok());
    EXPECT_EQ(row.error().primary_code(), 11);  // SQLITE_CORRUPT
  }

  CaptureStderr();
  PreparedHistory p = prepare_history_store(damaged, 0, fixed_clock);
  const std::string err = GetCapturedStderr();
  const std::string aside = (damaged / "history.db").string() + ".corrupt-1700000000";
  EXPECT_EQ(err, "kivo: 历史数据库已损坏，原文件留在 " + aside + "，已新建一个空库\n");
  ASSERT_TRUE(p.store.has_value());
  // The file moved aside is byte for byte the damaged copy, so neither the trial reads nor the
  // check altered it.
  EXPECT_EQ(read_file(aside), bytes);
  EXPECT_EQ(query_int(*p.store, "SELECT COUNT(*) FROM history"), 0);

  // The undamaged original still opens with all its rows.
  PreparedHistory ok = prepare_history_store(good, 0, fixed_clock);
  ASSERT_TRUE(ok.store.has_value());
  EXPECT_EQ(query_int(*ok.store, "SELECT COUNT(*) FROM history"), 2000);
}

TEST(HistoryOpen, RetentionPurgeKeepsTheCutoffRow) {
  // A retention setting in days, the ids that should survive it and the exact text expected on
  // stdout.
  struct Case {
    std::uint32_t days;
    std::vector<std::string> kept;
    std::string out;
  };
  // 30 days are 2,592,000 seconds, so the cutoff is 1,697,408,000. The seeded rows lie one second
  // before it, exactly on it and at the present instant.
  const std::int64_t cutoff = kNow - 30 * 86400;
  // 0 days means keep everything. At 30 days row 1 is one second too old, while row 2 on the
  // cutoff stays. At 1 day the cutoff moves to 1,699,913,600 and just the new row is left. At 31
  // days nothing is old enough, and then nothing is printed.
  const std::vector<Case> cases = {
      {0, {"1", "2", "3"}, ""},
      {30, {"2", "3"}, "kivo: 按保留策略清理了 1 条历史\n"},
      {1, {"3"}, "kivo: 按保留策略清理了 2 条历史\n"},
      {31, {"1", "2", "3"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    TempDir dir;
    {
      // Seeded through a start with retention 0, so this start purges nothing. The block closes
      // the store, and the purge under test happens on the next start.
      PreparedHistory p = prepare_history_store(dir.path(), 0, fixed_clock);
      const std::string rows =
          "INSERT INTO history (created_at, source_text, translated_text, target_lang, "
          "provider_id, model, style_id, scene) VALUES "
          "(" +
          std::to_string(cutoff - 1) +
          ", 'old', 't', 'zh', 'p', 'm', 's', 'x'),"
          "(" +
          std::to_string(cutoff) +
          ", 'edge', 't', 'zh', 'p', 'm', 's', 'x'),"
          "(" +
          std::to_string(kNow) +
          ", 'new', 't', 'zh', 'p', 'm', 's', 'x');"
          "INSERT INTO usage (created_at, provider_id, model) VALUES (1, 'p', 'm');"
          "INSERT INTO favorites (created_at, kind, text) VALUES (1, 'word', 'w');";
      exec(*p.store, rows.c_str());
    }
    CaptureStdout();
    CaptureStderr();
    PreparedHistory p = prepare_history_store(dir.path(), c.days, fixed_clock);
    // The purge notice is ordinary information and goes to stdout; stderr must stay empty.
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(p.store.has_value());
    EXPECT_EQ(query_rows(*p.store, "SELECT id FROM history ORDER BY id"), c.kept);
    // The usage and favourites rows have time 1, far older than any cutoff here, and still
    // survive: retention applies to the history table alone.
    EXPECT_EQ(query_int(*p.store, "SELECT COUNT(*) FROM usage"), 1);
    EXPECT_EQ(query_int(*p.store, "SELECT COUNT(*) FROM favorites"), 1);
  }
}

TEST(HistoryStoreFrame, AbsentStoreAnswersItsTextAndAFailedHolderPoisonsTheLock) {
  // Built without a prepared result, so there is neither a connection nor a kept error, and the
  // general text is answered.
  HistoryStore absent;
  auto r =
      with_history_store(absent, [](SqliteConnection&) -> Result<int, HistoryError> { return 1; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "历史数据库不可用");

  OpenStore open;
  auto fine = with_history_store(open.store,
                                 [](SqliteConnection&) -> Result<int, HistoryError> { return 7; });
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, 7);
  auto failed =
      with_history_store(open.store, [](SqliteConnection& c) -> Result<int, HistoryError> {
        // The engine's error is handed on as it is; its conversion to HistoryError adds the
        // "数据库错误：" prefix seen below.
        auto n = c.execute("SELECT * FROM no_such_table");
        if (!n) return unexpected(n.error());
        return 0;
      });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "数据库错误：no such table: no_such_table");

  // An error returned by an operation leaves the store usable, as this call still reaches its
  // callback. An exception leaving the callback is passed on to the caller and also marks the lock
  // as poisoned.
  EXPECT_THROW(open.store.locked([](SqliteConnection*) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // This style runs the test afresh in a new process up to the death statement, so the child goes
  // through the throw above and poisons its own lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The next user of a poisoned lock ends the process with code 101. The callback is empty, so the
  // exit can come from nothing but the lock.
  EXPECT_EXIT(open.store.locked([](SqliteConnection*) {}), ::testing::ExitedWithCode(101), "kivo: 存储锁不应中毒");
}

}  // namespace
}  // namespace kivo::desktop
