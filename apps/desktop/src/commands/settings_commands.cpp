// The command table's settings, key, provider and style entries.
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/commands/dispatcher.hpp"
#include "kivo/desktop/commands/provider_commands.hpp"
#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/records.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::desktop {
namespace {

// The store belongs to the desktop services and is returned by reference, so each handler here
// works on that one store and not on a copy.
platform::SecretStore& secrets(const CommandCall& call) { return call.app.desktop().secrets; }

Reply run_get_settings(const CommandCall& call) {
  // The guard from lock() is a temporary that lives to the end of the full expression, so the lock
  // covers both the clone and the writing of the reply.
  return write_settings_response(clone_settings(*call.state().settings.settings.lock()));
}

Reply run_save_settings(const CommandCall& call) {
  AppState& state = call.state();
  auto next = call.args().record<Settings>("settings", read_settings_from_ipc);
  // A record that cannot be read ends the command here, before apply_settings is reached, so the
  // settings in use stay as they were.
  if (!next) return kivo::unexpected(std::move(next).error());
  // The reply is written from what apply_settings returns, not from the record the page sent.
  return write_settings_response(apply_settings(call.follow_up, state.settings, std::move(*next)));
}

Reply run_save_api_key(const CommandCall& call) {
  const auto args = call.args();
  // Both arguments are read before the secret store is touched, so a call without apiKey changes
  // nothing. When both are missing, the error is the one for providerId.
  auto provider_id = args.required<std::string>("providerId");
  if (!provider_id) return kivo::unexpected(std::move(provider_id).error());
  auto api_key = args.required<std::string>("apiKey");
  if (!api_key) return kivo::unexpected(std::move(api_key).error());
  return save_api_key(secrets(call), *provider_id, *api_key);
}

// Turns a function that takes the store and a provider id into a table handler. Run is a template
// argument, so with_provider_id<key_status> is a plain function without captured state, and its
// address can stand in the constexpr table.
template <Reply (*Run)(platform::SecretStore&, std::string_view)>
Reply with_provider_id(const CommandCall& call) {
  auto provider_id = call.args().required<std::string>("providerId");
  if (!provider_id) return kivo::unexpected(std::move(provider_id).error());
  return Run(secrets(call), *provider_id);
}

Reply run_provider_catalog(const CommandCall&) { return provider_catalog(); }

Reply run_configured_providers(const CommandCall& call) {
  return configured_providers(secrets(call));
}

Reply run_style_catalog(const CommandCall& call) { return style_catalog(call.state().settings); }

Reply run_list_models(const CommandCall& call) {
  AppState& state = call.state();
  auto provider_id = call.args().required<std::string>("providerId");
  if (!provider_id) return kivo::unexpected(std::move(provider_id).error());
  // The client is held by something that can be empty, so it is tested before the dereference
  // below. The argument comes first: a call without providerId gets that error even when there is
  // no client.
  if (!state.http_client) return kivo::unexpected(std::string("HTTP client unavailable"));
  return list_models(state.settings, secrets(call), *state.http_client, *provider_id);
}

Reply run_app_version(const CommandCall&) {
  json::Writer w;
  // Going through the JSON writer makes the reply a quoted JSON string, not the bare version text.
  w.string(kAppVersion);
  return w.take();
}

// The readers of the settings run on the task pool: a save holds the settings lock while it
// writes settings.json to the disk, and the main thread must not wait for that.
constexpr CommandEntry kEntries[] = {
    {"get_settings", RunOn::Pool, run_get_settings, ""},
    {"save_settings", RunOn::Ordered, run_save_settings, "settings"},
    {"save_api_key", RunOn::Ordered, run_save_api_key, "providerId apiKey"},
    {"delete_api_key", RunOn::Ordered, with_provider_id<delete_api_key>, "providerId"},
    {"key_status", RunOn::Ordered, with_provider_id<key_status>, "providerId"},
    {"provider_catalog", RunOn::Main, run_provider_catalog, ""},
    {"configured_providers", RunOn::Ordered, run_configured_providers, ""},
    {"style_catalog", RunOn::Pool, run_style_catalog, ""},
    {"list_models", RunOn::Pool, run_list_models, "providerId"},
    {"app_version", RunOn::Main, run_app_version, ""},
};

}  // namespace

// The span refers to kEntries, which has static storage, so it stays valid for as long as the
// program runs.
std::span<const CommandEntry> settings_command_entries() { return kEntries; }

}  // namespace kivo::desktop
