#pragma once
// The comparison run: one text sent to up to four provider/model pairs at once, their answers
// streamed side by side into the compare window.
//
// The run picks the pairs (the comparison list of the scene models, else the providers the
// user listed for comparing, else the whole catalogue; only providers with a key, at most four
// distinct pairs, those under their monthly limit when any is), builds one prompt for all of
// them as a translation does, announces the cards with "compare://start" and starts one column
// per card. Each column streams its answer as "compare://delta" and ends with exactly one
// "compare://done" or "compare://error"; a finished column leaves a usage row and, when its
// answer is whole, a history row with the scene "compare". A comparison never chunks, never
// falls back to another model and never writes anything back.
//
// Threads: the run and its columns are pool tasks; every column starts before any is awaited,
// and the run's task ends once the last column has. A newer comparison sets the shared cancel
// flag, which every running column's call notices within about 100 ms.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/core/limits.hpp"
#include "kivo/core/prompt.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/settings/settings.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kNoComparePairNotice =
    "没有可用于对比的模型：先在设置里为至少两个供应商填好 API Key";
inline constexpr std::string_view kCompareScene = "compare";
inline constexpr std::size_t kMaxCompareColumns = 4;

// What one column needs, all of it its own (the handle and client are shared).
struct CompareColumnTask {
  AppHandle app;
  std::string model;
  std::string api_key;  // as read at column start; empty when none could be read
  core::ChatRequest request;
  std::string provider_id;
  std::string text;
  std::string target_lang;  // display name
  std::string style_id;     // the settings' style as stored
  std::optional<std::string> base_url;
  std::optional<std::string> source_lang;  // detected code
  std::shared_ptr<core::HttpClient> http_client;
  const core::BuiltinProvider* provider = nullptr;
  CancelFlag cancel;
  std::uint64_t run_id = 0;
  std::uint32_t index = 0;
  RunLimits limits{};  // the send limit and the transport's waits
};

// Runs the comparison to the end of its last column. Any thread; blocks until then.
void compare_run(const AppHandle& app, std::string text, CancelFlag cancel, std::uint64_t run_id,
                 const RunLimits& limits = {});

// One column: the streamed call, its deltas and exactly one done or error event, whatever
// stops it.
void run_compare_column(CompareColumnTask task);

// The comparison run as ModelRuns takes it.
ModelRuns::CompareRunner compare_runner(RunLimits limits = {});

// The model compared for a provider: the settings' model for the settings' own provider (when
// not blank, trimmed), else the catalogue's default model; none outside the catalogue or
// without a default.
std::optional<std::string> model_for_provider(const Settings& settings, std::string_view provider_id);

// Whether a provider has a stored key that is not blank (a keyring failure counts as none).
using HasKey = std::function<bool(std::string_view provider_id)>;

// The candidate filters: each takes its list from `pos` on and gives the next accepted pair,
// leaving `pos` after it; none at the end.
// A pair of the scene models' comparison list with a key and a model that are not blank (as
// stored).
std::optional<core::ModelRef> next_scene_compare_candidate(std::span<const core::ModelRef> pairs,
                                                           std::size_t& pos, const HasKey& has_key);
// A listed provider with a key and a model from model_for_provider.
std::optional<core::ModelRef> next_provider_candidate(std::span<const std::string> provider_ids,
                                                      std::size_t& pos, const Settings& settings,
                                                      const HasKey& has_key);
// A pair whose provider has no limit or has spent less than it; the first entry of a provider
// in `spend` counts, no entry is no spend.
std::optional<core::ModelRef> next_candidate_within_limit(
    std::span<const core::ModelRef> pairs, std::size_t& pos, std::span<const core::ProviderLimit> limits,
    std::span<const std::pair<std::string, double>> spend);

// The pairs a comparison of these settings runs, in card order (at most four, distinct, the
// limits applied unless they would leave none).
std::vector<core::ModelRef> compare_candidates(const Settings& settings, const HasKey& has_key,
                                               std::span<const std::pair<std::string, double>> spend);

}  // namespace kivo::desktop
