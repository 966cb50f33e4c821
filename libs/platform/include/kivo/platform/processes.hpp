#pragma once
// Child processes, for the speech tool, its voice listing and the region tool.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo/result.hpp"

namespace kivo::platform {

// A started child. Dropping the handle without kill_and_reap leaves it running.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Sends the kill signal unless its exit was already collected, then waits
  // for it; every failure is ignored.
  virtual void kill_and_reap() = 0;
  // Whether it is still running (collects its exit when it has ended).
  virtual bool running() = 0;
  // Waits until it has ended and collects its exit, so that it leaves no zombie behind. This
  // default looks every 50 ms; a child that can block on its exit does so instead.
  virtual void wait_for_exit() {
    while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

// What a child wrote, once it ended.
struct ProcessOutput {
  std::string standard_output;
  std::string standard_error;
  int exit_status = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts argv[0] (looked up in PATH) with the arguments and returns without
  // waiting. Its standard input receives standard_input and then its end, fed
  // from beside the caller so that a long text never blocks it; output and
  // error are ours. The error is the system's reason.
  virtual Result<std::unique_ptr<ChildProcess>, std::string> spawn(
      const std::vector<std::string>& argv, std::string standard_input) = 0;
  // Runs argv with empty standard input, reads both outputs to their end and
  // waits for the exit. The error is the system's reason.
  virtual Result<ProcessOutput, std::string> run_captured(const std::vector<std::string>& argv) = 0;
};

}  // namespace kivo::platform
