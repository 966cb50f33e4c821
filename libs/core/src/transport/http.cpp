// Sending a prepared request, reading bodies and watching the cancel flag.

#include <curl/curl.h>

#include <thread>

#include "client_impl.hpp"
#include "kivo/core/text.hpp"
#include "transfer.hpp"

namespace kivo::core {

namespace {

using Transfer = HttpResponse::Transfer;

// Strips blanks and tabs from both ends, and from the back also the line ending that libcurl
// leaves on each header line.
std::string_view trim_http(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool ascii_starts_with_http(std::string_view line) {
  return line.size() >= 5 && line.substr(0, 5) == "HTTP/";
}

// libcurl calls this once per complete header line. Every path returns the full length, because
// any other count makes libcurl fail the transfer. Names keep their case and repeated headers stay
// separate entries in order of arrival.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (ascii_starts_with_http(line)) {
    // A new reply begins (an interim 1xx reply came before it): only the
    // headers of the final reply count.
    t->headers.clear();
    t->headers_done = false;
    return line.size();
  }
  // Trailers come through the same callback after a chunked body; they must not change headers a
  // caller may already be reading.
  if (t->headers_done) return line.size();  // trailers
  // The blank line ends a header block. Only a code of 200 or more completes the reply: after a
  // 103, headers_done stays false and the next status line clears what was collected.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->status = static_cast<std::uint16_t>(code);
      t->headers_done = true;
    }
    return line.size();
  }
  // A line that starts with a blank or tab continues the header before it, so "a" followed by " b"
  // becomes the single value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    std::string& value = t->headers.back().second;
    value += ' ';
    value += trim_http(line);
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(line.substr(0, colon)),
                            std::string(trim_http(line.substr(colon + 1))));
  }
  return line.size();
}

// Copies the bytes, since libcurl's buffer is valid only during the callback, and queues them for
// next_chunk, read_to_end or a stream's step. Nothing here limits the queue; the readers enforce
// the size limits.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (len > 0) t->chunks.emplace_back(data, len);
  return len;
}

// Header names are tokens; neither names nor values may hold CR, LF or NUL,
// which would end the header early and let the rest be read as new headers.
std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  if (name.empty()) return std::string("invalid HTTP header: empty name");
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Rejects control characters, the space, DEL and all non-ASCII bytes, as well as the colon
    // that would end the name early.
    if (u <= 0x20 || u >= 0x7F || c == ':') {
      return "invalid HTTP header name \"" + utf8_lossy(name) + "\"";
    }
  }
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      // Names the header but leaves out its value, which may be a key. The name has passed the
      // check above, so it is plain ASCII.
      return "invalid HTTP header value for \"" + std::string(name) + "\"";
    }
  }
  return std::nullopt;
}

// Whole multiples of 1 MiB are shown in that unit: 8388608 gives "8 MiB", while 1500000 is not a
// multiple and is given in bytes.
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " 字节";
}

}  // namespace

// For a transfer that finished before a final header block came. A clean finish has no failure
// text of its own, so it gets a fixed message.
CoreError no_reply_error(const Transfer& t) {
  if (t.result == CURLE_OK && t.failure.empty()) {
    return CoreError::network_unreachable("the server closed the connection without a reply");
  }
  return CoreError::network_unreachable(t.failure_text());
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
// The moves and the destructor are defaulted here because Transfer is a complete type in this
// file, which unique_ptr needs to delete it. A moved-from response holds no transfer, so its other
// methods must not be called.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return t_->status; }
const HeaderList& HttpResponse::headers() const { return t_->headers; }
void HttpResponse::abort() { t_->abort(); }

void HttpResponse::settle() {
  Transfer& t = *t_;
  // The deadline is already due and no cancel flag is passed. The result is ignored, so the
  // transfer may still be unfinished afterwards.
  t.drive(Clock::now(), nullptr, std::chrono::nanoseconds::zero(), [&] { return t.finished; });
}

// Gives a chunk, an empty optional at a clean end of the body, or an error. The deadline is set
// anew on each call, so limit bounds the wait for one chunk and not the whole body. Cancelling or
// timing out aborts the transfer.
Result<std::optional<std::string>, CoreError> HttpResponse::next_chunk(
    std::chrono::nanoseconds limit, const std::atomic<bool>* cancel,
    std::chrono::nanoseconds cancel_poll) {
  Transfer& t = *t_;
  const auto wake = t.drive(deadline_after(limit), cancel, cancel_poll,
                            [&] { return !t.chunks.empty() || t.finished; });
  switch (wake) {
    case Transfer::Wake::Cancelled:
      t.abort();
      return unexpected(CoreError::cancelled());
    case Transfer::Wake::TimedOut:
      t.abort();
      return unexpected(CoreError::timeout(limit));
    case Transfer::Wake::Ready:
      break;
  }
  // Queued data goes out before the end is looked at, so chunks that came before a broken
  // connection are still delivered and the error follows on a later call.
  if (!t.chunks.empty()) {
    std::string chunk = std::move(t.chunks.front());
    t.chunks.pop_front();
    return std::optional<std::string>(std::move(chunk));
  }
  if (t.result == CURLE_OK && t.failure.empty()) return std::optional<std::string>();
  return unexpected(CoreError::network_unreachable(t.failure_text()));
}

// Collects the rest of the body under one deadline for all of it, unlike next_chunk. On a timeout
// or a broken transfer the bytes read so far are dropped and only the error is returned.
Result<HttpResponse::Body, CoreError> HttpResponse::read_to_end(std::chrono::nanoseconds limit,
                                                                std::size_t max_bytes) {
  Transfer& t = *t_;
  const auto deadline = deadline_after(limit);
  Body body;
  while (true) {
    const auto wake = t.drive(deadline, nullptr, std::chrono::milliseconds(100),
                              [&] { return !t.chunks.empty() || t.finished; });
    if (wake == Transfer::Wake::TimedOut) {
      t.abort();
      return unexpected(CoreError::timeout(limit));
    }
    while (!t.chunks.empty()) {
      body.bytes += t.chunks.front();
      t.chunks.pop_front();
      // With max_bytes 10, two chunks of 6 make 12 bytes, which are cut to 10 and flagged as
      // overflow. A body of exactly max_bytes is flagged too, as the test runs before the end is
      // known.
      if (body.bytes.size() >= max_bytes) {
        body.bytes.resize(max_bytes);
        body.overflow = true;
        t.abort();
        return body;
      }
    }
    if (t.finished) {
      if (t.result == CURLE_OK && t.failure.empty()) return body;
      return unexpected(CoreError::network_unreachable(t.failure_text()));
    }
  }
}

// Sets up a transfer without driving it. Given a shared multi the transfer uses that one, as
// StreamBatch does for its calls; with null the Transfer is built from the client alone.
Result<std::unique_ptr<Transfer>, CoreError> prepare_transfer(const HttpClient& client,
                                                              const HttpRequestSpec& spec,
                                                              CURLM* shared) {
  auto t = shared ? std::make_unique<Transfer>(client.impl(), shared)
                  : std::make_unique<Transfer>(client.impl());
  if (!t->multi || !t->easy) return unexpected(CoreError::network_unreachable("curl init failed"));
  CURL* easy = t->easy;

  for (const auto& [name, value] : spec.headers) {
    if (auto problem = header_problem(name, value)) {
      return unexpected(CoreError::network_unreachable(*problem));
    }
    // "name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure curl_slist_append returns null and leaves the old list intact, so the result is
    // checked before it replaces the list that t holds.
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (!next) return unexpected(CoreError::network_unreachable("out of memory"));
    t->header_list = next;
  }
  // No "Expect: 100-continue" round trip before the body.
  t->header_list = curl_slist_append(t->header_list, "Expect:");

  client.impl().configure(easy);
  curl_easy_setopt(easy, CURLOPT_URL, spec.url.c_str());
  // libcurl keeps a pointer to this list instead of copying it, so the list has to live as long as
  // the transfer; the same goes for the error buffer below.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects would carry the API key to another host, or over plain HTTP.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Only web URLs: a base URL must not reach local files or other schemes.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Otherwise a proxy's reply to CONNECT would also reach on_header and mix with the server's own
  // headers.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  // The Transfer sits on the heap, so this address stays valid when the unique_ptr moves to the
  // caller and into an HttpResponse.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  if (spec.method == "POST") {
    const std::string& body = spec.body ? *spec.body : std::string();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size must be set before COPYPOSTFIELDS, which uses it to know how much to copy; without
    // it the body would end at its first NUL byte. The copy lets spec go away before the transfer
    // runs.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    // Any method other than "POST" is sent as GET, and spec.body is then ignored.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  return t;
}

// Returns as soon as the final headers are in, whatever the status; the body is left for the
// response's read methods. The timeout therefore covers connecting, sending and waiting for
// headers only. A null cancel flag means the call cannot be cancelled.
Result<HttpResponse, CoreError> send_http_request(const HttpClient& client,
                                                  const HttpRequestSpec& spec,
                                                  std::chrono::nanoseconds timeout,
                                                  const CancelFlag& cancel,
                                                  const TransportLimits& limits) {
  auto prepared = prepare_transfer(client, spec, nullptr);
  if (!prepared) return unexpected(std::move(prepared).error());
  std::unique_ptr<Transfer> t = std::move(*prepared);
  Transfer& tr = *t;
  const auto wake = tr.drive(deadline_after(timeout), cancel.get(), limits.cancel_poll,
                             [&] { return tr.headers_done || tr.finished; });
  switch (wake) {
    case Transfer::Wake::Cancelled:
      return unexpected(CoreError::cancelled());
    case Transfer::Wake::TimedOut:
      return unexpected(CoreError::timeout(timeout));
    case Transfer::Wake::Ready:
      break;
  }
  // Ready can also mean that the transfer finished without a reply.
  if (!tr.headers_done) return unexpected(no_reply_error(tr));
  return HttpResponse(std::move(t));
}

// Best effort: a body that times out or breaks off gives an empty string, so the status alone has
// to explain the error. An overlong body is used as cut, and utf8_lossy deals with a character
// split by the cut.
std::string read_error_body(HttpResponse& response, const TransportLimits& limits) {
  auto body = response.read_to_end(limits.error_body, limits.max_error_body);
  if (!body) return {};
  return utf8_lossy(body->bytes);
}

// Returns only once the flag is set. Relaxed loads suffice here because nothing but the flag's own
// value is read.
void wait_for_cancel(const std::atomic<bool>& flag, std::chrono::nanoseconds poll) {
  while (!flag.load(std::memory_order_relaxed)) std::this_thread::sleep_for(poll);
}

bool wait_for_cancel(const std::atomic<bool>& flag, std::chrono::steady_clock::time_point until,
                     std::chrono::nanoseconds poll) {
  // The flag is looked at before the clock, so a flag that is already set gives true even when
  // until has passed.
  while (!flag.load(std::memory_order_relaxed)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // The last sleep is shortened to the time left: with a poll of 100 ms and 30 ms to go it
    // sleeps 30 ms.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(poll, until - now));
  }
  return true;
}

// The timeout applies once to getting the headers and again to reading the body, so a call with 30
// s can take close to 60 s. No cancel flag is passed.
Result<std::string, CoreError> send_and_read_body(const HttpClient& client,
                                                  const HttpRequestSpec& spec,
                                                  std::chrono::nanoseconds timeout,
                                                  const TransportLimits& limits) {
  auto response = send_http_request(client, spec, timeout, nullptr, limits);
  if (!response) return unexpected(std::move(response).error());
  if (!response->success()) {
    const std::string body = read_error_body(*response, limits);
    return unexpected(classify_http_error(response->status(), body, std::nullopt));
  }
  auto body = response->read_to_end(timeout, limits.max_body);
  if (!body) return unexpected(std::move(body).error());
  // An overlong body is refused whole, because a caller could not tell a cut reply from a complete
  // one.
  if (body->overflow) {
    return unexpected(CoreError::unexpected_response(
        "响应体超过 " + size_text(limits.max_body) + "，已停止读取"));
  }
  return utf8_lossy(body->bytes);
}

}  // namespace kivo::core
