/*
 * Simulates child processes, region capture, text recognition and the modifier tap with results
 * set beforehand. A preset failure is returned in place of the normal result. The launcher and
 * each child handle share one state object, so what happened to a child can be read after its
 * handle is destroyed.
 */
#include "kivo/platform/testing/sim_media.hpp"

#include <fstream>

namespace kivo::platform::testing {

namespace {
class SimChild final : public ChildProcess {
 public:
  explicit SimChild(std::shared_ptr<SimChildState> state) : state_(std::move(state)) {}
  void kill_and_reap() override {
    // A child already reaped is not marked as killed, so the flag tells a forced stop from an exit
    // that was waited for.
    if (!state_->reaped) state_->killed = true;
    state_->running = false;
    state_->reaped = true;
  }
  bool running() override { return state_->running; }
  // The child ends on its own at once.
  void wait_for_exit() override {
    if (state_->reaped) return;
    state_->running = false;
    state_->reaped = state_->waited = true;
  }

 private:
  std::shared_ptr<SimChildState> state_;
};
}  // namespace

Result<std::unique_ptr<ChildProcess>, std::string> SimProcessLauncher::spawn(
    const std::vector<std::string>& argv, std::string standard_input) {
  if (fail_spawn) return unexpected(*fail_spawn);
  auto state = std::make_shared<SimChildState>();
  state->argv = argv;
  state->standard_input = std::move(standard_input);
  // Counted before the new child joins the list, so it does not count itself. An earlier child
  // that has ended but was not reaped still adds 1.
  for (const auto& earlier : children) state->others_running_at_start += earlier->reaped ? 0 : 1;
  children.push_back(state);
  return std::unique_ptr<ChildProcess>(std::make_unique<SimChild>(state));
}

Result<ProcessOutput, std::string> SimProcessLauncher::run_captured(const std::vector<std::string>& argv) {
  captured_runs.push_back(argv);
  if (fail_capture) return unexpected(*fail_capture);
  return captured_output;
}

Result<void, PlatformError> SimRegionTool::capture_to(const std::filesystem::path& png_path) {
  runs.push_back(png_path);
  if (fail_start) return unexpected(*fail_start);
  // Without bytes no file is written and the call still succeeds, which capture_region takes as a
  // cancelled capture.
  if (png_bytes) {
    std::ofstream out(png_path, std::ios::binary | std::ios::trunc);
    out << *png_bytes;
  }
  return {};
}

Result<std::vector<RecognizedLine>, PlatformError> SimTextRecognizer::recognize(const ScreenshotImage&) {
  ++calls;
  if (failure) return unexpected(*failure);
  return lines;
}

void SimModifierTap::run(const std::function<void(Result<void, PlatformError>)>& started,
                         const std::function<void(const TapEvent&)>& on_event) {
  if (start_failure) {
    started(unexpected(*start_failure));
    return;
  }
  // Reported before the first event; after a start failure no events follow. Everything runs
  // inside this call.
  started(Result<void, PlatformError>());
  for (const auto& event : events) on_event(event);
}

}  // namespace kivo::platform::testing
