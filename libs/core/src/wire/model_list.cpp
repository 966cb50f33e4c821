// Reading a provider's model-list reply.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kivo/core/wire.hpp"

namespace kivo::core {
namespace {

// The reader's description without its "[json.exception...] " tag.
std::string describe_parse_error(const nlohmann::json::parse_error& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    if (const auto close = text.find("] "); close != std::string_view::npos) {
      text.remove_prefix(close + 2);
    }
  }
  return std::string(text);
}

}  // namespace

Result<std::vector<std::string>, CoreError> parse_model_list(WireKind wire, std::string_view body) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return kivo::unexpected(
        CoreError::unexpected_response("模型列表不是合法 JSON：" + describe_parse_error(e)));
  }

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
