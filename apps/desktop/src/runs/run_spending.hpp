#pragma once
// The monthly spending limit of one candidate of a translation run.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/providers.hpp"
#include "kivo/desktop/runs/translator.hpp"

namespace kivo::desktop {

// What a candidate at its limit does.
struct LimitChoice {
  std::string notice;  // "{} 本月已花 ${:.2}（上限 ${:.2}）" and what was done about it
  // With "failover": the first other catalogue provider with a default model, a non-blank key
  // and room under its own limit, with that key. None: the candidate is called all the same.
  const core::BuiltinProvider* alternative = nullptr;
  std::string alternative_key;
};

// None when the provider has no limit, is below it, or the spend cannot be read (no database,
// a failed query: the run goes on as if no limit were set). The spend is read on the first
// call of the run and kept in it.
std::optional<LimitChoice> check_candidate_limit(const AppHandle& app, TranslationRun& run,
                                                 std::string_view provider_id);

}  // namespace kivo::desktop
