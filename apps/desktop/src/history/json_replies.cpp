/*
 * Turns rows and usage totals into JSON objects on a writer that the caller supplies. The public
 * functions open and close one object apiece, and send absent optional strings through one helper
 * that writes null, so the key is still present in the reply. The day, provider and totals objects
 * share one routine for their number fields, which keeps those names the same in all three.
 */
#include "kivo/desktop/history/json_replies.hpp"

#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {

namespace {

void optional_string(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

void usage_fields(json::Writer& w, const UsageTotals& t) {
  w.key("count").u64(t.count);
  w.key("inputTokens").u64(t.input_tokens);
  w.key("outputTokens").u64(t.output_tokens);
  w.key("costUsd").f64(t.cost_usd);
  w.key("unpriced").u64(t.unpriced);
}

// Leaves out the group key, which the callers write under their own name, day or providerId. The
// values are matched by position, so their order here has to follow UsageTotals.
UsageTotals totals_of(const UsageGroupRow& r) {
  return UsageTotals{r.count, r.input_tokens, r.output_tokens, r.cost_usd, r.unpriced};
}

}  // namespace

void write_history_row(json::Writer& w, const HistoryRow& row) {
  w.begin_object();
  w.key("id").i64(row.id);
  w.key("createdAt").i64(row.created_at);
  w.key("sourceText").string(row.source_text);
  w.key("translatedText").string(row.translated_text);
  // The key goes out alone because its value may be null; optional_string has to come directly
  // after it to complete the pair.
  w.key("sourceLang");
  optional_string(w, row.source_lang);
  w.key("targetLang").string(row.target_lang);
  w.key("providerId").string(row.provider_id);
  w.key("model").string(row.model);
  w.key("styleId").string(row.style_id);
  w.key("scene").string(row.scene);
  w.key("sourceApp");
  optional_string(w, row.source_app);
  w.key("inputTokens").u64(row.input_tokens);
  w.key("outputTokens").u64(row.output_tokens);
  w.key("estimated").boolean(row.estimated);
  write_cost_usd(w, row.cost_usd);
  w.end_object();
}

void write_favorite_row(json::Writer& w, const FavoriteRow& row) {
  w.begin_object();
  w.key("id").i64(row.id);
  w.key("createdAt").i64(row.created_at);
  // Any kind other than Word goes out as "sentence", so a further kind would too until it gets a
  // case here.
  w.key("kind").string(row.kind == FavoriteKind::Word ? "word" : "sentence");
  w.key("text").string(row.text);
  w.key("translation");
  optional_string(w, row.translation);
  w.key("sourceLang");
  optional_string(w, row.source_lang);
  w.key("targetLang");
  optional_string(w, row.target_lang);
  w.end_object();
}

void write_usage_day_row(json::Writer& w, const UsageGroupRow& row) {
  w.begin_object();
  w.key("day").string(row.key);
  usage_fields(w, totals_of(row));
  w.end_object();
}

void write_usage_provider_row(json::Writer& w, const UsageGroupRow& row) {
  w.begin_object();
  w.key("providerId").string(row.key);
  usage_fields(w, totals_of(row));
  w.end_object();
}

void write_usage_totals(json::Writer& w, const UsageTotals& totals) {
  w.begin_object();
  usage_fields(w, totals);
  w.end_object();
}

}  // namespace kivo::desktop
