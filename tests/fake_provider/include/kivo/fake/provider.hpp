#pragma once
// A fake model provider: a real HTTP/1.1 server on 127.0.0.1 that answers the
// chat and model-list routes of the four wire kinds with scripted replies and
// records every request it receives. Used in-process by C++ tests and, through
// the kivo-fake-provider executable, by end-to-end and page tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::fake {

namespace detail {
class LoopbackServer;
}

using Headers = std::vector<std::pair<std::string, std::string>>;
using Millis = std::chrono::milliseconds;

// The request format a route belongs to.
enum class Wire : std::uint8_t { OpenAi, Azure, Anthropic, Gemini };

// What a request asked for, recognised from its method and path.
enum class Route : std::uint8_t {
  OpenAiChat,       // POST {base}/chat/completions
  AzureChat,        // POST {base}/openai/deployments/{deployment}/chat/completions
  AnthropicChat,    // POST {base}/messages
  GeminiChat,       // POST {base}/models/{model}:streamGenerateContent
  ModelList,        // GET {base}/models (Gemini shape under a /v1beta base or with x-goog-api-key)
  AzureModelList,   // GET {base}/openai/models
  Other,            // anything else: 404
};

// Which requests a scripted reply may answer.
enum class RouteFilter : std::uint8_t { Any, Chat, Models };

bool route_matches(RouteFilter filter, Route route);
const char* route_name(Route route);

// One step of a reply body, played in order.
struct Action {
  enum class Kind : std::uint8_t {
    Write,  // send bytes (one HTTP chunk under chunked framing)
    Pause,  // wait, sending nothing
    Close,  // close the connection at once, leaving the body unfinished
    Reset,  // abort the connection with a TCP reset
    Hold,   // keep the connection open, sending nothing, until the client leaves or the server stops
    Step,   // send nothing until the test has stepped the gate `bytes` `count` times (or the server stops)
  };
  Kind kind = Kind::Write;
  std::string bytes;    // Write
  Millis duration{0};   // Pause
  // Write: replace every "%NOW_NS%" in the bytes with the steady-clock time in
  // nanoseconds at the moment of sending (for latency measurements).
  bool stamp = false;
  std::size_t count = 0;  // Step

  static Action write(std::string b, bool stamp_now = false) {
    return {Kind::Write, std::move(b), Millis{0}, stamp_now, 0};
  }
  static Action pause(Millis d) { return {Kind::Pause, {}, d, false, 0}; }
  static Action close() { return {Kind::Close, {}, Millis{0}, false, 0}; }
  static Action reset() { return {Kind::Reset, {}, Millis{0}, false, 0}; }
  static Action hold() { return {Kind::Hold, {}, Millis{0}, false, 0}; }
  static Action step(std::string gate, std::size_t count) {
    return {Kind::Step, std::move(gate), Millis{0}, false, count};
  }
};

// How the end of the body is told to the client.
enum class Framing : std::uint8_t {
  Chunked,        // transfer-encoding: chunked; a normal end sends the last chunk
  ContentLength,  // content-length = the sum of all written bytes
  CloseDelimited  // no length; the body ends when the server closes the connection
};

// One scripted reply.
struct Reply {
  int status = 200;
  Headers headers;             // sent as given, after the status line
  Framing framing = Framing::Chunked;
  Millis before_headers{0};    // silence before the status line
  std::vector<Action> body;    // after the last action the body ends normally

  Reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& write(std::string bytes) {
    body.push_back(Action::write(std::move(bytes)));
    return *this;
  }
  Reply& pause(Millis d) {
    body.push_back(Action::pause(d));
    return *this;
  }
  Reply& then(Action a) {
    body.push_back(std::move(a));
    return *this;
  }
};

// A reply with a whole body and a content length (JSON by default).
Reply body_reply(int status, std::string body,
                 std::string content_type = "application/json");

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line
  std::string path;    // the target without its query
  std::string query;   // after "?", empty when none
  Headers headers;     // names as sent, in order
  std::string body;
  Route route = Route::Other;
  std::chrono::steady_clock::time_point arrived;  // when its headers were complete
  int in_flight = 0;           // requests being answered at arrival, this one included
  std::uint64_t connection = 0;  // connections are numbered from 1 in accept order

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeProvider {
 public:
  // Starts listening on 127.0.0.1 at `port` (0: an ephemeral port).
  explicit FakeProvider(std::uint16_t port = 0);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" followed by `path` (e.g. "/v1").
  std::string url(std::string_view path = "") const;

  // Queues a reply for the next request the filter admits (first in, first out).
  void push(Reply reply, RouteFilter filter = RouteFilter::Any);
  // Queues a reply for the next request whose target or body holds `needle` (a model name, a
  // chunk's text), so concurrent requests get their own replies whatever order they arrive in.
  void push_for(std::string needle, Reply reply);
  // The reply for admitted requests once the queue has none for them.
  void set_default(Reply reply, RouteFilter filter = RouteFilter::Any);
  // Model ids the default model-list replies name.
  void set_models(std::vector<std::string> ids);
  // Forgets queued replies, defaults, the request log and the gates' steps.
  void reset();
  // Lets replies waiting on `gate` take one more step: a test that must see each part of an
  // answer on its own holds the next part back until it has seen this one, however slow the
  // client is.
  void step(const std::string& gate);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t n, Millis timeout) const;
  // Requests being answered right now.
  int in_flight() const { return in_flight_.load(); }
  // Connections the server has accepted so far.
  std::uint64_t connections_accepted() const;
  // Connections that are still open on the server's side.
  int open_connections() const;
  // Waits until no connection is open; false on time-out.
  bool wait_until_no_connections(Millis timeout) const;

  // Stops accepting, ends every connection and joins the threads. Idempotent.
  void stop();

 private:
  struct Scripted {
    Reply reply;
    RouteFilter filter;
    std::string needle;  // empty: any request the filter admits
  };
  void serve(int fd, std::uint64_t connection);
  Reply reply_for(const RecordedRequest& request);
  Reply default_reply(const RecordedRequest& request) const;
  std::optional<Reply> control_reply(const RecordedRequest& request);
  // false when the connection must end after this reply
  bool play(int fd, const Reply& reply);
  bool sleep_unless_stopped(Millis d);
  bool wait_for_steps(const std::string& gate, std::size_t count);
  void hold(int fd);

  std::atomic<int> in_flight_{0};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Scripted> queue_;
  std::vector<Scripted> defaults_;
  std::vector<std::string> models_;
  std::vector<RecordedRequest> log_;
  std::map<std::string, std::size_t, std::less<>> steps_;
  // Last: its threads run serve(), so it stops before the state above goes away.
  std::unique_ptr<detail::LoopbackServer> server_;
};

}  // namespace kivo::fake
