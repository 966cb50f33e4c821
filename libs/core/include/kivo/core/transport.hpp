#pragma once
// The HTTP transport of the translation core: one shared client, the streamed
// chat call and the plain send-and-read used by model lists.
//
// Every call is blocking and runs on the caller's worker thread, driving a
// curl multi handle of its own (a stream batch drives several in one). It wakes at least every 100 ms and then looks
// at the cancel flag first, then at the data, then at its deadline, so a set
// flag wins over data that arrives at the same moment and data that is ready
// when a deadline passes still counts. A call that loses aborts its transfer,
// which closes the connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/limits.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/stream.hpp"
#include "kivo/core/wire.hpp"
#include "kivo/identity.hpp"
#include "kivo/result.hpp"

namespace kivo::core {

// The user agent of every request.
using kivo::kUserAgent;

// The fixed limits of the transport. Production code keeps the defaults;
// tests shorten them.
struct TransportLimits {
  // Longest wait for the next body chunk of a stream.
  std::chrono::nanoseconds idle{std::chrono::seconds(30)};
  // Longest read of the body of a non-2xx reply, from the start of the read.
  std::chrono::nanoseconds error_body{std::chrono::seconds(10)};
  // Longest sleep between two looks at the cancel flag.
  std::chrono::nanoseconds cancel_poll{std::chrono::milliseconds(100)};
  // Bytes kept of an error body; the rest is not read.
  std::size_t max_error_body = std::size_t{64} << 10;
  // Largest whole body send_and_read_body accepts (a model list).
  std::size_t max_body = std::size_t{8} << 20;
  // Streamed text beyond this many bytes stops the stream as truncated.
  std::size_t max_stream_text = std::size_t{4} << 20;
};

// The caller's cancel flag: set by the caller (or the request registry),
// only read here.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The one HTTP client of the program: built at start-up with the user agent
// and the proxy choice, shared by every call, safe for concurrent use.
// Connections, DNS answers and TLS sessions are reused between calls. It must
// outlive every call and every HttpResponse made with it.
class HttpClient {
 public:
  // Fails with NetworkUnreachable when the client cannot be built; a custom
  // proxy address the client cannot use gives "代理地址不可用：{}" with the
  // client's reason.
  static Result<std::shared_ptr<HttpClient>, CoreError> build(
      const ProxyChoice& proxy, std::string user_agent = std::string(kUserAgent));

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& user_agent() const;
  const ProxyChoice& proxy() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A reply whose status line and headers have arrived; its body is still
// unread. Dropping it abandons the transfer and closes its connection unless
// the body was read to its end.
class HttpResponse {
 public:
  struct Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  std::uint16_t status() const;
  // Headers of the final reply, in order, names as received.
  const HeaderList& headers() const;
  bool success() const { return status() >= 200 && status() <= 299; }

  // Waits at most `limit` for the next piece of the body: the bytes of one
  // receive, or none once the body has ended. Cancelled when `cancel` is set
  // (looked at first), Timeout carrying `limit`, NetworkUnreachable when the
  // body breaks off.
  Result<std::optional<std::string>, CoreError> next_chunk(
      std::chrono::nanoseconds limit, const std::atomic<bool>* cancel = nullptr,
      std::chrono::nanoseconds cancel_poll = std::chrono::milliseconds(100));

  // Reads the rest of the body within `limit` (counted from now). Stops with
  // `overflow` set once `max_bytes` are held, leaving the rest unread.
  struct Body {
    std::string bytes;
    bool overflow = false;
  };
  Result<Body, CoreError> read_to_end(std::chrono::nanoseconds limit, std::size_t max_bytes);

  // Gives up the transfer now, closing its connection unless the body had
  // already ended.
  void abort();
  // Takes in whatever has already arrived, without waiting.
  void settle();

 private:
  std::unique_ptr<Transfer> t_;
};

// Sends the request and waits for the reply's status line and headers within
// `timeout`. With a cancel flag the wait is raced against it (the flag wins
// ties; a flag set before the call sends nothing). Errors: Cancelled,
// Timeout carrying `timeout`, NetworkUnreachable with the client's
// description (refused connection, bad URL or header, broken connection...).
// Redirects are not followed: a 3xx reply comes back as it is.
Result<HttpResponse, CoreError> send_http_request(const HttpClient& client,
                                                  const HttpRequestSpec& spec,
                                                  std::chrono::nanoseconds timeout,
                                                  const CancelFlag& cancel = nullptr,
                                                  const TransportLimits& limits = {});

// The body of a non-2xx reply as text (invalid UTF-8 replaced), read within
// the error-body limit and cut at its size limit; the empty text when the
// read fails or takes too long. Never fails, never watches a cancel flag.
std::string read_error_body(HttpResponse& response, const TransportLimits& limits = {});

// Blocks until the flag is set, looking at it at once and then every `poll`.
void wait_for_cancel(const std::atomic<bool>& flag,
                     std::chrono::nanoseconds poll = std::chrono::milliseconds(100));
// The same with an end: false when `until` passes first.
bool wait_for_cancel(const std::atomic<bool>& flag, std::chrono::steady_clock::time_point until,
                     std::chrono::nanoseconds poll = std::chrono::milliseconds(100));

// What one streamed call asks for.
struct CompletionCall {
  const BuiltinProvider& provider;
  std::string model;
  std::string api_key;
  const ChatRequest& request;
  std::optional<std::string> base_url;  // none: the provider's default base URL
};

// Per-call options of a streamed call.
struct CallOptions {
  CancelFlag cancel;  // optional
  // Send limit: connecting, sending and receiving the reply headers.
  std::chrono::nanoseconds timeout{std::chrono::seconds(8)};
  TransportLimits limits{};
};

// Text of the error of a stream that ended without any text, or with white space only.
inline constexpr std::string_view kEmptyStreamText = "流式响应没有产生任何内容";

// One streamed chat call: builds the provider's request, sends it, classifies
// a non-2xx reply (keeping its retry-after delay), then reads the event
// stream chunk by chunk (a fresh idle limit per chunk) and hands every text
// piece to `on_delta` as its chunk arrives, on the calling thread. Ends at the
// provider's end marker without waiting for the body to close. A stream that
// ends without end marker or finish reason, or that passes the text size
// limit, comes back truncated; one without any text, or with nothing but
// white space (the Unicode White_Space property), fails with
// UnexpectedResponse; missing usage counts are estimated.
Result<StreamOutcome, CoreError> stream_chat_completion(const HttpClient& client,
                                                        const CompletionCall& call,
                                                        const CallOptions& options,
                                                        const DeltaCallback& on_delta);

// Several streamed chat calls driven together in one curl multi handle on the
// calling thread (the chunks of a long text). Calls may be started while
// others run; each ends with its own outcome or error under the rules of
// stream_chat_completion (send limit, a fresh idle limit per body chunk,
// classified errors with their retry-after delay, truncation, estimated
// usage, the error of a stream without text), except that a set cancel flag
// is looked at first and ends every call in flight with Cancelled within one
// poll. Connections come from the client's pool and go back to it. Not for
// use from several threads at once.
class StreamBatch {
 public:
  using CallId = std::size_t;

  StreamBatch(const HttpClient& client, CancelFlag cancel, TransportLimits limits = {});
  // Aborts the calls still in flight.
  ~StreamBatch();
  StreamBatch(const StreamBatch&) = delete;
  StreamBatch& operator=(const StreamBatch&) = delete;

  // Starts a call (it is sent during the next wait). The call's provider row
  // and request are copied; its pieces go to `on_delta` on this thread while
  // next_finished runs. Ids count from 0 in start order.
  CallId start(const CompletionCall& call, std::chrono::nanoseconds send_timeout,
               DeltaCallback on_delta);

  // Calls started and not yet handed back by next_finished.
  std::size_t in_flight() const;

  // Drives every call until one ends and hands back its id and result; none
  // when no call is left.
  struct Finished {
    CallId id = 0;
    Result<StreamOutcome, CoreError> result;
  };
  std::optional<Finished> next_finished();

  // Gives up every call in flight now: their transfers leave the multi and
  // their connections close. They are not handed back.
  void abort();

  struct Call;

 private:
  const HttpClient* client_;
  CancelFlag cancel_;
  TransportLimits limits_;
  void* multi_ = nullptr;  // CURLM*, checked out of the client's pool
  std::vector<std::unique_ptr<Call>> calls_;  // in flight
  std::vector<Finished> ended_;               // ended, not yet handed back
  CallId next_id_ = 0;
};

// Sends a prepared request and returns the whole body of a 2xx reply as text
// (invalid UTF-8 replaced); the send and the body read each run within
// `timeout`. A non-2xx reply gives the classified error (without a delay); a
// body above the size limit gives UnexpectedResponse. Not cancellable.
Result<std::string, CoreError> send_and_read_body(const HttpClient& client,
                                                  const HttpRequestSpec& spec,
                                                  std::chrono::nanoseconds timeout,
                                                  const TransportLimits& limits = {});

}  // namespace kivo::core
