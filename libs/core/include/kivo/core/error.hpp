#pragma once
// The one error type of the translation core, with the fixed Chinese text the
// user sees for each kind, and the rules that turn a failed provider reply into
// one of those kinds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::core {

// The order is fixed: callers map kinds to remedies by their ordinal.
enum class CoreErrorKind : std::uint8_t {
  MissingApiKey = 0,
  InvalidApiKey = 1,
  QuotaExceeded = 2,
  RateLimited = 3,
  Timeout = 4,
  ProviderServerError = 5,
  NetworkUnreachable = 6,
  RegionUnavailable = 7,
  ModelUnavailable = 8,
  ContextTooLong = 9,
  UnexpectedResponse = 10,
  Cancelled = 11,
  TargetAppChanged = 12,
  WriteBackFailed = 13,
  OutputTruncated = 14,
  MissingBaseUrl = 15,
  MissingAzureEndpoint = 16,
  NoModelConfigured = 17,
};

inline constexpr std::size_t kCoreErrorKindCount = 18;

// The kind's name as written in code ("RateLimited"), for diagnostics.
std::string_view core_error_kind_name(CoreErrorKind kind) noexcept;

class CoreError {
 public:
  static CoreError missing_api_key() { return CoreError(CoreErrorKind::MissingApiKey); }
  static CoreError invalid_api_key() { return CoreError(CoreErrorKind::InvalidApiKey); }
  static CoreError quota_exceeded() { return CoreError(CoreErrorKind::QuotaExceeded); }
  static CoreError rate_limited(std::optional<std::chrono::seconds> retry_after = std::nullopt) {
    CoreError e(CoreErrorKind::RateLimited);
    e.retry_after_ = retry_after;
    return e;
  }
  // Takes any duration; whole seconds convert implicitly.
  static CoreError timeout(std::chrono::nanoseconds limit) {
    CoreError e(CoreErrorKind::Timeout);
    e.limit_ = limit;
    return e;
  }
  static CoreError provider_server_error(std::uint16_t status) {
    CoreError e(CoreErrorKind::ProviderServerError);
    e.status_ = status;
    return e;
  }
  static CoreError network_unreachable(std::string text) {
    return CoreError(CoreErrorKind::NetworkUnreachable, std::move(text));
  }
  static CoreError region_unavailable() { return CoreError(CoreErrorKind::RegionUnavailable); }
  static CoreError model_unavailable(std::string model) {
    return CoreError(CoreErrorKind::ModelUnavailable, std::move(model));
  }
  static CoreError context_too_long() { return CoreError(CoreErrorKind::ContextTooLong); }
  static CoreError unexpected_response(std::string text) {
    return CoreError(CoreErrorKind::UnexpectedResponse, std::move(text));
  }
  static CoreError cancelled() { return CoreError(CoreErrorKind::Cancelled); }
  static CoreError target_app_changed() { return CoreError(CoreErrorKind::TargetAppChanged); }
  static CoreError write_back_failed(std::string text) {
    return CoreError(CoreErrorKind::WriteBackFailed, std::move(text));
  }
  static CoreError output_truncated() { return CoreError(CoreErrorKind::OutputTruncated); }
  static CoreError missing_base_url() { return CoreError(CoreErrorKind::MissingBaseUrl); }
  static CoreError missing_azure_endpoint() {
    return CoreError(CoreErrorKind::MissingAzureEndpoint);
  }
  static CoreError no_model_configured() { return CoreError(CoreErrorKind::NoModelConfigured); }

  CoreErrorKind kind() const noexcept { return kind_; }
  // Ordinal of the kind, 0..17.
  std::uint8_t ordinal() const noexcept { return static_cast<std::uint8_t>(kind_); }

  // ProviderServerError: the HTTP status; 0 for every other kind.
  std::uint16_t status() const noexcept { return status_; }
  // NetworkUnreachable, UnexpectedResponse, WriteBackFailed: the text;
  // ModelUnavailable: the model name; empty for every other kind.
  const std::string& text() const noexcept { return text_; }
  const std::string& model() const noexcept { return text_; }
  // RateLimited: the provider's requested delay, when it gave a usable one.
  std::optional<std::chrono::seconds> retry_after() const noexcept { return retry_after_; }
  // Timeout: the limit that elapsed (zero when the provider reported it).
  std::chrono::nanoseconds timeout_limit() const noexcept { return limit_; }

  // The text shown to the user; same as core_error_display(*this).
  std::string display() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  explicit CoreError(CoreErrorKind kind, std::string text = {})
      : kind_(kind), text_(std::move(text)) {}

  CoreErrorKind kind_;
  std::uint16_t status_ = 0;
  std::string text_;
  std::optional<std::chrono::seconds> retry_after_;
  std::chrono::nanoseconds limit_{0};
};

// The fixed Chinese text of the error, with its carried value filled in.
std::string core_error_display(const CoreError& error);

// Turns a reply whose status is not 2xx into one error kind. Never fails.
CoreError classify_http_error(std::uint16_t status, std::string_view body,
                              std::optional<std::chrono::seconds> retry_after);

// Reply headers as received, in order: (name, value). Names match without
// regard to ASCII case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The delay of the first `retry-after` header, when it is a whole number of
// seconds; none for a missing or malformed header (HTTP dates included).
std::optional<std::chrono::seconds> retry_after_seconds(const HeaderList& headers);
// The same rule applied to one header value.
std::optional<std::chrono::seconds> retry_after_value_seconds(std::string_view value);

// Short form of a reply body for error texts: trimmed, at most 200 characters
// plus "…", or "（空响应体）" when nothing is left.
std::string error_excerpt(std::string_view body);

// The model a provider's JSON error body names, if any.
std::optional<std::string> model_name_from_error_body(std::string_view body);
// The name, or "未知".
std::string model_name_or_unknown(const std::optional<std::string>& name);

}  // namespace kivo::core
