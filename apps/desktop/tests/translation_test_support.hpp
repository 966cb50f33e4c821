#pragma once
// A whole application for translation runs: every provider pointed at one fake model provider
// on loopback, a real history.db in a temporary folder, keys in the simulated secret store,
// the simulated desktop and the recording shell. Local servers point at a closed port unless a
// test says otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history_test_support.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/testing/test_app.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

namespace kivo::desktop::run_testing {

using nlohmann::json;
using test_files::TempDir;

inline std::shared_ptr<core::HttpClient> loopback_client() {
  auto client = core::HttpClient::build(core::ProxyChoice::no_proxy());
  if (!client) throw std::runtime_error(client.error().display());
  return *client;
}

// Nothing listens here: a connection is refused at once.
inline constexpr const char* kClosedPort = "http://127.0.0.1:1/v1";

// Base URLs of every provider at the server (Gemini under /v1beta, Azure as its resource).
inline Settings settings_for(const fake::FakeProvider& server) {
  Settings s = default_settings();
  for (const auto& row : core::builtin_providers()) {
    s.provider_base_urls[std::string(row.id)] = server.url(row.id == "gemini" ? "/v1beta" : "/v1");
  }
  s.provider_base_urls["azure"] = server.url("");
  s.provider_base_urls["ollama"] = kClosedPort;
  s.provider_base_urls["lmstudio"] = kClosedPort;
  s.custom_base_url = server.url("/v1");
  return s;
}

inline fake::Reply stream(std::vector<std::string> pieces, fake::Wire wire = fake::Wire::OpenAi) {
  fake::StreamScript script;
  script.wire = wire;
  script.pieces = std::move(pieces);
  if (wire != fake::Wire::OpenAi && wire != fake::Wire::Azure) script.finish = fake::normal_finish(wire);
  return fake::stream_reply(script);
}

// settings_for the server, then the test's own changes.
inline Settings adjusted(const fake::FakeProvider& server, const std::function<void(Settings&)>& adjust) {
  Settings s = settings_for(server);
  if (adjust) adjust(s);
  return s;
}

struct RunFixture {
  explicit RunFixture(const std::function<void(Settings&)>& adjust = nullptr)
      : app(dir.path(), adjusted(server, adjust),
            testing::TestAppParts{loopback_client(), true, std::make_shared<ModelRuns>(limits())}) {
    set_key("openai", "sk-test");
  }

  static RunLimits limits() {
    RunLimits l;
    l.local_probe_timeout = std::chrono::milliseconds(300);
    return l;
  }

  void set_key(const std::string& provider, const std::string& key) {
    app.secrets.items[{"app.kivo.desktop", provider}] = key;
  }

  // Registers the job's request and runs it here, to its end.
  std::uint64_t run(TranslationJob job, std::optional<std::string> pid = std::nullopt) {
    auto ticket = app.state->requests.register_request(job.mode == TranslationMode::Compose ? "compose" : "panel");
    translation_task(TranslationTask{app.handle, std::move(job), std::move(pid), ticket.cancel, ticket.request_id},
                     limits());
    return ticket.request_id;
  }
  std::uint64_t run(const std::string& text) { return run(new_translation_job(text, TranslationMode::Selection)); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : app.shell->events_emitted()) out.push_back(e.event);
    return out;
  }
  std::vector<json> payloads(std::string_view event) const {
    std::vector<json> out;
    for (const auto& e : app.shell->events_named(event)) out.push_back(e.json());
    return out;
  }
  json last(std::string_view event) const {
    auto all = payloads(event);
    if (all.empty()) throw std::runtime_error("no " + std::string(event));
    return all.back();
  }
  std::vector<std::string> rows(const char* sql) { return test_support::store_rows(app.state->store, sql); }
  std::vector<fake::RecordedRequest> chat_requests() const {
    std::vector<fake::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.route != fake::Route::ModelList && r.route != fake::Route::AzureModelList) out.push_back(r);
    }
    return out;
  }

  TempDir dir;
  fake::FakeProvider server;
  testing::TestApp app;

};

}  // namespace kivo::desktop::run_testing
