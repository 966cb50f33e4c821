/*
 * Carries a command's one-time answer. The resolve and reject forms bring their argument to JSON
 * text and meet in finish, which passes the first answer to the sink and ignores later ones. An
 * unanswered responder that is destroyed or assigned over rejects its command with the
 * dropped-reply text, so the caller still hears back.
 */
#include "kivo/desktop/shell/dispatcher.hpp"

#include <utility>

namespace kivo::desktop {

std::string dropped_reply_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without a reply";
}

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The old state is answered before it is replaced, because its sink would be out of reach
    // afterwards.
    if (state_ && !state_->answered.load()) finish(false, nlohmann::json(dropped_reply_text(state_->command)).dump());
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !state_->answered.load()) {
    try {
      finish(false, nlohmann::json(dropped_reply_text(state_->command)).dump());
    } catch (...) {
      // A destructor must not throw; the sink is expected not to either.
    }
  }
}

void Responder::finish(bool ok, std::string json) {
  if (!state_) return;
  // The atomic exchange lets one answer through even when two threads answer at once. The flag is
  // set before the sink runs, so a sink that throws is not called a second time.
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(ok, std::move(json));
}

void Responder::resolve(const nlohmann::json& reply) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw and leave the
  // command unanswered here.
  finish(true, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(const nlohmann::json& error) {
  finish(false, error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_json(std::string reply_json) { finish(true, std::move(reply_json)); }

void Responder::reject_text(std::string_view error_text) {
  finish(false, nlohmann::json(std::string(error_text))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace kivo::desktop
