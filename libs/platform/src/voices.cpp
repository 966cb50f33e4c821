// The speech tool's voices: the listing read once per process, and the voice chosen for a language.

#include <algorithm>
#include <charconv>
#include <climits>

#include "kivo/core/text.hpp"
#include "kivo/platform/speech.hpp"

namespace kivo::platform {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits at runs of blanks and tabs, so no word is ever empty. The words are views into the line,
// not copies: parse_voice_line relies on that to find where the file column ends.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    auto start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "5" gives 5, while "5x", an empty text or a value beyond
  // int gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "en-us" gives en_US, "en-gb-x-rp" en_GB, "cmn" and "cmn-latn-pinyin" cmn.
std::string locale_of(std::string_view code) {
  auto dash = code.find('-');
  auto locale = core::ascii_lower(code.substr(0, dash));
  if (dash == std::string_view::npos) return locale;
  auto rest = code.substr(dash + 1);
  auto region = rest.substr(0, rest.find('-'));
  // Only a part of two letters counts as a region. In "cmn-latn-pinyin" the part after the first
  // dash is "latn", four letters, so the locale stays "cmn".
  if (region.size() == 2 && is_ascii_letter(region[0]) && is_ascii_letter(region[1])) {
    locale += '_';
    locale += ascii_upper(region[0]);
    locale += ascii_upper(region[1]);
  }
  return locale;
}

// "(zh-cmn 5)(zh 5)": each group a code and the priority of the voice for it.
std::vector<VoiceLanguage> parse_other_languages(std::string_view text) {
  std::vector<VoiceLanguage> languages;
  while (true) {
    auto open = text.find('(');
    if (open == std::string_view::npos) break;
    auto close = text.find(')', open);
    if (close == std::string_view::npos) break;
    auto words = split_words(text.substr(open + 1, close - open - 1));
    if (!words.empty()) {
      auto priority = words.size() > 1 ? parse_int(words[1]) : std::nullopt;
      // A group without a readable priority still names a language the voice speaks, but INT_MAX
      // ranks it behind the groups that have one.
      languages.push_back({std::string(words[0]), priority.value_or(INT_MAX)});
    }
    text.remove_prefix(close + 1);
  }
  return languages;
}

std::optional<Voice> parse_voice_line(std::string_view line) {
  auto words = split_words(line);
  // The columns read here are the priority (0), the language code (1) and the file (4); a shorter
  // line cannot hold them and is skipped.
  if (words.size() < 5) return std::nullopt;
  auto priority = parse_int(words[0]);  // the header line has none
  if (!priority) return std::nullopt;
  const auto& file = words[4];
  if (file.starts_with("mb/")) return std::nullopt;
  // The other languages follow the file column. Its view points into the line, so the pointer
  // difference is the offset of its end; with copied words this subtraction would be meaningless.
  auto after_file = line.substr(static_cast<std::size_t>(file.data() + file.size() - line.data()));
  return Voice{std::string(words[1]), locale_of(words[1]), *priority,
               parse_other_languages(after_file)};
}

// How highly the tool ranks the voice for a base code: the priority it gives the
// code itself, as its own language or another one; voices that only share the
// base come after all of those.
int rank_for(const Voice& voice, std::string_view base) {
  // The smaller number wins. A voice named "zh-cmn" with "(zh 5)" gets 5 for the base "zh"; one
  // that matches only through its locale keeps INT_MAX.
  int rank = INT_MAX;
  if (core::ascii_iequals(voice.name, base)) rank = voice.priority;
  for (const auto& other : voice.other_languages) {
    if (core::ascii_iequals(other.code, base)) rank = std::min(rank, other.priority);
  }
  return rank;
}

bool speaks_base(const Voice& voice, std::string_view base) {
  if (locale_language_matches(base, voice.locale)) return true;
  return std::any_of(voice.other_languages.begin(), voice.other_languages.end(),
                     [&](const VoiceLanguage& other) { return core::ascii_iequals(other.code, base); });
}

}  // namespace

const std::vector<Voice>& VoiceList::load_once(ProcessLauncher& launcher) {
  // The first call decides for the life of the object: an empty list from a failed run is kept
  // too, and launchers passed later are not used. Only an exception leaves the flag open for
  // another try.
  std::call_once(once_, [&] { voices_ = list_voices(launcher); });
  return voices_;
}

VoiceList& process_voice_list() {
  static VoiceList list;
  return list;
}

const std::vector<Voice>& load_voices_once(ProcessLauncher& launcher) {
  return process_voice_list().load_once(launcher);
}

std::vector<Voice> list_voices(ProcessLauncher& launcher) {
  auto output = launcher.run_captured({std::string(kSpeechTool), "--voices"});
  // A tool that could not be run looks to the callers like one without voices.
  if (!output) return {};
  return parse_voice_listing(output->standard_output);
}

std::vector<Voice> parse_voice_listing(std::string_view listing) {
  auto text = core::utf8_lossy(listing);
  // Views into text, which has to outlive the loop; the voices copy their strings and stay valid
  // after it.
  std::string_view rest = text;
  std::vector<Voice> voices;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    // Without a newline, end is npos and substr takes all that is left, so an unterminated last
    // line is parsed before the loop ends.
    if (auto voice = parse_voice_line(rest.substr(0, end))) voices.push_back(std::move(*voice));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return voices;
}

const std::vector<std::string_view>& avoided_voices() {
  static const std::vector<std::string_view> names{
      "Albert",  "Bad News", "Bahh",     "Bells",      "Boing",    "Bubbles", "Cellos",
      "Deranged", "Eddy",    "Flo",      "Fred",       "Good News", "Grandma", "Grandpa",
      "Hysterical", "Jester", "Junior",  "Kathy",      "Organ",    "Princess", "Ralph",
      "Reed",    "Rocko",    "Sandy",    "Shelley",    "Superstar", "Trinoids", "Whisper",
      "Wobble",  "Zarvox"};
  return names;
}

std::optional<std::string> first_preferred_voice(const std::vector<const Voice*>& candidates) {
  const auto& avoided = avoided_voices();
  for (const auto* voice : candidates) {
    bool is_avoided = std::any_of(avoided.begin(), avoided.end(), [&](std::string_view name) {
      return core::ascii_iequals(name, voice->name);
    });
    if (!is_avoided) return voice->name;
  }
  // None also when every candidate is avoided; choose_voice then falls back to an avoided one.
  return std::nullopt;
}

bool locale_language_matches(std::string_view base, std::string_view locale) {
  return core::ascii_iequals(locale.substr(0, locale.find('_')), base);
}

bool locale_equals_ignore_case(std::string_view code, std::string_view locale) {
  return core::ascii_iequals(code, locale);
}

std::optional<std::string> choose_voice(const std::vector<Voice>& voices, std::string_view language) {
  std::string code(core::trim(language));
  // Voice locales are written with an underscore, so "en-US" becomes "en_US" before the
  // comparison.
  std::replace(code.begin(), code.end(), '-', '_');
  auto underscore = code.find('_');
  std::string_view base = std::string_view(code).substr(0, underscore);

  std::vector<const Voice*> exact;
  std::vector<const Voice*> same;
  for (const auto& voice : voices) {
    // Without a region there is no exact match: plain "en" goes through the base list alone, where
    // the ranks decide.
    if (underscore != std::string::npos && locale_equals_ignore_case(code, voice.locale)) {
      exact.push_back(&voice);
    }
    if (speaks_base(voice, base)) same.push_back(&voice);
  }
  // Stable, so voices of equal rank keep the order of the listing. The exact matches are not
  // sorted and keep that order as well.
  std::stable_sort(same.begin(), same.end(), [&](const Voice* a, const Voice* b) {
    return rank_for(*a, base) < rank_for(*b, base);
  });

  // A voice that is not avoided wins even with another region: if the only en_GB voice is avoided,
  // a good en_US one is taken for "en-GB". Avoided voices serve only when nothing else speaks the
  // language.
  if (auto voice = first_preferred_voice(exact)) return voice;
  if (auto voice = first_preferred_voice(same)) return voice;
  if (!exact.empty()) return exact.front()->name;
  if (!same.empty()) return same.front()->name;
  return std::nullopt;
}

}  // namespace kivo::platform
