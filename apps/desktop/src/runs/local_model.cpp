// The search for a local model server after a network failure: the first local provider that
// lists a model.

#include "kivo/core/wire.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/settings/rules.hpp"

namespace kivo::desktop {

std::optional<core::ModelRef> find_local_model(const core::HttpClient& client,
                                               const Settings& settings,
                                               std::chrono::nanoseconds timeout) {
  for (const auto& row : core::builtin_providers()) {
    if (row.key_policy != core::KeyPolicy::Local) continue;
    auto base = base_url_for(settings, row);
    if (!base) continue;
    const std::string base_url = base->value_or(std::string(row.default_base_url));
    auto request = core::build_models_request(row, base_url, "");
    if (!request) continue;
    auto body = core::send_and_read_body(client, *request, timeout);
    if (!body) continue;
    auto models = core::parse_model_list(row.wire, *body);
    if (!models || models->empty()) continue;
    return core::ModelRef{std::string(row.id), models->front()};
  }
  return std::nullopt;
}

}  // namespace kivo::desktop
