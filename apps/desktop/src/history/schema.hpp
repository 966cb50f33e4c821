/*
 * Holds the SQL that builds the history database, as an ordered list of steps that open_history_db
 * walks. It skips the steps the file's user_version already covers and runs the others one by one,
 * with the batch and its version number in a single transaction. A step that fails is therefore
 * rolled back with its number, and the next open tries it again.
 */
#pragma once
// The schema's migration steps: step n brings a database from user_version n-1 to n.

#include <array>

namespace kivo::desktop::history_schema {

// AUTOINCREMENT keeps the ids of deleted rows from being reused, so a higher id means a later
// insert. UNIQUE(kind, text) lets the same text be stored once per kind.
inline constexpr const char* kStep1 =
    "CREATE TABLE history (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  source_text TEXT NOT NULL,\n"
    "  translated_text TEXT NOT NULL,\n"
    "  source_lang TEXT,\n"
    "  target_lang TEXT NOT NULL,\n"
    "  provider_id TEXT NOT NULL,\n"
    "  model TEXT NOT NULL,\n"
    "  style_id TEXT NOT NULL,\n"
    "  scene TEXT NOT NULL,\n"
    "  source_app TEXT,\n"
    "  input_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "  output_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "  estimated INTEGER NOT NULL DEFAULT 0,\n"
    "  cost_usd REAL\n"
    ");\n"
    "CREATE INDEX idx_history_created_at ON history(created_at DESC);\n"
    "CREATE TABLE favorites (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  text TEXT NOT NULL,\n"
    "  translation TEXT,\n"
    "  source_lang TEXT,\n"
    "  target_lang TEXT,\n"
    "  UNIQUE(kind, text)\n"
    ");\n"
    "CREATE INDEX idx_favorites_created_at ON favorites(created_at DESC);\n";

// The closing INSERT copies the existing history rows, so usage doesn't start empty on an older
// database. On a new file history is still empty and nothing is copied.
inline constexpr const char* kStep2 =
    "CREATE TABLE usage (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  provider_id TEXT NOT NULL,\n"
    "  model TEXT NOT NULL,\n"
    "  input_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "  output_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "  estimated INTEGER NOT NULL DEFAULT 0,\n"
    "  cost_usd REAL\n"
    ");\n"
    "CREATE INDEX idx_usage_created_at ON usage(created_at);\n"
    "INSERT INTO usage (created_at, provider_id, model, input_tokens, output_tokens, estimated, "
    "cost_usd)\n"
    "      SELECT created_at, provider_id, model, input_tokens, output_tokens, estimated, "
    "cost_usd\n"
    "      FROM history ORDER BY id;";

struct Step {
  const char* batch;
  const char* set_version;  // fixed text: the version is part of the program, not of input
};

// Position matters: index 0 leads to version 1. Add new steps at the end and raise
// kHistorySchemaVersion with them, or the next open refuses the file as too new.
inline constexpr std::array<Step, 2> kHistoryMigrations{{
    {kStep1, "PRAGMA user_version = 1"},
    {kStep2, "PRAGMA user_version = 2"},
}};

}  // namespace kivo::desktop::history_schema
