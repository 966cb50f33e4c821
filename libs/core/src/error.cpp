/*
 * Turns failed HTTP replies into CoreError values and CoreError values into the Chinese texts
 * shown for them. classify_http_error looks for known phrases in the lower-cased body first and
 * falls back to the status code, so the order of its tests decides the kind when several match.
 * The body also supplies the details some kinds carry: a model name from its JSON or a short
 * excerpt. The retry delay is read separately from the headers and has to be passed in by the
 * caller. The only shared data are constant tables.
 */
#include "kivo/core/error.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

// Indexed by the numeric value of CoreErrorKind, so the order must match the enum. An entry left
// out would still compile: the later names would shift and the last one would be empty.
constexpr std::array<std::string_view, kCoreErrorKindCount> kKindNames = {
    "MissingApiKey",
    "InvalidApiKey",
    "QuotaExceeded",
    "RateLimited",
    "Timeout",
    "ProviderServerError",
    "NetworkUnreachable",
    "RegionUnavailable",
    "ModelUnavailable",
    "ContextTooLong",
    "UnexpectedResponse",
    "Cancelled",
    "TargetAppChanged",
    "WriteBackFailed",
    "OutputTruncated",
    "MissingBaseUrl",
    "MissingAzureEndpoint",
    "NoModelConfigured",
};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (std::string_view n : needles) {
    if (contains(haystack, n)) return true;
  }
  return false;
}

// This and the phrase tables below are searched in a lower-cased body, so a capital letter in an
// entry would keep it from ever matching. Entries match as substrings: "arrear" also finds
// "arrears".
constexpr std::array<std::string_view, 6> kQuotaPhrases = {
    "insufficient_quota",        "insufficient_balance",         "insufficient balance",
    "credit balance is too low", "exceeded_current_quota_error", "arrear",
};
constexpr std::array<std::string_view, 5> kKeyPhrases = {
    "invalid_api_key",      "incorrect api key", "api key not valid",
    "authentication_error", "invalid x-api-key",
};
// Too general to decide anything alone; they count only when the body also contains "region".
constexpr std::array<std::string_view, 3> kRegionQualifiers = {"not supported", "unsupported",
                                                               "restricted"};
constexpr std::array<std::string_view, 4> kContextPhrases = {
    "context length", "context_length_exceeded", "maximum context", "too many tokens"};
constexpr std::array<std::string_view, 5> kModelPhrases = {
    "model_not_found", "does not exist", "no such model", "unknown model", "model not found"};

std::string model_name_in(std::string_view body) {
  return model_name_or_unknown(model_name_from_error_body(body));
}

// The trimmed text between the first two occurrences of `quote`, if not blank.
std::optional<std::string> quoted_name(std::string_view message, char quote) {
  const auto open = message.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  // Starts one past the opening quote, since a search from `open` would find that same quote
  // again.
  const auto close = message.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = trim(message.substr(open + 1, close - open - 1));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

}  // namespace

std::string_view core_error_kind_name(CoreErrorKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  // A value beyond the table gives "?" instead of a read past its end.
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("?");
}

std::string CoreError::display() const { return core_error_display(*this); }

// Four kinds append the error's text and ProviderServerError its status; the rest are fixed
// sentences, so the delay of RateLimited and the duration of Timeout do not show up here.
std::string core_error_display(const CoreError& error) {
  switch (error.kind()) {
    case CoreErrorKind::MissingApiKey:
      return "尚未配置 API Key";
    case CoreErrorKind::InvalidApiKey:
      return "API Key 无效或已失效";
    case CoreErrorKind::QuotaExceeded:
      return "额度或余额不足";
    case CoreErrorKind::RateLimited:
      return "请求过于频繁";
    case CoreErrorKind::Timeout:
      return "请求超时";
    case CoreErrorKind::ProviderServerError:
      return "供应商服务异常（HTTP " + std::to_string(error.status()) + "）";
    case CoreErrorKind::NetworkUnreachable:
      return "网络不可达：" + error.text();
    case CoreErrorKind::RegionUnavailable:
      return "当前地区不可用";
    case CoreErrorKind::ModelUnavailable:
      return "模型不可用：" + error.text();
    case CoreErrorKind::ContextTooLong:
      return "请求超出模型上下文长度";
    case CoreErrorKind::UnexpectedResponse:
      return "响应格式不符合预期：" + error.text();
    case CoreErrorKind::Cancelled:
      return "请求已取消";
    case CoreErrorKind::TargetAppChanged:
      return "目标应用已切换，已放弃替换原文";
    case CoreErrorKind::WriteBackFailed:
      return "写回原文失败：" + error.text();
    case CoreErrorKind::OutputTruncated:
      return "译文不完整（输出被截断），已放弃替换原文";
    case CoreErrorKind::MissingBaseUrl:
      return "自定义端点还没填 Base URL";
    case CoreErrorKind::MissingAzureEndpoint:
      return "Azure OpenAI 还没填资源终结点";
    case CoreErrorKind::NoModelConfigured:
      return "没有可用的模型配置";
  }
  return {};
}

CoreError classify_http_error(std::uint16_t status, std::string_view body,
                              std::optional<std::chrono::seconds> retry_after) {
  // A server failure stays a server failure whatever its body claims.
  if (status >= 500 && status <= 599) return CoreError::provider_server_error(status);

  const std::string lower = to_lower(body);
  // Has to come before the 429 test: a 429 whose body says "insufficient_quota" means an empty
  // account, not a busy moment, and is reported as QuotaExceeded without the retry delay.
  if (contains_any(lower, kQuotaPhrases)) return CoreError::quota_exceeded();
  if (status == 429 || contains(lower, "resource_exhausted")) {
    return CoreError::rate_limited(retry_after);
  }
  // Catches key errors sent under other codes: a 400 with "API key not valid" becomes
  // InvalidApiKey, where the status alone would give UnexpectedResponse.
  if (contains_any(lower, kKeyPhrases)) return CoreError::invalid_api_key();
  if (contains(lower, "region") && contains_any(lower, kRegionQualifiers)) {
    return CoreError::region_unavailable();
  }
  if (contains_any(lower, kContextPhrases)) return CoreError::context_too_long();
  // The name is read from the body as received, not from its lower-cased copy.
  if (contains_any(lower, kModelPhrases)) return CoreError::model_unavailable(model_name_in(body));

  // Reached only when no phrase matched. A 418 with an empty body ends in the default case as
  // "HTTP 418：（空响应体）".
  switch (status) {
    case 400:
      return CoreError::unexpected_response(error_excerpt(body));
    case 401:
    case 403:
      return CoreError::invalid_api_key();
    case 402:
      return CoreError::quota_exceeded();
    case 404:
      return CoreError::model_unavailable(model_name_in(body));
    case 408:
      // Carries zero because no time limit is known at this point.
      return CoreError::timeout(std::chrono::seconds(0));
    case 451:
      return CoreError::region_unavailable();
    default:
      return CoreError::unexpected_response("HTTP " + std::to_string(status) + "：" +
                                            error_excerpt(body));
  }
}

// Accepts only a plain count of seconds: " +30 " gives 30, while "-5", "1.5", a blank value or an
// HTTP date gives none.
std::optional<std::chrono::seconds> retry_after_value_seconds(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  // Only spaces and tabs can be left at the ends here.
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  // std::from_chars does not accept a plus sign, so one is removed first. "+" alone is then empty
  // and "++5" fails the digit test, and both give none.
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t secs = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
  // A count above 18446744073709551615 does not fit 64 unsigned bits and gives none, unlike one
  // that only exceeds the signed range, which saturates below.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  // std::chrono::seconds holds a signed 64-bit count; larger delays saturate.
  using Rep = std::chrono::seconds::rep;
  if (secs > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max())) {
    return std::chrono::seconds(std::numeric_limits<Rep>::max());
  }
  return std::chrono::seconds(static_cast<Rep>(secs));
}

std::optional<std::chrono::seconds> retry_after_seconds(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    // The first header of that name decides; if its value cannot be read the result is none, and a
    // later one is not tried.
    if (ascii_iequals(name, "retry-after")) return retry_after_value_seconds(value);
  }
  return std::nullopt;
}

std::string error_excerpt(std::string_view body) {
  constexpr std::size_t kMaxChars = 200;
  const std::string_view trimmed = trim(body);
  if (trimmed.empty()) return "（空响应体）";
  // The limit counts characters, not bytes: 200 characters come back whole, 201 are cut to 200
  // plus the ellipsis.
  if (char_count(trimmed) <= kMaxChars) return utf8_lossy(trimmed);
  return truncate_chars(trimmed, kMaxChars) + "…";
}

std::optional<std::string> model_name_from_error_body(std::string_view body) {
  // With exceptions switched off, a body that is not JSON yields a discarded value, so an HTML
  // error page simply gives no name.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto err = doc.find("error");
  if (err == doc.end() || !err->is_object()) return std::nullopt;

  if (const auto model = err->find("model"); model != err->end() && model->is_string()) {
    const auto& name = model->get_ref<const std::string&>();
    // The trim only tests for a blank name; the name itself is returned as received. A blank one
    // falls through to the message.
    if (!trim(name).empty()) return name;
  }
  if (const auto message = err->find("message"); message != err->end() && message->is_string()) {
    const auto& text = message->get_ref<const std::string&>();
    // The order of the quote characters matters, not their place in the text: "use 'a' or `b`"
    // gives b, because backticks are tried first.
    for (char quote : {'`', '\'', '"'}) {
      if (auto name = quoted_name(text, quote)) return name;
    }
  }
  return std::nullopt;
}

std::string model_name_or_unknown(const std::optional<std::string>& name) {
  return name ? *name : std::string("未知");
}

}  // namespace kivo::core
