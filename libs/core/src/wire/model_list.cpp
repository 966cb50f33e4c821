// Reading a provider's model-list reply.

#include <algorithm>

#include "kivo/core/wire.hpp"
#include "kivo/json/read.hpp"

namespace kivo::core {

Result<std::vector<std::string>, CoreError> parse_model_list(WireKind wire, std::string_view body) {
  // Any endpoint can answer here: the strict reader turns every malformed reply (numbers beyond
  // a double's range and runaway nesting included) into a message, never an exception.
  auto parsed = kivo::json::parse(body);
  if (!parsed) {
    return kivo::unexpected(
        CoreError::unexpected_response("模型列表不是合法 JSON：" + parsed.error()));
  }
  const nlohmann::json& reply = *parsed;

  const bool gemini = wire == WireKind::Gemini;
  std::vector<std::string> ids;
  if (!reply.is_object()) return ids;
  const auto list = reply.find(gemini ? "models" : "data");
  if (list == reply.end() || !list->is_array()) return ids;

  const char* const id_key = gemini ? "name" : "id";
  constexpr std::string_view kGeminiPrefix = "models/";
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto id = entry.find(id_key);
    if (id == entry.end() || !id->is_string()) continue;
    std::string name = id->get<std::string>();
    if (gemini && name.starts_with(kGeminiPrefix)) name.erase(0, kGeminiPrefix.size());
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace kivo::core
