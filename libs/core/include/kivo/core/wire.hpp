#pragma once
// Requests in the four provider wire formats: the streamed chat request, the
// model-list request and the reading of its reply. Nothing here sends; the
// transport sends the prepared HttpRequestSpec.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/result.hpp"

namespace kivo::core {

// What one model call asks.
struct ChatRequest {
  std::string system_prompt;
  std::string user_text;
  float temperature = 0.0f;
  std::uint32_t max_tokens = 8192;  // sent on the Anthropic wire only
  bool json_output = false;         // ignored on the Anthropic wire

  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

// A prepared HTTP request; owns all its texts.
struct HttpRequestSpec {
  std::string method;  // "POST" for chat, "GET" for model lists
  std::string url;
  HeaderList headers;               // sent in order; names in lower case
  std::optional<std::string> body;  // compact JSON of a chat request

  friend bool operator==(const HttpRequestSpec&, const HttpRequestSpec&) = default;
};

// API version of the Azure OpenAI requests.
inline constexpr std::string_view kAzureApiVersion = "2024-10-21";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// The request of one streamed chat call. Fails when the base URL, the key
// (unless the provider is a local server) or the model is missing, and when
// the key, model or base URL holds a CR, LF or NUL byte that would break or
// split the request on the wire.
Result<HttpRequestSpec, CoreError> build_chat_request(const BuiltinProvider& provider,
                                                      std::string_view base_url,
                                                      std::string_view model,
                                                      std::string_view api_key,
                                                      const ChatRequest& request);

// The request that lists a provider's models (same checks, no model).
Result<HttpRequestSpec, CoreError> build_models_request(const BuiltinProvider& provider,
                                                        std::string_view base_url,
                                                        std::string_view api_key);

// The model ids of a model-list reply, sorted in byte order without repeats.
// A reply of an unexpected shape gives an empty list; one that is not JSON
// fails with UnexpectedResponse.
Result<std::vector<std::string>, CoreError> parse_model_list(WireKind wire, std::string_view body);

// Appends the header that carries the trimmed key; nothing for a blank key.
void apply_auth_header(HeaderList& headers, AuthStyle auth, std::string_view api_key);

// The base without its trailing slashes, one "/", then the path.
std::string join_endpoint(std::string_view base_url, std::string_view path);

// Percent-encodes a text as one URL path segment: everything except ASCII
// letters, digits and "-._~" becomes %XX, so the text can never add segments,
// a query or a fragment to the URL it is put in.
std::string encode_path_segment(std::string_view text);

}  // namespace kivo::core
