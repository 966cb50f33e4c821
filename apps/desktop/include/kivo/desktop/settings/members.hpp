#pragma once
// The small records that live inside the settings: per-scene models and the action taken at a
// reached spending limit. The provider/model pair, the monthly limit and the user's own styles
// are the core's records, reused here under the same names.

#include <optional>
#include <vector>

#include "kivo/core/limits.hpp"
#include "kivo/core/style.hpp"

namespace kivo::desktop {

using core::CustomStyle;
using core::FewShotExample;
using core::ModelRef;
using core::ProviderLimit;

// The model chosen for each kind of request; an absent scene has no override. `compare` lists the
// models a multi-model comparison may use.
struct SceneModels {
  std::optional<ModelRef> selection;
  std::optional<ModelRef> compose;
  std::optional<ModelRef> silent_replace;
  std::optional<ModelRef> ocr;
  std::vector<ModelRef> compare;
  std::optional<ModelRef> word_card;

  friend bool operator==(const SceneModels&, const SceneModels&) = default;
};

// What a reached monthly limit does: only report it, or also move the request to another
// provider that is still under its limit.
enum class LimitAction { Warn, Failover };

// "warn" or "failover".
const char* limit_action_name(LimitAction action) noexcept;

// A deep copy of one custom style (the record owns all its texts, so a copy shares nothing).
CustomStyle clone_custom_style(const CustomStyle& style);

}  // namespace kivo::desktop
