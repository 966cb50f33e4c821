#pragma once
// Simulated child processes, region-capture tool, text recognizer and
// modifier watch, each answering what the test scripted and recording how it
// was called.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/platform/modifier_tap.hpp"
#include "kivo/platform/processes.hpp"
#include "kivo/platform/screen.hpp"

namespace kivo::platform::testing {

// The state of one simulated child, shared with the launcher's record.
struct SimChildState {
  std::vector<std::string> argv;
  std::string standard_input;
  std::size_t others_running_at_start = 0;  // earlier children not yet stopped
  bool running = true;
  bool killed = false;
  bool reaped = false;
  bool waited = false;  // reaped by wait_for_exit, after it ended on its own
};

class SimProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>, std::string> spawn(const std::vector<std::string>& argv,
                                                           std::string standard_input) override;
  Result<ProcessOutput, std::string> run_captured(const std::vector<std::string>& argv) override;

  std::optional<std::string> fail_spawn;    // the system's reason
  std::optional<std::string> fail_capture;  // the system's reason
  ProcessOutput captured_output;
  std::vector<std::shared_ptr<SimChildState>> children;  // every spawned child
  std::vector<std::vector<std::string>> captured_runs;
};

class SimRegionTool final : public RegionCaptureTool {
 public:
  bool is_capture_allowed() override { return allowed; }
  Result<void, PlatformError> capture_to(const std::filesystem::path& png_path) override;

  bool allowed = true;
  // The file the tool writes; none: the user cancels and nothing is written.
  std::optional<std::string> png_bytes;
  std::optional<PlatformError> fail_start;
  std::vector<std::filesystem::path> runs;
};

class SimTextRecognizer final : public TextRecognizer {
 public:
  Result<std::vector<RecognizedLine>, PlatformError> recognize(const ScreenshotImage& image) override;

  std::vector<RecognizedLine> lines;
  std::optional<PlatformError> failure;
  int calls = 0;
};

// Reports the scripted start, then delivers the scripted events and returns.
class SimModifierTap final : public ModifierEventTap {
 public:
  void run(const std::function<void(Result<void, PlatformError>)>& started,
           const std::function<void(const TapEvent&)>& on_event) override;
  void reenable() override { ++reenabled; }
  void stop() override { ++stopped; }

  std::optional<PlatformError> start_failure;
  std::vector<TapEvent> events;
  int reenabled = 0;
  int stopped = 0;
};

}  // namespace kivo::platform::testing
