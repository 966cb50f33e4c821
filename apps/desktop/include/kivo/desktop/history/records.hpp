#pragma once
// The records the history store reads, writes and answers.

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::desktop {

// One row of `history` as read back.
struct HistoryRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string source_text;
  std::string translated_text;
  std::optional<std::string> source_lang;
  std::string target_lang;
  std::string provider_id;
  std::string model;
  std::string style_id;
  std::string scene;
  std::optional<std::string> source_app;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool estimated = false;
  std::optional<double> cost_usd;

  bool operator==(const HistoryRow&) const = default;
};

// What a finished translation or comparison column hands to record_history; the write time and
// the focused application are added at the write.
struct NewHistoryRecord {
  std::string source_text;
  std::string translated_text;
  std::optional<std::string> source_lang;
  std::string target_lang;
  std::string provider_id;
  std::string model;
  std::string style_id;
  std::string scene;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool estimated = false;
  std::optional<double> cost_usd;
};

// The filter of history_query; an absent or empty field applies no condition.
struct HistoryFilterDto {
  std::optional<std::string> query;
  std::optional<std::string> source_app;
  std::optional<std::string> model;
};

enum class FavoriteKind { Word, Sentence };

struct FavoriteRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  FavoriteKind kind = FavoriteKind::Sentence;
  std::string text;
  std::optional<std::string> translation;
  std::optional<std::string> source_lang;
  std::optional<std::string> target_lang;

  bool operator==(const FavoriteRow&) const = default;
};

struct NewFavorite {
  std::string text;
  std::optional<std::string> translation;
  std::optional<std::string> source_lang;
  std::optional<std::string> target_lang;
  std::int64_t created_at = 0;
  FavoriteKind kind = FavoriteKind::Sentence;
};

// One aggregate of usage rows: per local day or per provider.
struct UsageGroupRow {
  std::string key;
  std::uint32_t count = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  double cost_usd = 0.0;
  std::uint32_t unpriced = 0;

  bool operator==(const UsageGroupRow&) const = default;
};

struct UsageTotals {
  std::uint32_t count = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  double cost_usd = 0.0;
  std::uint32_t unpriced = 0;

  bool operator==(const UsageTotals&) const = default;
};

}  // namespace kivo::desktop
