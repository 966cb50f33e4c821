/*
 * Plays scripted HTTP replies to model API clients and records what they sent. Each connection
 * runs serve, which parses a request, answers control paths directly, and otherwise logs the
 * request, picks a reply and has play send it action by action. A queued reply is used up by its
 * first match, then come the defaults, then a built-in reply for the route. One mutex guards the
 * queue, defaults, models, log and gate counts, and one condition variable wakes those who wait
 * for requests, gates or the stop.
 */
#include "kivo/fake/provider.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "kivo/fake/script.hpp"
#include "kivo/fake/sse.hpp"
#include "loopback_server.hpp"
#include "socket_io.hpp"

namespace kivo::fake {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kStampToken = "%NOW_NS%";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

Route classify(std::string_view method, std::string_view path, const RecordedRequest& rq) {
  if (method == "POST") {
    if (ends_with(path, "/chat/completions")) {
      return path.find("/openai/deployments/") != std::string_view::npos ? Route::AzureChat
                                                                          : Route::OpenAiChat;
    }
    if (ends_with(path, "/messages")) return Route::AnthropicChat;
    if (ends_with(path, ":streamGenerateContent") &&
        path.find("/models/") != std::string_view::npos) {
      return Route::GeminiChat;
    }
  } else if (method == "GET") {
    // Tested before the shorter suffix below, which this path also ends with.
    if (ends_with(path, "/openai/models")) return Route::AzureModelList;
    if (ends_with(path, "/models")) return Route::ModelList;
  }
  (void)rq;
  return Route::Other;
}

// Model list paths can end the same for different providers, so the path version or the key header
// decides which JSON shape default_reply sends.
bool gemini_models(const RecordedRequest& rq) {
  return rq.path.find("/v1beta") != std::string::npos || rq.header("x-goog-api-key").has_value();
}

// Replaces each token with the steady clock's nanoseconds at the time of sending. The clock is
// read once, so several tokens in one action carry the same value. Padding to 20 digits keeps the
// width fixed, which stamped_size relies on.
std::string stamped(const Action& a) {
  if (!a.stamp) return a.bytes;
  char num[32];
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      Clock::now().time_since_epoch())
                      .count();
  std::snprintf(num, sizeof num, "%020lld", static_cast<long long>(ns));
  std::string out;
  std::string_view rest = a.bytes;
  while (true) {
    const auto pos = rest.find(kStampToken);
    if (pos == std::string_view::npos) break;
    out += rest.substr(0, pos);
    out += num;
    rest.remove_prefix(pos + kStampToken.size());
  }
  out += rest;
  return out;
}

// Gives the length stamped will produce without reading the clock, so play can announce a
// content-length before the stamps exist. An 18-byte text with one 8-byte token counts as 18 - 8 +
// 20 = 30. The width here must match the format in stamped.
std::size_t stamped_size(const Action& a) {
  if (!a.stamp) return a.bytes.size();
  std::size_t n = a.bytes.size();
  std::string_view rest = a.bytes;
  while (true) {
    const auto pos = rest.find(kStampToken);
    if (pos == std::string_view::npos) break;
    n = n - kStampToken.size() + 20;
    rest.remove_prefix(pos + kStampToken.size());
  }
  return n;
}

// Decodes a chunked request body starting at `pos`; false while incomplete.
bool decode_chunked(const std::string& buf, std::size_t pos, std::string& body,
                    std::size_t& end) {
  // Each call decodes from the start again, so whatever an earlier, incomplete attempt appended
  // has to go.
  body.clear();
  while (true) {
    const auto nl = buf.find("\r\n", pos);
    if (nl == std::string::npos) return false;
    // Parsing stops at the first character that is not a hex digit, so "1a;x" gives 26 and the
    // extension is ignored. Text without a leading number throws, which serve turns into a dropped
    // connection.
    const std::size_t size = std::stoul(buf.substr(pos, nl - pos), nullptr, 16);
    pos = nl + 2;
    if (size == 0) {
      const auto fin = buf.find("\r\n", pos);
      if (fin == std::string::npos) return false;
      end = fin + 2;
      return true;
    }
    // The extra 2 is the line break after the data. For "5\r\nhello\r\n0\r\n\r\n" from position 0,
    // the data starts at 3, the next size line at 10, and end becomes 15.
    if (buf.size() < pos + size + 2) return false;
    body.append(buf, pos, size);
    pos += size + 2;
  }
}

// How serve leaves a connection after a reply: read the next request, close it normally, or close
// it with a TCP reset.
enum class After { KeepAlive, Close, Reset };

}  // namespace

// Route::Other passes only RouteFilter::Any, so replies meant for chat or model lists are not
// spent on unknown paths.
bool route_matches(RouteFilter filter, Route route) {
  switch (filter) {
    case RouteFilter::Any:
      return true;
    case RouteFilter::Chat:
      return route == Route::OpenAiChat || route == Route::AzureChat ||
             route == Route::AnthropicChat || route == Route::GeminiChat;
    case RouteFilter::Models:
      return route == Route::ModelList || route == Route::AzureModelList;
  }
  return false;
}

const char* route_name(Route route) {
  switch (route) {
    case Route::OpenAiChat: return "openai-chat";
    case Route::AzureChat: return "azure-chat";
    case Route::AnthropicChat: return "anthropic-chat";
    case Route::GeminiChat: return "gemini-chat";
    case Route::ModelList: return "model-list";
    case Route::AzureModelList: return "azure-model-list";
    case Route::Other: return "other";
  }
  return "other";
}

// With duplicate headers the first one received wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (detail::iequals(k, name)) return v;
  }
  return std::nullopt;
}

FakeProvider::FakeProvider(std::uint16_t port)
    : models_{"fake-model", "fake-model-mini"},
      server_(std::make_unique<detail::LoopbackServer>(port)) {
  // Started in the body, once the members are built, because a connection can reach serve on
  // another thread right away.
  server_->start([this](int fd, std::uint64_t connection) { serve(fd, connection); });
}

// Joins the connection threads while the members they use still exist.
FakeProvider::~FakeProvider() { stop(); }

std::uint16_t FakeProvider::port() const { return server_->port(); }

std::string FakeProvider::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void FakeProvider::push(Reply reply, RouteFilter filter) {
  std::lock_guard lock(mu_);
  queue_.push_back({std::move(reply), filter, {}});
}

// The needle is looked for in the request target and the body, so concurrent requests can each get
// their own reply whatever order they arrive in.
void FakeProvider::push_for(std::string needle, Reply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back({std::move(reply), RouteFilter::Any, std::move(needle)});
}

// Keeps at most one default per filter; the choice in reply_for depends on that.
void FakeProvider::set_default(Reply reply, RouteFilter filter) {
  std::lock_guard lock(mu_);
  defaults_.erase(std::remove_if(defaults_.begin(), defaults_.end(),
                                 [&](const Scripted& s) { return s.filter == filter; }),
                  defaults_.end());
  defaults_.push_back({std::move(reply), filter, {}});
}

void FakeProvider::set_models(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  models_ = std::move(ids);
}

// The model ids survive a reset. Clearing the gate counts means that a later reply waits for fresh
// steps.
void FakeProvider::reset() {
  std::lock_guard lock(mu_);
  queue_.clear();
  defaults_.clear();
  log_.clear();
  steps_.clear();
}

// Steps are counted per gate rather than signalled, so a step taken before the reply reaches its
// gate is not lost.
void FakeProvider::step(const std::string& gate) {
  {
    std::lock_guard lock(mu_);
    ++steps_[gate];
  }
  // Waiters with different conditions share this variable, so waking just one could pick a thread
  // that cannot proceed.
  cv_.notify_all();
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::size_t FakeProvider::request_count() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

bool FakeProvider::wait_for_requests(std::size_t n, Millis timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

std::uint64_t FakeProvider::connections_accepted() const { return server_->accepted(); }

int FakeProvider::open_connections() const { return server_->open_connections(); }

// Polls every 5 ms because the count lives in the server, which does not signal cv_ when it
// changes. The count is tested before the deadline, so a zero timeout still succeeds when nothing
// is open.
bool FakeProvider::wait_until_no_connections(Millis timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (open_connections() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(5));
  }
  return true;
}

void FakeProvider::stop() {
  server_->stop([this] {
    // The stop flag is set without this mutex. Taking it here ensures that a waiter which saw the
    // flag unset is already asleep when the notification comes; otherwise it could miss the wakeup
    // and block the joins.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
}

void FakeProvider::serve(int fd, std::uint64_t connection) {
  std::string buf;
  After after = After::KeepAlive;
  while (!server_->stopping() && after == After::KeepAlive) {
    std::size_t head_end = 0;
    if (!detail::read_head(fd, buf, head_end)) break;
    RecordedRequest rq;
    rq.connection = connection;
    // Drops the blank line that ends the head, four bytes in all; the body starts at head_end.
    const std::string head = buf.substr(0, head_end - 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    {
      // The target lies between the first and last space. In "GET /v1/models HTTP/1.1" these are
      // at 3 and 14, which leaves the 10 characters of "/v1/models". A line with fewer than two
      // spaces drops the connection.
      const auto s1 = request_line.find(' ');
      const auto s2 = request_line.rfind(' ');
      if (s1 == std::string::npos || s2 == s1) break;
      rq.method = request_line.substr(0, s1);
      rq.target = request_line.substr(s1 + 1, s2 - s1 - 1);
    }
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(pos, next - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        rq.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
      }
      pos = next + 2;
    }
    std::string target = rq.target;
    if (target.rfind("http://", 0) == 0) {
      const auto slash = target.find('/', 7);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    const auto q = target.find('?');
    rq.path = target.substr(0, q);
    rq.query = q == std::string::npos ? "" : target.substr(q + 1);

    std::size_t consumed = head_end;
    bool body_ok = true;
    try {
      const auto te = rq.header("transfer-encoding");
      if (te && detail::iequals(*te, "chunked")) {
        std::size_t end = 0;
        // Asks for at least one more byte after each failed attempt, then decodes the whole body
        // again.
        while (body_ok && !decode_chunked(buf, head_end, rq.body, end)) {
          body_ok = detail::read_at_least(fd, buf, buf.size() + 1);
        }
        consumed = end;
      } else if (const auto cl = rq.header("content-length")) {
        const std::size_t n = std::stoul(*cl);
        body_ok = detail::read_at_least(fd, buf, head_end + n);
        if (body_ok) rq.body = buf.substr(head_end, n);
        consumed = head_end + n;
      }
    } catch (const std::exception&) {
      body_ok = false;  // a malformed length: drop the connection
    }
    if (!body_ok) break;
    // Bytes past this request stay in the buffer, as they may already belong to the next one on
    // the connection.
    buf.erase(0, consumed);
    rq.route = classify(rq.method, rq.path, rq);
    rq.arrived = Clock::now();

    Reply reply;
    // Control requests are neither logged nor counted as in flight, so inspecting the provider
    // does not change what a test sees. This runs without mu_ held, because requests() and reset()
    // lock it themselves.
    if (auto control = control_reply(rq)) {
      reply = std::move(*control);
    } else {
      // The recorded number includes this request, so one that arrives alone records 1.
      rq.in_flight = ++in_flight_;
      {
        // Logging and choosing a reply share one lock, so concurrent requests take queued replies
        // in the order they appear in the log.
        std::lock_guard lock(mu_);
        log_.push_back(rq);
        reply = reply_for(rq);
      }
      // Signalled before the reply is played, so wait_for_requests can return while the reply is
      // still paused or held at a gate.
      cv_.notify_all();
      const bool keep = play(fd, reply);
      --in_flight_;
      if (!keep) {
        after = After::Close;
        // play reports only that the connection is finished; a Reset action in the script is what
        // asks for the abrupt close.
        for (const auto& a : reply.body) {
          if (a.kind == Action::Kind::Reset) after = After::Reset;
        }
        break;
      }
      const auto conn = rq.header("connection");
      if (conn && detail::iequals(*conn, "close")) break;
      continue;
    }
    if (!play(fd, reply)) break;
  }
  server_->close_connection(fd, after == After::Reset);
}

// Needs mu_ held by the caller, since it changes the queue and may read the models. The first
// entry in push order that fits both needle and filter is moved out and erased, while defaults are
// copied and can serve again.
Reply FakeProvider::reply_for(const RecordedRequest& rq) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    const bool wanted = it->needle.empty() || rq.target.find(it->needle) != std::string::npos ||
                        rq.body.find(it->needle) != std::string::npos;
    if (wanted && route_matches(it->filter, rq.route)) {
      Reply r = std::move(it->reply);
      queue_.erase(it);
      return r;
    }
  }
  // The most specific default wins.
  const Scripted* best = nullptr;
  for (const auto& d : defaults_) {
    if (!route_matches(d.filter, rq.route)) continue;
    // A route can match Any and at most one narrower filter. With Any stored first, the chat
    // default replaces it; with the chat default first, Any cannot displace it.
    if (!best || best->filter == RouteFilter::Any) best = &d;
  }
  if (best) return best->reply;
  return default_reply(rq);
}

Reply FakeProvider::default_reply(const RecordedRequest& rq) const {
  using nlohmann::json;
  StreamScript s;
  s.pieces = {"Fake ", "translation"};
  switch (rq.route) {
    case Route::OpenAiChat:
      s.wire = Wire::OpenAi;
      return stream_reply(s);
    case Route::AzureChat:
      s.wire = Wire::Azure;
      return stream_reply(s);
    case Route::AnthropicChat:
      s.wire = Wire::Anthropic;
      // The finish reason has to be in the vocabulary of each wire format, so the script's initial
      // value is overridden here and for Gemini.
      s.finish = "end_turn";
      return stream_reply(s);
    case Route::GeminiChat:
      s.wire = Wire::Gemini;
      s.finish = "STOP";
      return stream_reply(s);
    case Route::ModelList:
    case Route::AzureModelList: {
      json list = json::array();
      if (rq.route == Route::ModelList && gemini_models(rq)) {
        for (const auto& m : models_) list.push_back({{"name", "models/" + m}});
        return body_reply(200, json{{"models", list}}.dump());
      }
      for (const auto& m : models_) list.push_back({{"id", m}, {"object", "model"}});
      return body_reply(200, json{{"object", "list"}, {"data", list}}.dump());
    }
    case Route::Other:
      break;
  }
  return body_reply(404, R"({"error":{"message":"no such route on the fake provider"}})");
}

std::optional<Reply> FakeProvider::control_reply(const RecordedRequest& rq) {
  if (rq.path.rfind("/_fake/", 0) != 0) return std::nullopt;
  using nlohmann::json;
  try {
    if (rq.method == "GET" && rq.path == "/_fake/requests") {
      std::vector<RecordedRequest> copy = requests();
      // Times count from the first logged request; with an empty log there is none, so the current
      // time stands in.
      const auto epoch = copy.empty() ? Clock::now() : copy.front().arrived;
      return body_reply(200, requests_json(copy, epoch));
    }
    if (rq.method == "POST" && rq.path == "/_fake/replies") {
      Script script = parse_script(rq.body);
      apply_script(*this, script);
      return body_reply(200, json{{"queued", script.replies.size()}}.dump());
    }
    if (rq.method == "POST" && rq.path == "/_fake/reset") {
      reset();
      return body_reply(200, "{}");
    }
  } catch (const std::exception& e) {
    // A script that cannot be parsed comes back as a 400 with the parser's message, and the
    // connection stays usable.
    return body_reply(400, json{{"error", e.what()}}.dump());
  }
  return body_reply(404, R"({"error":"unknown control route"})");
}

// Waiting on cv_ instead of sleeping lets stop cut a long pause short. wait_for returns whether
// the server is stopping, hence the negation.
bool FakeProvider::sleep_unless_stopped(Millis d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return server_->stopping(); });
}

// Counts are cumulative: with a count of 2, the wait ends once step has been called twice for the
// gate since the last reset, even if both calls came earlier. There is no timeout, so only enough
// steps or a stop ends it.
bool FakeProvider::wait_for_steps(const std::string& gate, std::size_t count) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] {
    const auto it = steps_.find(gate);
    return server_->stopping() || (it != steps_.end() && it->second >= count);
  });
  return !server_->stopping();
}

void FakeProvider::hold(int fd) {
  detail::wait_peer_close(fd, [&] { return server_->stopping(); });
}

// Returns true only when the reply went out whole and its framing lets the client find the end, so
// that another request may follow on the same connection.
bool FakeProvider::play(int fd, const Reply& reply) {
  if (reply.before_headers.count() > 0 && !sleep_unless_stopped(reply.before_headers)) return false;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     reason_phrase(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  switch (reply.framing) {
    case Framing::Chunked:
      head += "transfer-encoding: chunked\r\n";
      break;
    case Framing::ContentLength: {
      std::size_t total = 0;
      for (const auto& a : reply.body) {
        if (a.kind == Action::Kind::Write) total += stamped_size(a);
      }
      head += "content-length: " + std::to_string(total) + "\r\n";
      break;
    }
    case Framing::CloseDelimited:
      head += "connection: close\r\n";
      break;
  }
  head += "\r\n";
  // The head goes out before the first action, so a client sees the status while the body is still
  // paused or held.
  if (!detail::send_all(fd, head)) return false;

  for (const auto& a : reply.body) {
    switch (a.kind) {
      case Action::Kind::Write: {
        const std::string bytes = stamped(a);
        // An empty chunk would read "0\r\n\r\n", which is the end marker, and the client would
        // take the body as complete.
        if (bytes.empty()) break;
        bool ok;
        if (reply.framing == Framing::Chunked) {
          char size[24];
          // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
          std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
          ok = detail::send_all(fd, std::string(size) + bytes + "\r\n");
        } else {
          ok = detail::send_all(fd, bytes);
        }
        if (!ok) return false;
        break;
      }
      case Action::Kind::Pause:
        if (!sleep_unless_stopped(a.duration)) return false;
        break;
      case Action::Kind::Close:
        ::shutdown(fd, SHUT_RDWR);
        // Returns without the final chunk or the remaining bytes, so the client sees a body cut
        // short.
        return false;
      case Action::Kind::Reset:
        return false;
      case Action::Kind::Hold:
        hold(fd);
        return false;
      case Action::Kind::Step:
        if (!wait_for_steps(a.bytes, a.count)) return false;
        break;
    }
  }
  if (reply.framing == Framing::Chunked) return detail::send_all(fd, "0\r\n\r\n");
  // Without a length or chunks only the end of the connection marks the end of the body, so serve
  // has to close it.
  return reply.framing != Framing::CloseDelimited;
}

}  // namespace kivo::fake
