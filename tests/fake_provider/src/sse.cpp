/*
 * Builds the server-sent events of each wire and turns a StreamScript into the list of actions
 * that plays it. The builders for single events make a JSON object, flatten it with compact and
 * frame it with sse_event. stream_actions puts those events in the order the wire expects, with
 * pauses and gates between the pieces and the chosen ending last, and stream_reply adds the status
 * and headers. Nothing is sent here: the results are plain strings and Reply values.
 */
#include "kivo/fake/sse.hpp"

#include <nlohmann/json.hpp>

namespace kivo::fake {

namespace {

using nlohmann::json;

// Flat output has no raw line feeds, since those inside strings are escaped, so each object fits
// on one data line. Invalid UTF-8 in a script's text is replaced instead of throwing.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json openai_chunk(json choices, std::string_view model) {
  return json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"created", 1700000000},
              {"model", std::string(model)},
              {"choices", std::move(choices)}};
}

}  // namespace

std::string sse_event(std::string_view data, std::string_view event_name,
                      std::string_view separator) {
  std::string out;
  if (!event_name.empty()) {
    out += "event: ";
    out += event_name;
    out += '\n';
  }
  std::size_t start = 0;
  while (true) {
    // Each line of the data gets its own prefix, so "a\nb" becomes "data: a\ndata: b\n". Empty
    // data still gives one "data: " line.
    const std::size_t nl = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The last data line's own line feed ends the line; the separator adds the
  // blank line (or CR LF CR LF when asked for).
  if (separator == "\n\n") {
    out += '\n';
  } else {
    // Takes back the line feed the loop added, because the separator brings its own line ending:
    // "data: x" is followed directly by CR LF CR LF.
    out.pop_back();
    out += separator;
  }
  return out;
}

std::string done_event() { return sse_event("[DONE]"); }

std::string keep_alive_comment() { return ": keep-alive\n\n"; }

std::string openai_text_event(std::string_view text, std::string_view model) {
  // The doubled braces matter: {{"content", x}} is an object with one key, while {"content", x}
  // would become an array of two strings.
  json choice{{"index", 0},
              {"delta", {{"content", std::string(text)}}},
              {"finish_reason", nullptr}};
  return sse_event(compact(openai_chunk(json::array({choice}), model)));
}

std::string openai_finish_event(std::string_view reason, std::string_view model) {
  json choice{{"index", 0}, {"delta", json::object()}, {"finish_reason", std::string(reason)}};
  return sse_event(compact(openai_chunk(json::array({choice}), model)));
}

std::string openai_usage_event(std::uint32_t prompt_tokens, std::uint32_t completion_tokens,
                               std::string_view model) {
  // The usage travels in a chunk of its own with an empty choices array, so a client must not read
  // choices[0] without looking. Counts of 12 and 5 give a total of 17.
  json chunk = openai_chunk(json::array(), model);
  chunk["usage"] = {{"prompt_tokens", prompt_tokens},
                    {"completion_tokens", completion_tokens},
                    {"total_tokens", prompt_tokens + completion_tokens}};
  return sse_event(compact(chunk));
}

std::string openai_error_event(std::string_view message) {
  json j{{"error", {{"message", std::string(message)}, {"type", "server_error"}}}};
  return sse_event(compact(j));
}

std::string anthropic_message_start(std::uint32_t input_tokens, std::string_view model) {
  // The input count is known at the start. The output count is only a placeholder of 1 here; the
  // scripted one follows in the message_delta event.
  json j{{"type", "message_start"},
         {"message",
          {{"id", "msg_fake"},
           {"type", "message"},
           {"role", "assistant"},
           {"model", std::string(model)},
           {"content", json::array()},
           {"stop_reason", nullptr},
           {"usage", {{"input_tokens", input_tokens}, {"output_tokens", 1}}}}}};
  return sse_event(compact(j), "message_start");
}

std::string anthropic_block_start() {
  json j{{"type", "content_block_start"},
         {"index", 0},
         {"content_block", {{"type", "text"}, {"text", ""}}}};
  return sse_event(compact(j), "content_block_start");
}

std::string anthropic_text_event(std::string_view text) {
  json j{{"type", "content_block_delta"},
         {"index", 0},
         {"delta", {{"type", "text_delta"}, {"text", std::string(text)}}}};
  return sse_event(compact(j), "content_block_delta");
}

std::string anthropic_block_stop() {
  return sse_event(compact(json{{"type", "content_block_stop"}, {"index", 0}}),
                   "content_block_stop");
}

std::string anthropic_message_delta(std::optional<std::string_view> stop_reason,
                                    std::uint32_t output_tokens) {
  json delta = json::object();
  // Without a reason the key is still written, as null, so an event that only carries usage keeps
  // the same shape.
  delta["stop_reason"] = stop_reason ? json(std::string(*stop_reason)) : json(nullptr);
  delta["stop_sequence"] = nullptr;
  json j{{"type", "message_delta"},
         {"delta", delta},
         {"usage", {{"output_tokens", output_tokens}}}};
  return sse_event(compact(j), "message_delta");
}

std::string anthropic_message_stop() {
  return sse_event(compact(json{{"type", "message_stop"}}), "message_stop");
}

std::string anthropic_ping() { return sse_event(compact(json{{"type", "ping"}}), "ping"); }

std::string anthropic_error_event(std::string_view message) {
  json j{{"type", "error"},
         {"error", {{"type", "overloaded_error"}, {"message", std::string(message)}}}};
  return sse_event(compact(j), "error");
}

std::string gemini_event(std::optional<std::string_view> text,
                         std::optional<std::string_view> finish_reason,
                         std::optional<std::pair<std::uint32_t, std::uint32_t>> usage) {
  json candidate{{"index", 0}};
  json parts = json::array();
  // Without text, parts stays an empty array and the key is still present.
  if (text) parts.push_back({{"text", std::string(*text)}});
  candidate["content"] = {{"parts", parts}, {"role", "model"}};
  if (finish_reason) candidate["finishReason"] = std::string(*finish_reason);
  json j{{"candidates", json::array({candidate})}, {"modelVersion", "fake-model"}};
  if (usage) {
    j["usageMetadata"] = {{"promptTokenCount", usage->first},
                          {"candidatesTokenCount", usage->second},
                          {"totalTokenCount", usage->first + usage->second}};
  }
  // No event name is given, and events are separated by CR LF CR LF where the other wires use two
  // line feeds.
  return sse_event(compact(j), {}, "\r\n\r\n");
}

std::string gemini_error_event(std::string_view message) {
  json j{{"error", {{"code", 500}, {"message", std::string(message)}, {"status", "INTERNAL"}}}};
  return sse_event(compact(j), {}, "\r\n\r\n");
}

std::string gemini_blocked_event(std::string_view block_reason) {
  json j{{"promptFeedback", {{"blockReason", std::string(block_reason)}}}};
  return sse_event(compact(j), {}, "\r\n\r\n");
}

std::string normal_finish(Wire wire) {
  // OpenAI and Azure share their reason, so both leave the switch for the return below.
  switch (wire) {
    case Wire::Anthropic:
      return "end_turn";
    case Wire::Gemini:
      return "STOP";
    case Wire::OpenAi:
    case Wire::Azure:
      break;
  }
  return "stop";
}

std::vector<Action> stream_actions(const StreamScript& s) {
  std::vector<Action> out;
  auto emit = [&](std::string bytes, bool stamp = false) {
    out.push_back(Action::write(std::move(bytes), stamp));
  };
  std::size_t pieces_sent = 0;
  auto piece_delay = [&] {
    // The first piece is never gated. Three pieces give step 1 before the second and step 2 before
    // the third. The gate comes ahead of the pause, so the delay is counted from the moment the
    // gate opens.
    if (!s.step_gate.empty() && pieces_sent > 0) out.push_back(Action::step(s.step_gate, pieces_sent));
    ++pieces_sent;
    if (s.delay.count() > 0) out.push_back(Action::pause(s.delay));
  };
  // Without usage both counts are 0. The Anthropic branch does send these zeros, as its events
  // always carry a count; the others check for usage first.
  const std::uint32_t in = s.usage ? s.usage->first : 0;
  const std::uint32_t outt = s.usage ? s.usage->second : 0;

  switch (s.wire) {
    case Wire::OpenAi:
    case Wire::Azure:
      for (const auto& p : s.pieces) {
        piece_delay();
        emit(openai_text_event(p), s.stamp);
      }
      // An error takes the place of the finish, the usage and the end marker, after all the pieces
      // have gone out.
      if (s.error) {
        emit(openai_error_event(*s.error));
      } else {
        // The order matters to clients: finish reason, then usage, then [DONE]. Each can be left
        // out on its own to play an incomplete stream.
        if (s.finish) emit(openai_finish_event(*s.finish));
        if (s.usage) emit(openai_usage_event(in, outt));
        if (s.end_marker) emit(done_event());
      }
      break;
    case Wire::Anthropic:
      // These two go out before the first delay and even when there are no pieces, so the client
      // sees the message open while the text is still awaited.
      emit(anthropic_message_start(in));
      emit(anthropic_block_start());
      for (const auto& p : s.pieces) {
        piece_delay();
        emit(anthropic_text_event(p), s.stamp);
      }
      if (s.error) {
        emit(anthropic_error_event(*s.error));
      } else {
        emit(anthropic_block_stop());
        // One event carries both the reason and the output count, so either is enough to send it.
        // The missing one appears as null or 0.
        if (s.finish || s.usage) {
          emit(anthropic_message_delta(s.finish ? std::optional<std::string_view>(*s.finish)
                                                : std::nullopt,
                                       outt));
        }
        if (s.end_marker) emit(anthropic_message_stop());
      }
      break;
    case Wire::Gemini:
      for (std::size_t i = 0; i < s.pieces.size(); ++i) {
        piece_delay();
        // Gemini has no separate closing event, so the last piece carries the reason and the
        // counts. Pieces "a" and "b" give a plain event for "a" and one for "b" with "STOP" added.
        const bool last = i + 1 == s.pieces.size();
        if (last && !s.error) {
          emit(gemini_event(s.pieces[i],
                            s.finish ? std::optional<std::string_view>(*s.finish) : std::nullopt,
                            s.usage),
               s.stamp);
        } else {
          // When an error follows, even the last piece stays plain, or the stream would look
          // finished before it fails.
          emit(gemini_event(s.pieces[i]), s.stamp);
        }
      }
      if (s.error) {
        emit(gemini_error_event(*s.error));
      } else if (s.pieces.empty() && (s.finish || s.usage)) {
        // With no pieces there is no last event to carry the reason or the counts, so one without
        // text does. The end marker setting has no effect on this wire.
        emit(gemini_event(std::nullopt,
                          s.finish ? std::optional<std::string_view>(*s.finish) : std::nullopt,
                          s.usage));
      }
      break;
  }
  // The ending follows all wire events, so even a reset comes after [DONE] was written. Finish
  // adds no action and lets the reply end normally.
  switch (s.end) {
    case StreamEnd::Finish:
      break;
    case StreamEnd::Hold:
      out.push_back(Action::hold());
      break;
    case StreamEnd::Close:
      out.push_back(Action::close());
      break;
    case StreamEnd::Reset:
      out.push_back(Action::reset());
      break;
  }
  return out;
}

Reply stream_reply(const StreamScript& script) {
  Reply r;
  r.status = 200;
  r.header("content-type", "text/event-stream").header("cache-control", "no-cache");
  r.body = stream_actions(script);
  return r;
}

Reply body_reply(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.framing = Framing::ContentLength;
  // An empty type means no header at all, which lets the caller add its own without ending up with
  // two.
  if (!content_type.empty()) r.header("content-type", std::move(content_type));
  r.write(std::move(body));
  return r;
}

}  // namespace kivo::fake
