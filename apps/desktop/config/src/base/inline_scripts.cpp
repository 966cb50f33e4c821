/*
 * Extracts inline script text from a page by plain string search rather than full HTML parsing. An
 * unclosed tag or element makes the whole result empty instead of giving a partial list.
 */
#include "kivo/desktop/config/inline_scripts.hpp"

#include <cctype>

namespace kivo::desktop {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a start tag's attribute text holds a src attribute.
bool has_src(const std::string& attrs) {
  for (std::size_t at = attrs.find("src"); at != std::string::npos; at = attrs.find("src", at + 1)) {
    // The match must start a word and be followed by '=', so "data-src=" does not count, while
    // "src =" does.
    const bool word_start = at == 0 || std::isspace(static_cast<unsigned char>(attrs[at - 1]));
    std::size_t next = at + 3;
    while (next < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[next]))) ++next;
    if (word_start && next < attrs.size() && attrs[next] == '=') return true;
  }
  return false;
}

}  // namespace

// The text of every inline script element of a page (those without src).
std::optional<std::vector<std::string>> inline_scripts(std::string_view page) {
  const std::string html(page);
  // Folding works byte by byte and keeps the length, so positions found here also index html, from
  // which the text is cut with its case intact.
  const std::string folded = lower(html);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = folded.find("<script", pos)) != std::string::npos) {
    const std::size_t after_name = pos + 7;
    if (after_name < folded.size() && !std::isspace(static_cast<unsigned char>(folded[after_name])) &&
        folded[after_name] != '>') {
      pos = after_name;  // another element, such as <scripts>
      continue;
    }
    const std::size_t tag_end = folded.find('>', after_name);
    if (tag_end == std::string::npos) return std::nullopt;
    const std::size_t close = folded.find("</script", tag_end + 1);
    if (close == std::string::npos) return std::nullopt;
    if (!has_src(folded.substr(after_name, tag_end - after_name))) {
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    // Resumes behind the 8 characters of "</script", so script text itself is not searched for
    // further start tags.
    pos = close + 8;
  }
  return out;
}

}  // namespace kivo::desktop
