// The small decisions of a translation run: usable keys, model choice, remedies, word cards.

#include "kivo/desktop/runs/translator_rules.hpp"

#include <algorithm>

#include "kivo/core/text.hpp"

namespace kivo::desktop {

using core::CoreErrorKind;
using core::trim;

// Decides from its arguments alone, with no shared state, which key and model a translation run
// uses, which remedies go with an error and whether a reply holds a usable word card. Blank keys
// and model names count as absent, but an accepted key is returned untrimmed. Under the Local
// policy a missing key becomes an empty string, so the result is never none.
std::optional<std::string> usable_api_key(core::KeyPolicy policy, const std::optional<std::string>& key) {
  if (policy == core::KeyPolicy::Local) return key.value_or(std::string());
  if (!key || trim(*key).empty()) return std::nullopt;
  return key;
}

std::string choose_model(const Settings& settings, const core::BuiltinProvider& provider,
                         const TranslationJob& job) {
  if (job.model) {
    auto chosen = trim(*job.model);
    if (!chosen.empty()) return std::string(chosen);
  }
  // The configured model name applies only to the configured provider; another one gets its own
  // default, which may be empty.
  if (provider.id == settings.provider_id) {
    auto configured = trim(settings.model);
    if (!configured.empty()) return std::string(configured);
  }
  return std::string(provider.default_model);
}

std::vector<ErrorAction> remedy_actions(CoreErrorKind kind) {
  using A = ErrorAction;
  switch (kind) {
    case CoreErrorKind::MissingApiKey:
    case CoreErrorKind::InvalidApiKey:
    case CoreErrorKind::QuotaExceeded:
    case CoreErrorKind::MissingBaseUrl:
    case CoreErrorKind::MissingAzureEndpoint:
    case CoreErrorKind::NoModelConfigured: return {A::OpenModelSettings};
    case CoreErrorKind::RateLimited:
    case CoreErrorKind::Timeout:
    case CoreErrorKind::ProviderServerError: return {A::Retry, A::SwitchModel};
    case CoreErrorKind::NetworkUnreachable: return {A::Retry, A::CheckNetwork, A::UseLocalModel};
    case CoreErrorKind::RegionUnavailable: return {A::OpenModelSettings, A::CheckNetwork};
    case CoreErrorKind::ModelUnavailable: return {A::SwitchModel, A::OpenModelSettings};
    case CoreErrorKind::ContextTooLong:
    case CoreErrorKind::OutputTruncated: return {A::SwitchModel, A::Retry};
    case CoreErrorKind::UnexpectedResponse: return {A::Retry};
    case CoreErrorKind::Cancelled:
    case CoreErrorKind::TargetAppChanged:
    case CoreErrorKind::WriteBackFailed: return {};
  }
  return {};
}

std::optional<core::WordCard> parse_word_card(std::string_view reply) {
  constexpr std::string_view fence = "```";
  auto text = trim(reply);
  if (text.starts_with("```json")) {
    text.remove_prefix(7);
  } else if (text.starts_with(fence)) {
    text.remove_prefix(fence.size());
  }
  if (text.ends_with(fence)) text.remove_suffix(fence.size());
  text = trim(text);

  // Cuts from the first opening brace to the last closing one, so nested objects stay whole and
  // prose around them goes: 'Card: {"a":{}} done' becomes '{"a":{}}'. Without such a pair the text
  // is read as it stands.
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    text = text.substr(open, close - open + 1);
  }

  auto read = core::read_word_card(text);
  if (!read) return std::nullopt;
  core::WordCard card = std::move(read).value();
  // Blank entries are dropped without rejecting the card: a sense needs a definition, an example
  // needs text on at least one side. Only a blank word rejects it.
  std::erase_if(card.senses, [](const core::WordSense& s) { return trim(s.definition).empty(); });
  std::erase_if(card.examples, [](const core::WordExample& e) {
    return trim(e.source).empty() && trim(e.target).empty();
  });
  if (trim(card.word).empty()) return std::nullopt;
  return card;
}

}  // namespace kivo::desktop
