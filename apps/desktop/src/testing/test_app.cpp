// A whole application for headless tests, over the recording shell and the simulated desktop.

#include "kivo/desktop/testing/test_app.hpp"

#include <stdexcept>
#include <utility>

namespace kivo::desktop::testing {

// Supplies the application under test and the run entries that note work instead of doing it.
// RecordingRuns stores each job it is handed and only then throws, if a failure text is set, so a
// test sees the job even when the hand-over fails. TestApp joins the application state, the
// recording shell, the task pool and the simulated desktop into one handle, through which the code
// under test reaches them.
void RecordingRuns::translation_task(TranslationTask task) {
  std::lock_guard lock(mutex_);
  translations_.push_back({std::move(task.job), std::move(task.source_app_pid), std::move(task.cancel),
                           task.request_id});
  if (!failure_.empty()) throw std::runtime_error(failure_);
}

void RecordingRuns::compare_run(const AppHandle&, std::string text, CancelFlag cancel,
                                std::uint64_t run_id) {
  std::lock_guard lock(mutex_);
  compares_.push_back({std::move(text), std::move(cancel), run_id});
  if (!failure_.empty()) throw std::runtime_error(failure_);
}

std::vector<HandedTranslation> RecordingRuns::translations() const {
  std::lock_guard lock(mutex_);
  return translations_;
}

std::vector<HandedCompare> RecordingRuns::compares() const {
  std::lock_guard lock(mutex_);
  return compares_;
}

// The text applies to translations and compares alike, on every later call; an empty text turns
// failing off.
void RecordingRuns::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

namespace {

std::shared_ptr<ManagedStates> managed_with(std::shared_ptr<AppState> state) {
  auto managed = std::make_shared<ManagedStates>();
  managed->manage(std::move(state));
  return managed;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order of this list, so
// handle must be declared after the shell, runs, pool and state it takes. When parts brings its
// own run entries the handle uses those, and runs records nothing.
TestApp::TestApp(const std::filesystem::path& config_dir, Settings settings, TestAppParts parts)
    : shell(std::make_shared<RecordingShell>()),
      runs(std::make_shared<RecordingRuns>()),
      pool(std::make_shared<TaskPool>()),
      state(build_app_state(config_dir, StoredRecords{std::move(settings), {}, {}}, std::move(parts.http_client),
                            parts.open_history ? prepare_history_store(config_dir, 0) : PreparedHistory{})),
      handle(managed_with(state), shell,
             std::make_shared<DesktopServices>(DesktopServices{desktop, desktop.pasteboard, desktop,
                                                               desktop.clock, secrets, processes,
                                                               region_tool, recognizer}),
             pool, parts.runs ? std::move(parts.runs) : std::shared_ptr<RunEntries>(runs)) {
  // These three exist from the start, so build_window on them returns early and builds() stays 0,
  // whereas "quick" is absent until something builds it.
  for (const char* label : {"panel", "compose", "compare"}) shell->add_window(label);
  // The pointer lies inside the single work area set next, so work_area_at finds it by containment
  // and not by its fallback.
  shell->set_pointer(ScreenPoint{100, 200});
  shell->set_work_areas({ScreenRect{0, 0, 1920, 1080}});
}

TestApp::~TestApp() {
  // Tasks hold copies of the handle; they end before the desktop they point at goes.
  pool->wait_idle();
}

}  // namespace kivo::desktop::testing
