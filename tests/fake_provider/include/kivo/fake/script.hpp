#pragma once
// Reading scripted replies from JSON and writing the request log as JSON.

#include <string>
#include <string_view>
#include <vector>

#include "kivo/fake/provider.hpp"

namespace kivo::fake {

struct ScriptEntry {
  Reply reply;
  RouteFilter filter = RouteFilter::Any;
  bool sticky = false;  // a default rather than a one-time reply
};

struct Script {
  std::vector<std::string> models;  // empty: keep the server's models
  std::vector<ScriptEntry> replies;
};

// Reads a script document: an object with "models" and "replies", an array of
// replies, or one reply object. Throws std::runtime_error with the reason.
Script parse_script(std::string_view json_text);

// Applies a script to a running server.
void apply_script(FakeProvider& server, const Script& script);

// The request log as a JSON array.
std::string requests_json(const std::vector<RecordedRequest>& requests,
                          std::chrono::steady_clock::time_point epoch);

}  // namespace kivo::fake
