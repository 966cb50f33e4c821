// A failed reply as the transport hands it to the classifier. Input: a first line
// "<status> <retry-after value>", then the body. No crash; the user's text is well-formed UTF-8
// with a short excerpt; a server failure stays one; retry-after is a whole number or nothing.

#include <charconv>

#include "fuzz_check.hpp"
#include "kivo/core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = kivo::core;
  const std::string_view input = kivo::fuzz::as_text(data, size);
  const std::size_t eol = input.find('\n');
  const std::string_view head = input.substr(0, eol);
  const std::string_view body = eol == std::string_view::npos ? "" : input.substr(eol + 1);

  std::uint32_t number = 0;
  const auto [after, ec] = std::from_chars(head.data(), head.data() + head.size(), number);
  const auto status = static_cast<std::uint16_t>(number);
  const std::string_view header = head.substr(static_cast<std::size_t>(after - head.data()));
  const std::string_view value = header.starts_with(' ') ? header.substr(1) : header;
  (void)ec;

  const core::HeaderList headers{{"Content-Type", "application/json"}, {"Retry-After", std::string(value)}};
  const auto retry_after = core::retry_after_seconds(headers);
  KIVO_FUZZ_CHECK(retry_after == core::retry_after_value_seconds(value));
  if (retry_after) {
    KIVO_FUZZ_CHECK(retry_after->count() >= 0);
    KIVO_FUZZ_CHECK(value.find_first_of("0123456789") != std::string_view::npos);
  }

  const core::CoreError error = core::classify_http_error(status, body, retry_after);
  const std::string shown = error.display();
  KIVO_FUZZ_CHECK(!shown.empty());
  KIVO_FUZZ_CHECK(kivo::fuzz::valid_utf8(shown));
  if (status >= 500 && status <= 599) {
    KIVO_FUZZ_CHECK(error.kind() == core::CoreErrorKind::ProviderServerError);
    KIVO_FUZZ_CHECK(error.status() == status);
  }
  if (error.kind() == core::CoreErrorKind::RateLimited) {
    KIVO_FUZZ_CHECK(error.retry_after() == retry_after);
  }

  const std::string excerpt = core::error_excerpt(body);
  KIVO_FUZZ_CHECK(kivo::fuzz::valid_utf8(excerpt));
  // 200 characters plus the ellipsis, each at most four bytes.
  KIVO_FUZZ_CHECK(excerpt.size() <= 201 * 4);
  if (auto model = core::model_name_from_error_body(body)) {
    KIVO_FUZZ_CHECK(!model->empty());
    KIVO_FUZZ_CHECK(kivo::fuzz::valid_utf8(*model));
  }
  return 0;
}
