#pragma once
// Child processes on POSIX: posix_spawn with PATH lookup, standard input fed
// by a writer thread of the child's own, outputs read with poll.
//
// One launcher serves every thread; a ChildProcess handle is used by one
// thread at a time (the speech lock's holder).

#include "kivo/platform/processes.hpp"

namespace kivo::platform {

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>, std::string> spawn(const std::vector<std::string>& argv,
                                                           std::string standard_input) override;
  Result<ProcessOutput, std::string> run_captured(const std::vector<std::string>& argv) override;
};

}  // namespace kivo::platform
