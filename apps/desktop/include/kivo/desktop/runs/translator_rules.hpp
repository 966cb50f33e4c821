#pragma once
// The small decisions of a translation run: which key counts as usable, which model a job
// uses, which remedies a failed run offers, and how a word-mode answer becomes a card.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/word_card.hpp"
#include "kivo/desktop/runs/events.hpp"
#include "kivo/desktop/runs/job.hpp"
#include "kivo/desktop/settings/settings.hpp"

namespace kivo::desktop {

// A local server needs no key: its key (or an empty one) is always usable. Every other
// provider needs a key that is not blank; the key is handed on untrimmed.
std::optional<std::string> usable_api_key(core::KeyPolicy policy, const std::optional<std::string>& key);

// The model a run asks `provider` for: the job's model override, else the settings' model
// (both trimmed, when not blank), else the provider's default model as it stands. The
// settings' model belongs to the settings' provider: a job that names another provider
// without a model gets that provider's default model.
std::string choose_model(const Settings& settings, const core::BuiltinProvider& provider,
                         const TranslationJob& job);

// The remedies a failed run offers for an error of that kind, in the order they are shown.
std::vector<ErrorAction> remedy_actions(core::CoreErrorKind kind);

// Reads the card out of a word-mode answer: a code fence around it and any text before the
// first "{" or after the last "}" are dropped; blank senses and examples are left out. None
// when the answer is no card or the card's word is blank.
std::optional<core::WordCard> parse_word_card(std::string_view reply);

}  // namespace kivo::desktop
