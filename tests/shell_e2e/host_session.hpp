#pragma once
// The shell test host (or another program) under WebKitWebDriver: the driver
// started on a free loopback port, a session that launches the program with
// --automation, and both ended again. For tests and benchmarks that drive
// the pages of the real shell.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "webdriver.hpp"

namespace kivo::e2e {

// The standard output of a shell command line without its trailing line feeds and blanks;
// "" when it fails to run.
std::string command_output(const std::string& command);

// HOME and the XDG folders inside `home`, created (the runtime folder private), as the
// environment of a program that must not touch the user's own files.
std::map<std::string, std::string> private_home_environment(const std::filesystem::path& home);

class HostSession {
 public:
  // Starts the driver and the session. missing() names what this machine lacks for it (the
  // display, WebKitWebDriver): a test skips. error() says why it failed otherwise: a test fails.
  // `environment` is set for the driver and so for the program it starts (a private HOME, for
  // instance).
  explicit HostSession(const std::string& binary, const std::map<std::string, std::string>& environment = {});
  // Ends the session, the program (its pid as its `pid` command replied) and the driver.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const std::string& missing() const { return missing_; }
  const std::string& error() const { return error_; }
  // What went wrong, if anything: missing() or error().
  const std::string& why() const { return missing_.empty() ? error_ : missing_; }
  // The file that keeps the standard error of the driver and the program it started.
  const std::filesystem::path& stderr_file() const { return stderr_file_; }
  WebDriver& driver() { return *driver_; }
  // Remembers the program's pid, read from the page in `handle`'s window.
  void read_host_pid(const std::string& handle);
  // The driver's process (the program is its child), and the program's pid when the caller
  // found it another way; the session's end then makes sure it is gone.
  pid_t driver_pid() const { return driver_pid_; }
  void set_host_pid(pid_t pid) {
    host_pid_ = pid;
    driver_->set_program(pid);
  }

 private:
  std::unique_ptr<WebDriver> driver_;
  std::string missing_;
  std::string error_;
  pid_t driver_pid_ = -1;
  pid_t host_pid_ = -1;
  std::filesystem::path stderr_file_;
};

}  // namespace kivo::e2e
