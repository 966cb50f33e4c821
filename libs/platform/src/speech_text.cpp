// The text as the speech tool reads it: Markdown fences, marks and empty lines dropped.

#include "kivo/core/text.hpp"
#include "kivo/platform/speech.hpp"

namespace kivo::platform {

namespace {

bool has_alphanumeric(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    if (core::is_alphanumeric(core::decode_utf8_at(line, pos))) return true;
  }
  return false;
}

// Lines trimmed; empty lines, fence lines and lines of marks alone dropped;
// the rest joined with one space.
std::string join_spoken_lines(std::string_view text) {
  std::string joined;
  while (true) {
    auto end = text.find('\n');
    auto line = core::trim(text.substr(0, end));
    if (!line.empty() && !line.starts_with("```") && has_alphanumeric(line)) {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return joined;
}

// Words split at runs of white space, joined with one space.
std::string collapse_spacing(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    auto start = pos;
    auto c = core::decode_utf8_at(text, pos);
    if (core::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::string clean_speech_text(std::string_view text) {
  auto spoken = join_spoken_lines(text);
  for (auto& c : spoken) {
    if (c == '*' || c == '`' || c == '#' || c == '_') c = ' ';
  }
  return collapse_spacing(spoken);
}

}  // namespace kivo::platform
