// The shell test host under WebKitWebDriver, started and ended for a test.

#include "host_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

HostSession::HostSession(const std::string& binary, const std::map<std::string, std::string>& environment) {
  if (!std::getenv("DISPLAY")) {
    missing_ = "DISPLAY is not set (scripts/test.sh starts an X server)";
    return;
  }
  if (access("/usr/bin/WebKitWebDriver", X_OK) != 0) {
    missing_ = "WebKitWebDriver is not installed (webkit2gtk-driver, scripts/setup.sh)";
    return;
  }
  const int port = free_loopback_port();
  // The program writes to the driver's standard error: both are kept in the build tree.
  stderr_file_ = test_support::keep_stderr(std::filesystem::path(binary).filename().string());
  driver_pid_ = fork();
  if (driver_pid_ == 0) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const int kept = open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (kept >= 0) dup2(kept, 2);
    std::string arg = "--port=" + std::to_string(port);
    execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  driver_ = std::make_unique<WebDriver>("http://127.0.0.1:" + std::to_string(port));
  for (int i = 0; i < 600 && !driver_->ready(); ++i) std::this_thread::sleep_for(100ms);
  if (!driver_->ready()) {
    error_ = "WebKitWebDriver did not start";
    return;
  }
  try {
    driver_->new_session(
        {{"alwaysMatch",
          {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", nlohmann::json::array({"--automation"})}}}}}});
    driver_->set_program(driven_program(driver_pid_));
  } catch (const WebDriverError& e) {
    error_ = "no session: " + e.message;
  }
}

void HostSession::read_host_pid(const std::string& handle) {
  driver_->switch_to(handle);
  nlohmann::json pid = driver_->execute_async(
      "const done = arguments[0]; window.__KIVO__.invoke('pid').then(done, () => done(null));");
  if (pid.is_number()) set_host_pid(pid.get<pid_t>());
}

HostSession::~HostSession() {
  if (driver_ && driver_->has_session()) {
    try {
      driver_->delete_session();
    } catch (const WebDriverError&) {
      // The program is ended below either way.
    }
  }
  for (pid_t pid : {host_pid_, driver_pid_}) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) {
      if (pid == driver_pid_ && waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(100ms);
    }
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    if (pid == driver_pid_) waitpid(pid, nullptr, 0);
  }
}

}  // namespace kivo::e2e
