#pragma once
// The road from a page's invoke to the application's commands, and back.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::desktop {

// The one answer to one invoke. Move-only; may be answered from any thread.
// The first answer wins and later ones are ignored; one that is destroyed
// unanswered (a handler that threw or a task that was dropped) rejects the
// invoke with dropped_reply_text, so a page's promise never hangs.
class Responder {
 public:
  // Receives the outcome once: ok and the reply as JSON text, or not ok and
  // the error value as JSON text (application errors are JSON strings).
  using Sink = std::function<void(bool ok, std::string json)>;

  Responder() = default;
  Responder(std::string command, Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const nlohmann::json& reply);
  void reject(const nlohmann::json& error);  // a string for every error text
  void resolve_json(std::string reply_json);  // reply already serialised
  void reject_text(std::string_view error_text);

  // True once answered (by this or a moved-from copy of the same invoke).
  bool answered() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void finish(bool ok, std::string json);
  std::shared_ptr<State> state_;
};

// "Command {} ended without a reply"
std::string dropped_reply_text(std::string_view command);

// One application command as a page sent it.
struct CommandRequest {
  std::string command;   // e.g. "get_settings"
  nlohmann::json args;   // always an object
  std::string window;    // label of the window whose web view sent it
  std::string webview;   // label of that web view
};

// The application's command handlers. dispatch runs on the main thread and
// must not block: long work moves to a worker and answers from there.
class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  virtual bool has_command(std::string_view command) const = 0;
  virtual void dispatch(CommandRequest request, Responder responder) = 0;
};

// Events pushed to the pages. Callable from any thread; the payload is
// serialised on the calling thread and reaches the pages as data.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To the window with this label (and to pages listening on any window).
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) = 0;
  // To every window.
  virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  // The same with the payload already written as JSON text (must be valid
  // JSON): payloads whose key order matters are written by the caller.
  virtual void emit_to_json(std::string_view label, std::string_view event,
                            std::string payload_json) = 0;
  virtual void emit_all_json(std::string_view event, std::string payload_json) = 0;
};

}  // namespace kivo::desktop
