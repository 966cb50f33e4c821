// Provider, key and style commands.
#include "kivo/desktop/commands/provider_commands.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kivo/core/prompt.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/text.hpp"
#include "kivo/core/wire.hpp"
#include "kivo/desktop/settings/records.hpp"
#include "kivo/desktop/settings/rules.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace {

// Stores, removes and reports API keys, lists providers and styles, and fetches a provider's
// models. Replies are JSON text on success and a plain message on failure. Key status and the list
// of configured providers share one test, that a key is present and not blank, so a stored blank
// key reads as no key in both. Listing models brings the parts together: it joins the stored key
// with the base URL from the settings, sends the request and parses the body by the provider's
// wire format.
bool has_usable_key(const std::optional<std::string>& key) {
  return key && !core::trim(*key).empty();
}

Reply string_list(const std::vector<std::string>& items) {
  json::Writer w(json::Layout::compact);
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
  return w.take();
}

}  // namespace

Reply save_api_key(platform::SecretStore& secrets, std::string_view provider_id,
                   std::string_view api_key) {
  // Checked before the secret store is touched, so no key is saved under an id outside the
  // built-in table.
  if (core::find_builtin_provider(provider_id) == nullptr) {
    return kivo::unexpected("未知供应商：" + std::string(provider_id));
  }
  // A key of blanks is stored as an empty password, which every reader treats as no key.
  if (auto stored = platform::store_api_key(secrets, provider_id, core::trim(api_key)); !stored) {
    return kivo::unexpected(platform::platform_error_display(stored.error()));
  }
  return std::string("null");
}

Reply delete_api_key(platform::SecretStore& secrets, std::string_view provider_id) {
  if (auto removed = platform::remove_api_key(secrets, provider_id); !removed) {
    return kivo::unexpected(platform::platform_error_display(removed.error()));
  }
  return std::string("null");
}

// A store that cannot be read is an error, while a missing or blank key is a plain false. The key
// itself is not part of the reply.
Reply key_status(platform::SecretStore& secrets, std::string_view provider_id) {
  auto key = platform::read_api_key(secrets, provider_id);
  if (!key) return kivo::unexpected(platform::platform_error_display(key.error()));
  return std::string(has_usable_key(*key) ? "true" : "false");
}

Reply provider_catalog() {
  std::vector<ProviderInfo> rows;
  for (const auto& row : core::builtin_providers()) rows.push_back(provider_info(row));
  return write_provider_catalog_response(rows);
}

Reply configured_providers(platform::SecretStore& secrets) {
  std::vector<ProviderInfo> rows;
  for (const auto& row : core::builtin_providers()) {
    // A local provider counts as ready without a key, so the secret store is not asked about it.
    bool ready = row.key_policy == core::KeyPolicy::Local;
    if (!ready) {
      auto key = platform::read_api_key(secrets, row.id);
      // A failed read counts as not ready: it leaves out this one row instead of failing the whole
      // list.
      ready = key && has_usable_key(*key);
    }
    if (ready) rows.push_back(provider_info(row));
  }
  return write_provider_catalog_response(rows);
}

Reply style_catalog(SettingsState& settings) {
  // Filled under the settings lock in the block below, so that the JSON is written after the lock
  // is released.
  std::vector<core::StylePreset> styles;
  {
    auto s = settings.settings.lock();
    styles = core::all_styles(s->custom_styles);
  }
  json::Writer w(json::Layout::compact);
  w.begin_array();
  for (const auto& style : styles) {
    w.begin_object();
    w.key("id").string(style.id);
    w.key("label").string(style.label);
    w.key("custom").boolean(style.custom);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Reply list_models(SettingsState& settings, platform::SecretStore& secrets,
                  const core::HttpClient& client, std::string_view provider_id,
                  std::chrono::nanoseconds timeout) {
  const core::BuiltinProvider* provider = core::find_builtin_provider(provider_id);
  if (provider == nullptr) return kivo::unexpected(std::string("未知供应商"));
  auto key = platform::read_api_key(secrets, provider_id);
  if (!key) return kivo::unexpected(platform::platform_error_display(key.error()));
  // The lock lasts only for this statement; the copy lets the slow network request below run
  // without holding up other users of the settings.
  const Settings snapshot = clone_settings(*settings.settings.lock());
  auto base = base_url_for(snapshot, *provider);
  if (!base) return kivo::unexpected(base.error().display());
  // Two levels are checked: a failed lookup has returned above, and a successful one without a
  // value falls back to the provider's default address.
  const std::string base_url =
      base->has_value() ? **base : std::string(provider->default_base_url);
  // A missing key is passed as an empty string, so the request builder decides whether the
  // provider can do without one.
  auto request = core::build_models_request(*provider, base_url, key->value_or(std::string()));
  if (!request) return kivo::unexpected(request.error().display());
  auto body = core::send_and_read_body(client, *request, timeout);
  if (!body) return kivo::unexpected(body.error().display());
  auto models = core::parse_model_list(provider->wire, *body);
  if (!models) return kivo::unexpected(models.error().display());
  std::vector<std::string> ids = std::move(*models);
  std::sort(ids.begin(), ids.end());
  // unique drops only equal neighbours, so the sort has to come first: b, a, b sorts to a, b, b
  // and ends as a, b.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return string_list(ids);
}

}  // namespace kivo::desktop
