// The shell test host under WebKitWebDriver, started and ended for a test.

#include "host_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kivo_process.hpp"
#include "kivo_stderr.hpp"
#include "x_capture.hpp"

namespace kivo::e2e {

using namespace std::chrono_literals;

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::map<std::string, std::string> private_home_environment(const std::filesystem::path& home) {
  std::map<std::string, std::string> environment;
  for (auto [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
                           {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"},
                           {"XDG_RUNTIME_DIR", "/run"}}) {
    std::filesystem::create_directories(home.string() + sub);
    environment[name] = home.string() + sub;
  }
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  return environment;
}

namespace {

// Whether `pid` runs WebKitWebDriver with a socket listening on the loopback `port` (IPv4 or
// IPv6). Until it has replaced itself with the driver, a child forked from a test holds the
// test's own sockets.
bool driver_listens_on(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (std::filesystem::read_symlink(proc + "/exe", ec) != "/usr/bin/WebKitWebDriver") return false;
  std::vector<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) sockets.push_back(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::istringstream lines(test_support::read_file(proc + table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (std::find(sockets.begin(), sockets.end(), inode) != sockets.end()) return true;
    }
  }
  return false;
}

}  // namespace

HostSession::HostSession(const std::string& binary, const std::map<std::string, std::string>& environment,
                         int port) {
  if (!std::getenv("DISPLAY")) {
    missing_ = "DISPLAY is not set (scripts/test.sh starts an X server)";
    return;
  }
  if (access("/usr/bin/WebKitWebDriver", X_OK) != 0) {
    missing_ = "WebKitWebDriver is not installed (webkit2gtk-driver, scripts/setup.sh)";
    return;
  }
  // The program writes to the driver's standard error: both are kept in the build tree.
  stderr_file_ = test_support::keep_stderr(std::filesystem::path(binary).filename().string());
  std::ofstream(stderr_file_, std::ios::trunc).close();
  // A free port is free at the moment it is chosen: another program may take it before the
  // driver listens on it. The driver then ends, and whatever answers on the port is not it: only
  // an answer while this driver listens there counts, and another port is tried.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const int listen_port = attempt == 1 && port > 0 ? port : free_loopback_port();
    driver_pid_ = fork();
    if (driver_pid_ == 0) {
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      const int kept = open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (kept >= 0) dup2(kept, 2);
      std::string arg = "--port=" + std::to_string(listen_port);
      execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    driver_ = std::make_unique<WebDriver>("http://127.0.0.1:" + std::to_string(listen_port));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool ended = false;
    while (!(ended = waitpid(driver_pid_, nullptr, WNOHANG) == driver_pid_) &&
           !(driver_listens_on(driver_pid_, listen_port) && driver_->ready()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    if (ended) {
      driver_pid_ = -1;
      continue;
    }
    if (!driver_listens_on(driver_pid_, listen_port) || !driver_->ready()) error_ = "WebKitWebDriver did not start";
    break;
  }
  if (driver_pid_ <= 0) error_ = "WebKitWebDriver did not start: it could not listen on a free port, three times";
  if (!error_.empty()) return;
  try {
    driver_->new_session(
        {{"alwaysMatch",
          {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", nlohmann::json::array({"--automation"})}}}}}});
    // The program is the driver's child; the session's end makes sure it is gone.
    host_pid_ = driven_program(driver_pid_);
    host_start_ = process_start(host_pid_);
    driver_->set_program(host_pid_);
  } catch (const WebDriverError& e) {
    error_ = "no session: " + e.message;
  }
}

namespace {

// Whether the text of /proc/<pid>/status has SIGKILL among the signals pending for the process
// ("SigPnd:") or for its thread group ("ShdPnd:").
bool kill_pending(const std::string& status) {
  constexpr unsigned long long kKillBit = 1ULL << (SIGKILL - 1);
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if ((std::stoull(line.substr(7), nullptr, 16) & kKillBit) != 0) return true;
  }
  return false;
}

// What /proc/<pid>/stat says of a process; state 0 when it is gone.
struct ProcessStat {
  char state = 0;
  unsigned long flags = 0;
  unsigned long long start = 0;  // clock ticks after boot
};

ProcessStat read_stat(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return {};
  // After the name: state ppid pgrp session tty_nr tpgid flags, then eleven counters and times,
  // num_threads itrealvalue starttime.
  std::istringstream fields(stat.substr(close_paren + 1));
  ProcessStat read;
  long long skipped = 0;
  fields >> read.state;
  for (int i = 0; i < 5; ++i) fields >> skipped;
  fields >> read.flags;
  for (int i = 0; i < 12; ++i) fields >> skipped;
  fields >> read.start;
  return fields ? read : ProcessStat{};
}

}  // namespace

unsigned long long process_start(pid_t pid) { return read_stat(pid).start; }

std::string process_ended(pid_t pid, unsigned long long start) {
  const std::string named = "process " + std::to_string(pid) + " (" + test_support::process_name(pid) + ")";
  const ProcessStat stat = read_stat(pid);
  if (stat.state == 0) return named + " is gone";
  if (stat.start != start) return named + " is another process (the one started before it is gone)";
  if (stat.state == 'Z' || stat.state == 'X') return named + " has ended";
  // A killed process with many threads stays runnable ('R') for a while on a loaded machine
  // before it becomes a zombie; it is already ending once the kernel marks it exiting or
  // SIGKILL is pending for it.
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  if ((stat.flags & kExiting) != 0) return named + " is exiting";
  const std::string status = test_support::read_file("/proc/" + std::to_string(pid) + "/status");
  if (status.empty()) return named + " is gone";
  if (kill_pending(status)) return named + " was killed";
  return "";
}

void end_process_tree(pid_t root) {
  // A process that has stopped starts no other, and its children stay its own. One that was just
  // sent SIGSTOP may still be inside a fork, whose child then comes after the look: the tree is
  // looked at again once every process in it has stopped, until that look finds no new one.
  std::vector<pid_t> stopped;
  for (bool found = true; found;) {
    found = false;
    for (pid_t pid : test_support::process_tree(root)) {
      if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
      kill(pid, SIGSTOP);
      stopped.push_back(pid);
      found = true;
    }
    for (pid_t pid : stopped) {
      test_support::eventually([pid] {
        const char state = test_support::process_state(pid);
        return state == 0 || state == 'T' || state == 't' || state == 'Z';
      }, 10s);
    }
  }
  for (pid_t pid : stopped) kill(pid, SIGKILL);
  for (pid_t pid : stopped) {
    test_support::eventually([pid] {
      const char state = test_support::process_state(pid);
      return state == 0 || state == 'Z';  // gone, or ended and left for its parent (or init) to reap
    }, 10s);
  }
}

std::string lost_session(const WebDriver& driver, const WebDriverError& error) {
  const auto said = [](const std::string& message) { return message.find(": invalid session id:") != std::string::npos; };
  if (said(error.message)) return error.message;
  try {
    driver.window_handles();
    return "";
  } catch (const WebDriverError& next) {
    return said(next.message) ? next.message : "";
  }
}

std::string HostSession::program_not_running() const {
  if (host_pid_ <= 0) return "the program is not running under the driver";
  return process_ended(host_pid_, host_start_);
}

void HostSession::end_program() {
  if (host_pid_ <= 0) return;
  if (process_start(host_pid_) == host_start_) end_process_tree(host_pid_);
  host_pid_ = -1;
}

LoadedHost start_with_pages(const std::string& binary, const std::map<std::string, std::string>& environment,
                            std::size_t windows, std::chrono::milliseconds limit,
                            const std::filesystem::path& kept_folder) {
  namespace fs = std::filesystem;
  const fs::path before = kept_folder.empty() ? fs::path() : fs::path(kept_folder.string() + ".before-start");
  if (!kept_folder.empty()) {
    fs::remove_all(before);
    fs::copy(kept_folder, before, fs::copy_options::recursive);
  }
  LoadedHost host;
  std::string first_error;
  for (int attempt = 1;; ++attempt) {
    host.session = std::make_unique<HostSession>(binary, environment);
    if (!host.session->missing().empty()) break;
    if (!host.session->error().empty()) {
      host.error = host.session->error() + (first_error.empty() ? "" : "\n(after a lost session: " + first_error + ")");
      break;
    }
    try {
      host.handles = host.session->driver().windows_by_label(windows, limit);
      if (host.handles.size() < windows) {
        std::string labels;
        for (const auto& [label, handle] : host.handles) labels += " " + label;
        host.error = std::to_string(host.handles.size()) + " of " + std::to_string(windows) +
                     " pages loaded in time:" + labels;
      }
      break;
    } catch (const WebDriverError& e) {
      if (first_error.empty()) first_error = e.what();
      const std::string not_running = host.session->program_not_running();
      const std::string lost = lost_session(host.session->driver(), e);
      if (attempt == 3 || lost.empty() || !not_running.empty()) {
        host.error = "the pages did not load: " + first_error + (not_running.empty() ? "" : "\n(" + not_running + ")") +
                     (attempt > 1 ? "\nlast error: " + std::string(e.what()) : "");
        break;
      }
      host.restarts.push_back(lost);
      std::fprintf(stderr, "the driver lost its session while the pages loaded (%s); the program is started again\n",
                   lost.c_str());
    }
    host.session->end_program();
    host.session.reset();
    if (!kept_folder.empty()) {
      fs::remove_all(kept_folder);
      fs::copy(before, kept_folder, fs::copy_options::recursive);
    }
  }
  if (!kept_folder.empty()) fs::remove_all(before);
  return host;
}

HostSession::~HostSession() {
  if (driver_ && driver_->has_session()) {
    try {
      driver_->delete_session();
    } catch (const WebDriverError&) {
      // The program is ended below either way.
    }
  }
  // The program is asked to quit first, as the desktop asks.
  if (host_pid_ > 0 && process_ended(host_pid_, host_start_).empty()) {
    kill(host_pid_, SIGTERM);
    if (!test_support::eventually([this] { return !process_ended(host_pid_, host_start_).empty(); }, 5s) &&
        process_start(host_pid_) == host_start_)
      kill(host_pid_, SIGKILL);
  }
  if (driver_pid_ > 0) {
    kill(driver_pid_, SIGTERM);
    if (!test_support::eventually([this] { return waitpid(driver_pid_, nullptr, WNOHANG) == driver_pid_; }, 5s)) {
      kill(driver_pid_, SIGKILL);
      waitpid(driver_pid_, nullptr, 0);
    }
  }
}

}  // namespace kivo::e2e
