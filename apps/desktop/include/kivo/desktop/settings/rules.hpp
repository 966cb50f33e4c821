#pragma once
// Small rules over a settings record for the translation runs and the action threads.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/core/error.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/desktop/settings/settings.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

// Where requests to `provider` go: a non-blank per-provider entry (trimmed) wins; otherwise the
// custom endpoint for CustomEndpoint (MissingBaseUrl when blank), MissingAzureEndpoint for
// Azure, and none (the catalogue default) for every other provider.
kivo::Result<std::optional<std::string>, core::CoreError> base_url_for(
    const Settings& settings, const core::BuiltinProvider& provider);

// Records `lang` as the target language last used for `app` (exact texts, no trimming); false
// when that pair was already stored.
bool remember_app_target_lang(Settings& settings, std::string_view app, std::string_view lang);

// Whether `app` is on the capture blacklist: trimmed and lower-cased, the name contains an
// entry or an entry contains the name. A blank name matches nothing, and so does a blank entry.
bool app_name_matches(std::span<const std::string> list, std::string_view app);

}  // namespace kivo::desktop
