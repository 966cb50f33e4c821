// Chat and model-list requests for the four wire kinds.

#include <algorithm>
#include <cmath>

#include "kivo/core/text.hpp"
#include "kivo/core/wire.hpp"
#include "kivo/json/writer.hpp"

namespace kivo::core {
namespace {

using kivo::json::Writer;

// A CR or LF in a header value would end the header and let the rest of the
// text be read as further headers or a request of its own; a NUL cuts the
// text short in C APIs. Such a value must never reach the wire.
bool breaks_the_wire(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view strip_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// Checks shared by the chat and model-list requests, in their fixed order.
std::optional<CoreError> check_base_and_key(const BuiltinProvider& provider,
                                            std::string_view base_url, std::string_view api_key) {
  if (trim(base_url).empty()) {
    return provider.key_policy == KeyPolicy::Azure ? CoreError::missing_azure_endpoint()
                                                   : CoreError::missing_base_url();
  }
  if (provider.key_policy != KeyPolicy::Local && trim(api_key).empty()) {
    return CoreError::missing_api_key();
  }
  return std::nullopt;
}

// Control bytes that would corrupt the request: refused the way the HTTP
// client refuses an unusable URL or header.
std::optional<CoreError> check_wire_safe(std::string_view base_url, std::string_view api_key,
                                         std::optional<std::string_view> model) {
  if (breaks_the_wire(trim(api_key))) {
    return CoreError::network_unreachable("API Key 含有换行或空字符，无法作为请求头发送");
  }
  if (model && breaks_the_wire(*model)) {
    return CoreError::network_unreachable("模型名称含有换行或空字符，无法放入请求");
  }
  if (breaks_the_wire(base_url)) {
    return CoreError::network_unreachable("Base URL 含有换行或空字符，无法发送请求");
  }
  return std::nullopt;
}

HeaderList key_headers(const BuiltinProvider& provider, std::string_view api_key) {
  HeaderList headers;
  apply_auth_header(headers, provider.auth, api_key);
  if (provider.wire == WireKind::Anthropic) {
    headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
  }
  return headers;
}

void write_temperature(Writer& w, float temperature) {
  // The stored value is single precision; providers get it widened to double
  // (0.2f goes out as 0.20000000298023224). Not finite: null.
  w.key("temperature").f64(static_cast<double>(temperature));
}

// OpenAI-compatible and Azure share one body, the model included.
std::string openai_body(std::string_view model, const ChatRequest& request) {
  Writer w;
  w.begin_object();
  w.key("messages").begin_array();
  w.begin_object().key("content").string(request.system_prompt).key("role").string("system");
  w.end_object();
  w.begin_object().key("content").string(request.user_text).key("role").string("user");
  w.end_object();
  w.end_array();
  w.key("model").string(model);
  if (request.json_output) {
    w.key("response_format").begin_object().key("type").string("json_object").end_object();
  }
  w.key("stream").boolean(true);
  w.key("stream_options").begin_object().key("include_usage").boolean(true).end_object();
  write_temperature(w, request.temperature);
  w.end_object();
  return w.take();
}

std::string anthropic_body(std::string_view model, const ChatRequest& request) {
  // The messages API takes temperatures up to 1; NaN also becomes 1.
  const float temperature =
      std::isnan(request.temperature) ? 1.0f : std::min(request.temperature, 1.0f);
  Writer w;
  w.begin_object();
  w.key("max_tokens").u64(request.max_tokens);
  w.key("messages").begin_array();
  w.begin_object().key("content").string(request.user_text).key("role").string("user");
  w.end_object();
  w.end_array();
  w.key("model").string(model);
  w.key("stream").boolean(true);
  w.key("system").string(request.system_prompt);
  write_temperature(w, temperature);
  w.end_object();
  return w.take();
}

std::string gemini_body(const ChatRequest& request) {
  Writer w;
  w.begin_object();
  w.key("contents").begin_array().begin_object();
  w.key("parts").begin_array().begin_object().key("text").string(request.user_text);
  w.end_object().end_array();
  w.key("role").string("user");
  w.end_object().end_array();
  w.key("generationConfig").begin_object();
  if (request.json_output) w.key("responseMimeType").string("application/json");
  write_temperature(w, request.temperature);
  w.end_object();
  w.key("systemInstruction").begin_object();
  w.key("parts").begin_array().begin_object().key("text").string(request.system_prompt);
  w.end_object().end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace

std::string join_endpoint(std::string_view base_url, std::string_view path) {
  std::string url(strip_trailing_slashes(base_url));
  url += '/';
  url += path;
  return url;
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

void apply_auth_header(HeaderList& headers, AuthStyle auth, std::string_view api_key) {
  const std::string_view key = trim(api_key);
  if (key.empty()) return;
  headers.emplace_back(std::string(auth_header_name(auth)), auth_header_value(auth, key));
}

Result<HttpRequestSpec, CoreError> build_chat_request(const BuiltinProvider& provider,
                                                      std::string_view base_url,
                                                      std::string_view model,
                                                      std::string_view api_key,
                                                      const ChatRequest& request) {
  if (auto error = check_base_and_key(provider, base_url, api_key)) {
    return kivo::unexpected(std::move(*error));
  }
  const std::string_view trimmed_model = trim(model);
  if (trimmed_model.empty()) return kivo::unexpected(CoreError::model_unavailable("(未选择)"));
  if (auto error = check_wire_safe(base_url, api_key, model)) {
    return kivo::unexpected(std::move(*error));
  }

  HttpRequestSpec spec;
  spec.method = "POST";
  spec.headers.emplace_back("content-type", "application/json");
  for (auto& header : key_headers(provider, api_key)) spec.headers.push_back(std::move(header));

  const std::string_view base = strip_trailing_slashes(base_url);
  switch (provider.wire) {
    case WireKind::OpenAiCompatible:
      spec.url = join_endpoint(base, "chat/completions");
      spec.body = openai_body(model, request);
      break;
    case WireKind::Anthropic:
      spec.url = join_endpoint(base, "messages");
      spec.body = anthropic_body(model, request);
      break;
    case WireKind::Gemini:
      // The model is a path segment of its own: encoded, it cannot point the
      // request (and the key it carries) at another resource.
      spec.url = std::string(base) + "/models/" + encode_path_segment(model) +
                 ":streamGenerateContent?alt=sse";
      spec.body = gemini_body(request);
      break;
    case WireKind::AzureOpenAi:
      // A deployment named "." or ".." would stay a dot segment even
      // encoded, and URL normalisation would drop it from the path.
      if (trimmed_model == "." || trimmed_model == "..") {
        return kivo::unexpected(CoreError::model_unavailable(std::string(trimmed_model)));
      }
      spec.url = std::string(base) + "/openai/deployments/" + encode_path_segment(trimmed_model) +
                 "/chat/completions?api-version=" + std::string(kAzureApiVersion);
      spec.body = openai_body(model, request);
      break;
  }
  return spec;
}

Result<HttpRequestSpec, CoreError> build_models_request(const BuiltinProvider& provider,
                                                        std::string_view base_url,
                                                        std::string_view api_key) {
  if (auto error = check_base_and_key(provider, base_url, api_key)) {
    return kivo::unexpected(std::move(*error));
  }
  if (auto error = check_wire_safe(base_url, api_key, std::nullopt)) {
    return kivo::unexpected(std::move(*error));
  }
  HttpRequestSpec spec;
  spec.method = "GET";
  spec.headers = key_headers(provider, api_key);
  const std::string_view base = strip_trailing_slashes(base_url);
  if (provider.wire == WireKind::AzureOpenAi) {
    spec.url = std::string(base) + "/openai/models?api-version=" + std::string(kAzureApiVersion);
  } else {
    spec.url = join_endpoint(base, "models");
  }
  return spec;
}

}  // namespace kivo::core
