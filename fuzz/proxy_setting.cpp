// The proxy setting as stored: the first line is the mode, the rest the address. No crash; a
// custom address is kept trimmed; nothing shown to the user or the log carries the password the
// HTTP client would send, neither the refusal, nor the display, nor the client's own complaint.

#include <curl/curl.h>

#include <memory>

#include "fuzz_check.hpp"
#include "kivo/core/limits.hpp"
#include "kivo/core/text.hpp"
#include "kivo/desktop/settings/validate.hpp"

namespace {

// The password in `url` as libcurl reads it (still percent-encoded), if any.
std::string client_password(const std::string& url) {
  struct Closer {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Closer> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return {};
  }
  char* password = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK || !password) {
    return {};
  }
  std::string out(password);
  curl_free(password);
  return out;
}

// The credentials "user:password@" of the address as libcurl reads it, when the password is
// one the mask can be told from (not only stars) and stands right after the first colon of the
// authority, where the masking looks for it; empty otherwise.
std::string credentials(std::string_view address) {
  const std::size_t authority = address.find("://");
  if (authority == std::string_view::npos || address.find('@') < authority) return {};
  const std::string password = client_password(std::string(address));
  if (password.find_first_not_of('*') == std::string::npos) return {};
  const std::size_t colon = address.find(':', authority + 3);
  if (colon == std::string_view::npos || address.substr(colon + 1, password.size()) != password ||
      address.substr(colon + 1 + password.size(), 1) != "@") {
    return {};
  }
  return std::string(address.substr(authority + 3, colon + 2 + password.size() - authority - 3));
}

bool reveals(std::string_view shown, const std::string& secret) {
  return !secret.empty() && shown.find(secret) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = kivo::core;
  const std::string_view input = kivo::fuzz::as_text(data, size);
  const std::size_t eol = input.find('\n');
  const std::string_view mode = input.substr(0, eol);
  const std::string_view address = eol == std::string_view::npos ? "" : input.substr(eol + 1);
  if (address.find('\0') != std::string_view::npos) return 0;  // no C string carries it
  const std::string secret = credentials(core::trim(address));

  const std::string masked = core::mask_proxy_credentials(core::trim(address));
  KIVO_FUZZ_CHECK(core::mask_proxy_credentials(masked) == masked);
  KIVO_FUZZ_CHECK(!reveals(masked, secret));

  const auto choice = core::parse_proxy_setting(mode, address);
  if (!choice.ok()) {
    KIVO_FUZZ_CHECK(!reveals(choice.error(), secret));
    return 0;
  }
  const std::string shown = core::proxy_choice_display(*choice);
  KIVO_FUZZ_CHECK(!reveals(shown, secret));
  if (choice->kind != core::ProxyChoice::Kind::Custom) return 0;
  KIVO_FUZZ_CHECK(choice->url == core::trim(address));
  if (auto problem = kivo::desktop::client_proxy_problem(choice->url)) {
    KIVO_FUZZ_CHECK(!reveals(*problem, secret));
  }
  return 0;
}
