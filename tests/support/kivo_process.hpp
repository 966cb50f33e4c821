#pragma once
// The real kivo as a test or benchmark starts it: a private home, configuration and runtime
// folder (so runs never meet each other's files or single-instance lock), the process started
// with --ready-fd and ended by its pid, its windows found with xdotool, its memory from /proc.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef KIVO_STDERR_DIR
#include "kivo_stderr.hpp"  // a test program keeps kivo's standard error in the build tree
#endif

namespace kivo::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The binary the tests start: the build's kivo, when the target names it.
#ifdef KIVO_BINARY
inline constexpr const char* kKivoBinary = KIVO_BINARY;
#else
inline constexpr const char* kKivoBinary = "kivo";
#endif

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z' for a zombie...), 0 when the process is gone.
inline char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size() ? 0 : stat[close_paren + 2];
}

// Whether the process runs: it is there and has not ended. A process that ended stays listed as
// a zombie until its parent reaps it, which for a program the test started itself is only the
// test's own wait.
inline bool alive(pid_t pid) {
  if (pid <= 0) return false;
  const char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

// True once `ok` holds, asked every 50 ms; false when the limit passes first.
inline bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!ok()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A private home, configuration and runtime folder.
class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "kivo-startup-e2e-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "run"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path config() const { return root_ / "home/.config/app.kivo.desktop"; }
  fs::path root() const { return root_; }

  // Whether kivo is given XDG_RUNTIME_DIR: a start from a login script, `su` or cron has none.
  bool with_runtime_dir = true;

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="})
        if (entry.starts_with(name)) entry.clear();
      if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "home/.config").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "home/.local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "home/.cache").string());
    if (with_runtime_dir) env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    return env;
  }

 private:
  fs::path root_;
};

// One kivo process (kKivoBinary): started with --ready-fd, its standard error kept in a file, ended by pid.
class Kivo {
 public:
  // `binary`: another build of the program (e.g. a copy of kivo_update_test).
  Kivo(const Sandbox& box, std::string name, std::string binary = kKivoBinary)
#ifdef KIVO_STDERR_DIR
      : err_(keep_stderr(name)) {
#else
      : err_(box.root() / (name + ".stderr")) {
#endif
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    std::vector<std::string> env = box.environment();
    pid_ = fork();
    if (pid_ == 0) {
      // dup2 onto itself would keep close-on-exec: the pipe may already sit on descriptor 7.
      if (ready[1] == 7) fcntl(7, F_SETFD, 0);
      else dup2(ready[1], 7);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execle(binary.c_str(), "kivo", "--ready-fd", "7", static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(ready[1]);
    ready_fd_ = ready[0];
  }
  ~Kivo() {
    end();
    if (ready_fd_ >= 0) close(ready_fd_);
  }

  pid_t pid() const { return pid_; }

  // True once set-up has returned; false when the process ended first or time ran out.
  bool wait_ready(std::chrono::milliseconds limit = 30s) {
    pollfd p{ready_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[128];
    const auto n = read(ready_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    ready_line_.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // The line kivo wrote once set-up had returned, with what set-up decided that no window shows
  // yet (e.g. "ready; welcome guide not shown\n"); empty before wait_ready.
  const std::string& ready_line() const { return ready_line_; }

  // The exit status once it has ended, none when it is still running after the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::string standard_error() const { return read_file(err_); }

  // Window ids of this process with exactly this title.
  std::vector<std::string> windows(const std::string& title, bool visible_only) const {
    std::string cmd = "xdotool search --all " + std::string(visible_only ? "--onlyvisible " : "") + "--pid " +
                      std::to_string(pid_) + " --name '^" + title + "$' 2>/dev/null";
    // xdotool's walk of the window tree gives up when another client's window vanishes during
    // it (other tests share the display), so an empty answer is asked again.
    std::vector<std::string> ids;
    for (int attempt = 0; attempt < 3 && ids.empty(); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(100ms);
      std::istringstream lines(output_of(cmd));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    }
    return ids;
  }

  bool wait_visible(const std::string& title, std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (!windows(title, true).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  fs::path err_;
  pid_t pid_ = -1;
  int ready_fd_ = -1;
  std::string ready_line_;
};

// Every process below root, root included (the web and network processes kivo starts).
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree, todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    tree.push_back(pid);
    for (pid_t c : children[pid]) todo.push_back(c);
  }
  return tree;
}

// The process's name as the kernel keeps it (at most 15 characters), "" when it is gone.
inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// One field of /proc/<pid>/smaps_rollup (e.g. "Pss:"), in kB, summed over a process and
// everything below it.
inline long tree_rollup_kb(pid_t root, const std::string& field) {
  long total = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
      long kb = 0;
      if (key == field && rollup >> kb) {
        total += kb;
        break;
      }
    }
  }
  return total;
}

// The proportional set size in kB of a process and everything below it.
inline long tree_pss_kb(pid_t root) { return tree_rollup_kb(root, "Pss:"); }

}  // namespace kivo::test_support
