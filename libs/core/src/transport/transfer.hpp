#pragma once
// One HTTP exchange driven through a curl multi handle: its own, or one it
// shares with the other calls of a stream batch. Internal to the transport.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "client_impl.hpp"
#include "kivo/core/transport.hpp"

namespace kivo::core {

using Clock = std::chrono::steady_clock;

// now + d without overflow for very long limits.
inline Clock::time_point deadline_after(std::chrono::nanoseconds d) {
  const auto now = Clock::now();
  if (d <= std::chrono::nanoseconds::zero()) return now;
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

struct HttpResponse::Transfer {
  const HttpClient::Impl* client = nullptr;  // must outlive the transfer
  CURLM* multi = nullptr;
  bool owns_multi = true;  // false inside a batch, whose multi outlives the transfer
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool attached = false;

  // The reply as it arrives.
  bool headers_done = false;
  std::uint16_t status = 0;
  HeaderList headers;
  std::deque<std::string> chunks;
  bool finished = false;  // the transfer is over (or was given up)
  CURLcode result = CURLE_OK;
  std::string failure;  // set when the transfer failed outside curl

  explicit Transfer(const HttpClient::Impl& owner);
  // A transfer in a multi the caller drives and keeps.
  Transfer(const HttpClient::Impl& owner, CURLM* shared);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Stops the transfer; its connection is closed, not reused.
  void abort();
  // The client's description of why the transfer failed.
  std::string failure_text() const;

  enum class Wake { Ready, Cancelled, TimedOut };

  // Drives the transfer until `ready()` holds, the flag is set or the
  // deadline passes. Each round looks at the flag first, then at the data,
  // then at the clock, and sleeps at most `poll` in between.
  template <typename Ready>
  Wake drive(Clock::time_point deadline, const std::atomic<bool>* cancel,
             std::chrono::nanoseconds poll, Ready ready) {
    while (true) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return Wake::Cancelled;
      if (ready()) return Wake::Ready;
      perform();
      if (ready()) return Wake::Ready;
      const auto now = Clock::now();
      if (now >= deadline) return Wake::TimedOut;
      auto wait = std::min<std::chrono::nanoseconds>(poll, deadline - now);
      const auto ms = std::max<long long>(
          1, std::chrono::ceil<std::chrono::milliseconds>(wait).count());
      if (!finished) curl_multi_poll(multi, nullptr, 0, static_cast<int>(ms), nullptr);
    }
  }

  // Puts the transfer into its multi (once), then runs the multi.
  void perform();
  // Puts the transfer into its multi, once; false (and finished) when that fails.
  bool attach();

  // Runs every transfer of `multi` and marks those that ended. A failure of
  // the multi itself is for the caller to put on its transfers.
  static CURLMcode pump(CURLM* multi);
};

// A transfer of `spec` ready to be driven: in a multi of its own taken from
// the client, or in `shared`. Fails on a header that would break the request.
Result<std::unique_ptr<HttpResponse::Transfer>, CoreError> prepare_transfer(
    const HttpClient& client, const HttpRequestSpec& spec, CURLM* shared);

// The error of a transfer that ended before its reply's headers.
CoreError no_reply_error(const HttpResponse::Transfer& t);

}  // namespace kivo::core
