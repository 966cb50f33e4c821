#pragma once
// A whole application for headless tests: AppState built from the given settings in a test
// folder, the handle over RecordingShell and the simulated desktop, a real task pool, and runs
// that record what the actions hand over instead of calling a provider.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/runs/job.hpp"
#include "kivo/desktop/testing/recording_shell.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"
#include "kivo/platform/testing/sim_media.hpp"
#include "kivo/platform/testing/sim_secret_store.hpp"

namespace kivo::desktop::testing {

// A translation as handed over, without its handle (which would keep the application alive).
struct HandedTranslation {
  TranslationJob job;
  std::optional<std::string> source_app_pid;
  CancelFlag cancel;
  std::uint64_t request_id = 0;
};

struct HandedCompare {
  std::string text;
  CancelFlag cancel;
  std::uint64_t run_id = 0;
};

// Records the handed-over work; thread-safe.
class RecordingRuns final : public RunEntries {
 public:
  void translation_task(TranslationTask task) override;
  void compare_run(const AppHandle& app, std::string text, CancelFlag cancel,
                   std::uint64_t run_id) override;

  std::vector<HandedTranslation> translations() const;
  std::vector<HandedCompare> compares() const;

  // Makes the next calls throw this text (an unexpected failure of the run).
  void fail_with(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<HandedTranslation> translations_;
  std::vector<HandedCompare> compares_;
  std::string failure_;
};

// What a test may put in place of the defaults (no HTTP client, no history database, runs
// that only record).
struct TestAppParts {
  std::shared_ptr<core::HttpClient> http_client;
  bool open_history = false;          // a real history.db in the configuration folder
  std::shared_ptr<RunEntries> runs;   // the handle's runs; `TestApp::runs` still records nothing then
};

class TestApp {
 public:
  // The three kept windows exist; the pointer is at (100, 200) on one 1920 × 1080 screen.
  explicit TestApp(const std::filesystem::path& config_dir, Settings settings = default_settings(),
                   TestAppParts parts = {});
  ~TestApp();

  platform::testing::SimDesktop desktop;
  platform::testing::SimSecretStore secrets;
  platform::testing::SimProcessLauncher processes;
  platform::testing::SimRegionTool region_tool;
  platform::testing::SimTextRecognizer recognizer;
  std::shared_ptr<RecordingShell> shell;
  std::shared_ptr<RecordingRuns> runs;
  std::shared_ptr<TaskPool> pool;
  std::shared_ptr<AppState> state;
  AppHandle handle;
};

}  // namespace kivo::desktop::testing
