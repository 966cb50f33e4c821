#pragma once
// One attempt of a translation run, and the finishing of the one that succeeded.

#include <cstddef>
#include <optional>
#include <string>

#include "kivo/core/providers.hpp"
#include "kivo/core/stream.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/runs/translator.hpp"

namespace kivo::desktop {

// A candidate as it is called: its provider row (the limit's alternative, when one answers in
// its place), model, usable key, base URL override and place in the candidate list.
struct Attempt {
  const core::BuiltinProvider* provider = nullptr;
  std::string model;
  std::string key;
  std::optional<std::string> base_url;
  std::size_t position = 0;
};

// One attempt over the chunked path: every chunk of the text (cut to the candidate's budget)
// sent with at most four in flight, shown in source order as "lead + translation"; it fails
// with the first chunk that fails. Its outcome sums the chunks' counts and flags.
Result<core::StreamOutcome, core::CoreError> make_chunked_attempt(const AppHandle& app, TranslationRun& run,
                                                                  const Attempt& attempt,
                                                                  const core::HttpClient& client);

// After a successful attempt: cost, usage row, the in-place replacement, the word card, the
// history row and "translate://done". An error (a truncated answer that was to replace the
// user's text, a refused replacement) is the run's.
Result<void, core::CoreError> finish_run(const AppHandle& app, TranslationRun& run,
                                         const Attempt& attempt, core::StreamOutcome outcome);

}  // namespace kivo::desktop
