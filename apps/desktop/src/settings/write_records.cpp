/*
 * Turns glossaries, statistics, bundles and the rows of command replies into JSON. Some functions
 * pass a record to its own JSON form through json::write, while others spell out the keys by hand.
 * The functions that take a Result return finished compact text or pass the error on. The rest
 * append to a writer that the caller owns and must finish.
 */
#include <cmath>

#include "kivo/desktop/settings/json_forms.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace kivo::desktop {
namespace {

// The error goes back before a writer exists, so a failed result yields no partial JSON, and an
// empty list yields []. write_one has to write exactly one value per item.
template <typename T, typename F>
Reply array_reply(const kivo::Result<std::vector<T>, std::string>& result, F write_one) {
  if (!result.ok()) return kivo::unexpected(result.error());
  json::Writer w(json::Layout::compact);
  w.begin_array();
  for (const auto& item : *result) write_one(w, item);
  w.end_array();
  return w.take();
}

void write_compare_pick_count(json::Writer& w, const ComparePickCount& row) {
  w.begin_object();
  w.key("providerId").string(row.provider_id);
  w.key("model").string(row.model);
  w.key("count").u64(row.count);
  w.end_object();
}

void write_provider_info(json::Writer& w, const ProviderInfo& info) {
  w.begin_object();
  w.key("id").string(info.id);
  w.key("label").string(info.label);
  w.key("defaultModel").string(info.default_model);
  w.key("suggestedModels").begin_array();
  for (const auto& m : info.suggested_models) w.string(m);
  w.end_array();
  w.key("keysUrl").string(info.keys_url);
  w.key("requiresKey").boolean(info.requires_key);
  w.key("requiresBaseUrl").boolean(info.requires_base_url);
  w.key("local").boolean(info.local);
  w.end_object();
}

}  // namespace

void write_glossary_entry(json::Writer& w, const GlossaryEntry& entry) { json::write(w, entry); }

void write_glossary(json::Writer& w, const Glossary& glossary) { json::write(w, glossary); }

// The list sits under a "lists" key here, whereas write_glossaries_response returns the bare
// array.
void write_glossaries_json(std::span<const Glossary> lists, json::Writer& w) {
  w.begin_object();
  w.key("lists").begin_array();
  for (const auto& g : lists) write_glossary(w, g);
  w.end_array();
  w.end_object();
}

void write_stats_json(const Stats& stats, json::Writer& w) { json::write(w, stats); }

void write_bundle_json(const Bundle& bundle, json::Writer& w) { json::write(w, bundle); }

Reply write_glossaries_response(const kivo::Result<std::vector<Glossary>, std::string>& result) {
  return array_reply(result, write_glossary);
}

Reply write_compare_picks_response(
    const kivo::Result<std::vector<ComparePickCount>, std::string>& result) {
  return array_reply(result, write_compare_pick_count);
}

Reply write_provider_catalog_response(
    const kivo::Result<std::vector<ProviderInfo>, std::string>& result) {
  return array_reply(result, write_provider_info);
}

// Writes a key with its value, so the caller must have an object open. Each change becomes a
// two-element array, as in [["id","url"]].
void write_endpoint_changes(json::Writer& w,
                            std::span<const std::pair<std::string, std::string>> changes) {
  w.key("endpointChanges").begin_array();
  for (const auto& [provider, url] : changes) {
    w.begin_array().string(provider).string(url).end_array();
  }
  w.end_array();
}

// JSON has no NaN or infinity, so such a cost becomes null, just like an absent one. A cost of
// zero is still written as a number. The caller must have an object open.
void write_cost_usd(json::Writer& w, std::optional<double> cost) {
  w.key("costUsd");
  if (cost && std::isfinite(*cost)) {
    w.f64(*cost);
  } else {
    w.null();
  }
}

}  // namespace kivo::desktop
