// Several streamed chat calls driven together in one curl multi: starting
// them, the shared wait (cancel flag first, then data, then deadlines) and
// giving them up.

#include <algorithm>

#include "stream_call.hpp"

namespace kivo::core {

namespace {

CURLM* as_multi(void* m) { return static_cast<CURLM*>(m); }

}  // namespace

StreamBatch::StreamBatch(const HttpClient& client, CancelFlag cancel, TransportLimits limits)
    : client_(&client), cancel_(std::move(cancel)), limits_(limits), multi_(client.impl().checkout()) {}

StreamBatch::~StreamBatch() {
  abort();
  client_->impl().checkin(as_multi(multi_));
}

StreamBatch::CallId StreamBatch::start(const CompletionCall& call, std::chrono::nanoseconds send_timeout,
                                       DeltaCallback on_delta) {
  const CallId id = next_id_++;
  auto fail = [&](CoreError error) {
    ended_.push_back(Finished{id, unexpected(std::move(error))});
    return id;
  };
  if (multi_ == nullptr) return fail(CoreError::network_unreachable("curl init failed"));
  const std::string base_url =
      call.base_url ? *call.base_url : std::string(call.provider.default_base_url);
  auto spec = build_chat_request(call.provider, base_url, call.model, call.api_key, call.request);
  if (!spec) return fail(std::move(spec).error());
  auto transfer = prepare_transfer(*client_, *spec, as_multi(multi_));
  if (!transfer) return fail(std::move(transfer).error());

  auto c = std::make_unique<Call>();
  c->id = id;
  c->wire = call.provider.wire;
  c->sent = call.request.system_prompt + "\n" + call.request.user_text;
  c->on_delta = std::move(on_delta);
  c->transfer = std::move(*transfer);
  c->limits = &limits_;
  c->send_timeout = send_timeout;
  c->start = Clock::now();
  c->deadline = deadline_after(send_timeout);
  calls_.push_back(std::move(c));
  return id;
}

std::size_t StreamBatch::in_flight() const { return calls_.size() + ended_.size(); }

std::optional<StreamBatch::Finished> StreamBatch::next_finished() {
  // Hands back the first ended call, in the order they ended. Once the caller has cancelled, no
  // call hands back an answer: a stream that ended in the same pass as the cancel landed (or
  // earlier, while no one was asking) must not be taken for an answer the user still wants.
  // Errors stay as they are (a request that could not even be built says so first).
  auto take = [this]() -> std::optional<Finished> {
    if (ended_.empty()) return std::nullopt;
    Finished f = std::move(ended_.front());
    ended_.erase(ended_.begin());
    if (f.result && cancel_ && cancel_->load(std::memory_order_relaxed)) {
      f.result = unexpected(CoreError::cancelled());
    }
    return f;
  };
  auto end_call = [this](std::size_t i, Result<StreamOutcome, CoreError> result) {
    ended_.push_back(Finished{calls_[i]->id, std::move(result)});
    calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(i));
  };
  auto step_all = [&] {
    for (std::size_t i = 0; i < calls_.size();) {
      if (auto result = calls_[i]->step()) {
        end_call(i, std::move(*result));
      } else {
        ++i;
      }
    }
  };

  while (true) {
    if (auto f = take()) return f;
    if (calls_.empty()) return std::nullopt;
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
      while (!calls_.empty()) {
        calls_.front()->transfer->abort();
        end_call(0, unexpected(CoreError::cancelled()));
      }
      continue;
    }
    step_all();
    if (!ended_.empty()) continue;

    for (auto& c : calls_) c->transfer->attach();
    const CURLMcode mc = HttpResponse::Transfer::pump(as_multi(multi_));
    if (mc != CURLM_OK) {
      for (auto& c : calls_) {
        if (c->transfer->finished) continue;
        c->transfer->finished = true;
        c->transfer->failure = curl_multi_strerror(mc);
      }
    }
    step_all();
    if (!ended_.empty()) continue;

    // Data that is ready when a deadline passes still counts (taken above).
    const auto now = Clock::now();
    auto soonest = Clock::time_point::max();
    for (std::size_t i = 0; i < calls_.size();) {
      if (now >= calls_[i]->deadline) {
        auto result = calls_[i]->expire();
        end_call(i, std::move(result));
      } else {
        soonest = std::min(soonest, calls_[i]->deadline);
        ++i;
      }
    }
    if (!ended_.empty()) continue;
    const auto wait = std::min<std::chrono::nanoseconds>(limits_.cancel_poll, soonest - now);
    const auto ms = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    curl_multi_poll(as_multi(multi_), nullptr, 0, static_cast<int>(ms), nullptr);
  }
}

void StreamBatch::abort() {
  for (auto& c : calls_) c->transfer->abort();
  calls_.clear();
  ended_.clear();
}

}  // namespace kivo::core
