#pragma once
// Small helpers of the X11 desktop tests: waiting, running a command, and
// feeding a child on its standard input.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "x11_test_window.hpp"

extern char** environ;

namespace kivo::platform::testing {

inline bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The default limit is one a loaded two-core machine meets; a state that comes returns at once.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    sleep_ms(5);
  }
  return done();
}

// Output of a short shell command, or none when it fails.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline bool have_tool(const std::string& name) {
  return run("command -v " + name + " >/dev/null && echo yes").has_value();
}

// A child that got `input` on its standard input; ended (killed if need be)
// and reaped when dropped.
class FedChild {
 public:
  FedChild(const std::vector<std::string>& argv, const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    std::size_t done = 0;
    while (pid_ != 0 && done < input.size()) {
      auto n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  }
  ~FedChild() {
    if (pid_ == 0) return;
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                    std::chrono::milliseconds(500))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  FedChild(const FedChild&) = delete;
  FedChild& operator=(const FedChild&) = delete;
  bool ok() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace kivo::platform::testing
