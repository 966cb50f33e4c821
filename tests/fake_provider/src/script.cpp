/*
 * Turns JSON text into canned replies, loads them into a running FakeProvider, and writes the
 * requests it recorded back out as JSON. parse_script finds the list of replies and hands each to
 * entry_from, which has stream_from or actions_from build the body and then lays status, framing
 * and headers over it. Names in the script go through from_name, so a misspelt one fails with the
 * choices listed. Problems found while parsing surface as std::runtime_error, and apply_script
 * takes the finished Script as a separate step.
 */
#include "kivo/fake/script.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "kivo/fake/sse.hpp"

namespace kivo::fake {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// The value a script names; an unknown name fails with the names there are.
template <typename E>
E from_name(const std::string& name, const char* what,
            std::initializer_list<std::pair<const char*, E>> names) {
  // Grows only while nothing matches, so by the time the loop ends it holds the whole list for the
  // error, such as "finish, hold, close, reset".
  std::string listed;
  for (const auto& [known, value] : names) {
    if (name == known) return value;
    listed += (listed.empty() ? "" : ", ") + std::string(known);
  }
  fail("unknown " + std::string(what) + " \"" + name + "\" (" + listed + ")");
}

Wire wire_from(const std::string& name) {
  return from_name<Wire>(name, "wire",
                         {{"openai", Wire::OpenAi},
                          {"azure", Wire::Azure},
                          {"anthropic", Wire::Anthropic},
                          {"gemini", Wire::Gemini}});
}

RouteFilter filter_from(const std::string& name) {
  return from_name<RouteFilter>(
      name, "route",
      {{"any", RouteFilter::Any}, {"chat", RouteFilter::Chat}, {"models", RouteFilter::Models}});
}

StreamEnd end_from(const std::string& name) {
  return from_name<StreamEnd>(name, "stream end",
                              {{"finish", StreamEnd::Finish},
                               {"hold", StreamEnd::Hold},
                               {"close", StreamEnd::Close},
                               {"reset", StreamEnd::Reset}});
}

Framing framing_from(const std::string& name) {
  return from_name<Framing>(name, "framing",
                            {{"chunked", Framing::Chunked},
                             {"length", Framing::ContentLength},
                             {"close", Framing::CloseDelimited}});
}

StreamScript stream_from(const json& j) {
  if (!j.is_object()) fail("\"stream\" must be an object");
  StreamScript s;
  s.wire = wire_from(j.value("wire", std::string("openai")));
  // The default reason depends on the wire, so it is set after the wire is known and before a
  // "finish" key can replace it. An anthropic script without the key gets "end_turn", an openai
  // one "stop".
  s.finish = normal_finish(s.wire);
  if (j.contains("pieces")) s.pieces = j.at("pieces").get<std::vector<std::string>>();
  s.delay = Millis(j.value("delayMs", 0));
  // Three cases: a missing key keeps the wire's normal reason, null clears it so that no reason is
  // sent, and a string replaces it.
  if (j.contains("finish")) {
    s.finish = j.at("finish").is_null() ? std::nullopt
                                        : std::optional<std::string>(j.at("finish").get<std::string>());
  }
  // A missing key leaves the default of StreamScript in place, while null removes the counts
  // altogether.
  if (j.contains("usage")) {
    const json& u = j.at("usage");
    if (u.is_null()) {
      s.usage.reset();
    } else {
      // The size is checked first because u[0] and u[1] below are read without a bounds check on a
      // const array.
      if (!u.is_array() || u.size() != 2) fail("\"usage\" must be [input, output] or null");
      s.usage = std::pair<std::uint32_t, std::uint32_t>{u[0].get<std::uint32_t>(),
                                                        u[1].get<std::uint32_t>()};
    }
  }
  s.end_marker = j.value("endMarker", true);
  if (j.contains("error")) s.error = j.at("error").get<std::string>();
  s.end = end_from(j.value("end", std::string("finish")));
  s.stamp = j.value("stamp", false);
  return s;
}

std::vector<Action> actions_from(const json& body) {
  std::vector<Action> out;
  for (const json& step : body) {
    if (!step.is_object()) fail("each body step must be an object");
    // The first key that matches decides the step, in the order of these branches. A step with
    // both "write" and "pauseMs" therefore only writes.
    if (step.contains("write")) {
      out.push_back(Action::write(step.at("write").get<std::string>(), step.value("stamp", false)));
    } else if (step.contains("pauseMs")) {
      out.push_back(Action::pause(Millis(step.at("pauseMs").get<long>())));
    } else if (step.contains("keepAlive")) {
      const json& k = step.at("keepAlive");
      const int count = k.value("count", 1);
      const Millis every(k.value("everyMs", 1000));
      // The pause comes before the comment, so count 3 with everyMs 1000 writes after about 1, 2
      // and 3 seconds. A count of zero or less adds nothing.
      for (int i = 0; i < count; ++i) {
        out.push_back(Action::pause(every));
        out.push_back(Action::write(keep_alive_comment()));
      }
    } else if (step.value("close", false)) {
      out.push_back(Action::close());
    } else if (step.value("reset", false)) {
      out.push_back(Action::reset());
    } else if (step.value("hold", false)) {
      out.push_back(Action::hold());
    } else {
      // Also reached by a step like {"close": false}, because the three ending keys count only
      // when they are true.
      fail("unknown body step " + step.dump());
    }
  }
  return out;
}

ScriptEntry entry_from(const json& j) {
  if (!j.is_object()) fail("a reply must be an object");
  ScriptEntry e;
  e.filter = filter_from(j.value("route", std::string("any")));
  e.sticky = j.value("sticky", false);
  Reply& r = e.reply;
  // "stream" wins when "body" is given too. The helpers assign the whole Reply, so status, framing
  // and headers have to be applied after this block or they would be lost.
  if (j.contains("stream")) {
    r = stream_reply(stream_from(j.at("stream")));
  } else if (j.contains("body") && j.at("body").is_string()) {
    // The empty content type makes body_reply add no header, which leaves room for one from the
    // script or for the JSON default at the end.
    r = body_reply(200, j.at("body").get<std::string>(), "");
  } else if (j.contains("body")) {
    r.body = actions_from(j.at("body"));
  }
  // The current status serves as the fallback, so the 200 set by a helper stays unless the script
  // names another.
  r.status = j.value("status", r.status);
  if (j.contains("framing")) r.framing = framing_from(j.at("framing").get<std::string>());
  r.before_headers = Millis(j.value("delayHeadersMs", 0));
  if (j.contains("headers")) {
    const json& h = j.at("headers");
    if (h.is_object()) {
      for (const auto& [k, v] : h.items()) r.header(k, v.get<std::string>());
    } else if (h.is_array()) {
      // The list form keeps the script's order and can name one header twice, which the object
      // form cannot.
      for (const json& pair : h) r.header(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    } else {
      fail("\"headers\" must be an object or a list of pairs");
    }
  }
  bool has_type = false;
  for (const auto& [k, v] : r.headers) {
    if (k == "content-type") has_type = true;
  }
  // Only a string body gets this default. A stream already carries its own type, and a body made
  // of steps goes out with whatever headers the script gave.
  if (!has_type && j.contains("body") && j.at("body").is_string()) {
    r.header("content-type", "application/json");
  }
  return e;
}

}  // namespace

Script parse_script(std::string_view json_text) {
  json doc;
  try {
    doc = json::parse(json_text);
  } catch (const json::exception& e) {
    fail(std::string("the script is not JSON: ") + e.what());
  }
  Script script;
  try {
    const json* replies = nullptr;
    // Either key marks the object as a whole script. Any other object is taken as one reply, so
    // {"body": "hi"} gives a script with a single entry.
    if (doc.is_object() && (doc.contains("replies") || doc.contains("models"))) {
      if (doc.contains("models")) script.models = doc.at("models").get<std::vector<std::string>>();
      if (doc.contains("replies")) replies = &doc.at("replies");
    } else if (doc.is_array()) {
      replies = &doc;
    } else {
      script.replies.push_back(entry_from(doc));
    }
    // Still null when the document was a single reply or held only "models", and then there is no
    // list to walk.
    if (replies) {
      if (!replies->is_array()) fail("\"replies\" must be a list");
      for (const json& r : *replies) script.replies.push_back(entry_from(r));
    }
  } catch (const json::exception& e) {
    // Covers missing keys and wrong types reported by at() and get(). Errors raised through fail
    // are not json exceptions, so they pass this handler with their own text.
    fail(std::string("bad script: ") + e.what());
  }
  return script;
}

void apply_script(FakeProvider& server, const Script& script) {
  // An empty list counts as not given, so "models": [] leaves the server's list alone.
  if (!script.models.empty()) server.set_models(script.models);
  for (const auto& e : script.replies) {
    if (e.sticky) {
      server.set_default(e.reply, e.filter);
    } else {
      server.push(e.reply, e.filter);
    }
  }
}

std::string requests_json(const std::vector<RecordedRequest>& requests,
                           std::chrono::steady_clock::time_point epoch) {
  json out = json::array();
  for (const auto& rq : requests) {
    json headers = json::array();
    // Pairs in an array keep the order and any repeated names, which a JSON object would lose.
    for (const auto& [k, v] : rq.headers) headers.push_back(json::array({k, v}));
    // arrivedMs is a fraction-bearing count from epoch: a request 1.5 s after it gives 1500.0, and
    // one before it gives a negative number.
    out.push_back({{"method", rq.method},
                   {"target", rq.target},
                   {"path", rq.path},
                   {"query", rq.query},
                   {"headers", headers},
                   {"body", rq.body},
                   {"route", route_name(rq.route)},
                   {"arrivedMs", std::chrono::duration<double, std::milli>(rq.arrived - epoch).count()},
                   {"inFlight", rq.in_flight},
                   {"connection", rq.connection}});
  }
  // Recorded bytes need not be valid UTF-8. The default handler would throw on them, while this
  // one writes a replacement character.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kivo::fake
