// The updater's HTTPS GET over libcurl's easy interface.

#include "https_get.hpp"

#include <curl/curl.h>

#include "kivo/desktop/config/identity.hpp"

namespace kivo::desktop::updater_detail {

namespace {

// Fetches one URL with libcurl and streams the body to a sink instead of collecting it. This state
// links https_get to on_body, the C callback that checks status and size for each piece before
// passing it on. When the callback stops the transfer it leaves the reason in failure, because
// libcurl itself reports only a write error. It points at the caller's request and sink, so it
// must not outlive the call.
struct Transfer {
  CURL* easy = nullptr;
  const HttpsGet* request = nullptr;
  const std::function<Result<void, std::string>(std::string_view)>* sink = nullptr;
  std::uint64_t received = 0;
  std::optional<std::string> failure;  // why the write callback stopped the transfer
};

std::string status_text(long status) { return "更新服务器回应 HTTP " + std::to_string(status); }

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // The body of a refusal or a redirect is not the file.
    t->failure = status_text(status);
    return CURL_WRITEFUNC_ERROR;
  }
  // Compares with the room left, since received + len might wrap. received never exceeds
  // max_bytes, so the subtraction cannot go below zero: with a limit of 100 and 90 received, 10
  // more bytes pass and 11 are refused before the sink sees them.
  if (len > t->request->max_bytes - t->received) {
    t->failure = t->request->too_large_text;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += len;
  auto accepted = (*t->sink)(std::string_view(data, len));
  if (!accepted) {
    t->failure = accepted.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Frees the handle on every way out of https_get, early error returns included.
struct EasyHandle {
  CURL* easy = curl_easy_init();
  ~EasyHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

}  // namespace

Result<void, std::string> https_get(
    const HttpsGet& request, const std::function<Result<void, std::string>(std::string_view)>& sink) {
  EasyHandle handle;
  if (handle.easy == nullptr) return unexpected(std::string("无法创建下载连接"));
  CURL* easy = handle.easy;
  Transfer t{easy, &request, &sink, 0, std::nullopt};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string user_agent(kUserAgent);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which matters in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob trusted{};
  if (!request.trusted_certificates.empty()) {
    // Only these certificates: the default bundle and folder are dropped.
    trusted.data = const_cast<char*>(request.trusted_certificates.data());
    trusted.len = request.trusted_certificates.size();
    // libcurl takes its own copy of the certificates, so the blob need not stay valid after the
    // call.
    trusted.flags = CURL_BLOB_COPY;
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trusted);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  }
  if (request.stall_timeout) {
    // The option counts whole seconds, so the time is rounded up: 1500 ms becomes 2. Zero would
    // switch the check off, hence the minimum of 1.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*request.stall_timeout).count();
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds > 0 ? seconds : 1));
  }
  // Refused at once when the server announces a larger body; checked again
  // as the bytes arrive for a body without a length.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(easy);
  // Checked before the curl code, which would otherwise hide the real reason behind a general
  // write error.
  if (t.failure) return unexpected(std::move(*t.failure));
  if (code == CURLE_FILESIZE_EXCEEDED) return unexpected(request.too_large_text);
  if (code != CURLE_OK) {
    // libcurl does not fill the buffer for every error; the generic text stands in when it is
    // empty.
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return unexpected("无法从更新服务器下载：" + detail);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Needed besides the check in on_body, which is not reached when a reply has no body, such as a
  // bare redirect.
  if (status != 200) return unexpected(status_text(status));
  return {};
}

}  // namespace kivo::desktop::updater_detail
