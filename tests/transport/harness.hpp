/*
 * Points one client at an in-process fake server, so a test scripts the provider's side and looks
 * at what the transport makes of it. A test queues replies on server_, may set on_piece_, then
 * calls stream, which picks the provider row, builds the call from request_ and returns the result
 * beside the pieces received. SetUp must have built client_ before either kind of call is made.
 */
#pragma once
// Shared set-up of the transport tests: a fake provider, a client, and calls
// with short limits.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kivo/core/providers.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/fake/provider.hpp"
#include "kivo/fake/sse.hpp"

namespace kivo::core::test {

using namespace std::chrono_literals;

inline const BuiltinProvider& provider(std::string_view id) {
  const BuiltinProvider* p = find_builtin_provider(id);
  if (!p) throw std::logic_error("no provider row");
  return *p;
}

// The base URL a row uses against the fake.
inline std::string fake_base(const fake::FakeProvider& server, const BuiltinProvider& row) {
  return server.url(row.wire == WireKind::Gemini ? "/v1beta" : "/v1");
}

inline fake::Wire fake_wire(WireKind wire) {
  switch (wire) {
    case WireKind::Anthropic: return fake::Wire::Anthropic;
    case WireKind::Gemini: return fake::Wire::Gemini;
    case WireKind::AzureOpenAi: return fake::Wire::Azure;
    case WireKind::OpenAiCompatible: break;
  }
  return fake::Wire::OpenAi;
}

// Only idle and error_body change; every other limit, such as max_body, keeps its default.
inline TransportLimits short_limits() {
  TransportLimits l;
  l.idle = 2s;
  l.error_body = 2s;
  return l;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = HttpClient::build(ProxyChoice::no_proxy());
    // A fatal failure here makes gtest skip the test body, so no test dereferences an empty
    // client_.
    ASSERT_TRUE(built.ok());
    client_ = *built;
    request_.system_prompt = "Translate into English.";
    request_.user_text = "你好";
    request_.temperature = 0.2f;
  }

  struct Streamed {
    Result<StreamOutcome, CoreError> result;
    std::vector<std::string> pieces;
  };

  // One streamed call to the fake as the given provider row.
  Streamed stream(std::string_view provider_id = "openai", CallOptions options = {}) {
    // An idle limit still at its default counts as limits not set, and the whole set is replaced.
    // A test that changes another limit must therefore start from short_limits() or change idle
    // too.
    if (options.limits.idle == TransportLimits{}.idle) options.limits = short_limits();
    const BuiltinProvider& row = provider(provider_id);
    CompletionCall call{row, "fake-model", "sk-test", request_, fake_base(server_, row)};
    std::vector<std::string> pieces;
    auto result = stream_chat_completion(*client_, call, options, [&](std::string_view p) {
      pieces.emplace_back(p);
      // Runs inside the transfer's own callback, after the piece is recorded: a cancel set here
      // still leaves its piece in the list.
      if (on_piece_) on_piece_(p);
    });
    return {std::move(result), std::move(pieces)};
  }

  HttpRequestSpec get_spec(const std::string& path) const {
    return HttpRequestSpec{"GET", server_.url(path), {{"authorization", "Bearer sk-test"}}, std::nullopt};
  }

  fake::FakeProvider server_;
  std::shared_ptr<HttpClient> client_;
  ChatRequest request_;
  std::function<void(std::string_view)> on_piece_;
};

inline fake::StreamScript script(std::vector<std::string> pieces) {
  fake::StreamScript s;
  s.pieces = std::move(pieces);
  return s;
}

}  // namespace kivo::core::test
