#pragma once
// The shell test host (or another program) under WebKitWebDriver: the driver
// started on a free loopback port, a session that launches the program with
// --automation, and both ended again. For tests and benchmarks that drive
// the pages of the real shell.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webdriver.hpp"

namespace kivo::e2e {

// The standard output of a shell command line without its trailing line feeds and blanks;
// "" when it fails to run.
std::string command_output(const std::string& command);

// HOME and the XDG folders inside `home`, created (the runtime folder private), as the
// environment of a program that must not touch the user's own files.
std::map<std::string, std::string> private_home_environment(const std::filesystem::path& home);

// When the process `pid` started (in clock ticks after boot), 0 when it is gone: with its pid, what
// tells it from a later process that got the same pid.
unsigned long long process_start(pid_t pid);

// Why the process `pid` that started at `start` is not running, "" while it runs: gone (its pid
// free or another process's), ended (a zombie not yet reaped), or already on its way out
// (SIGKILL pending, or exiting). Only the process itself counts: a process it started (a web or
// network process, a short-lived helper) may end or be gone while it runs on.
std::string process_ended(pid_t pid, unsigned long long start);

// Ends `root` and every process below it, and waits until each is gone or a zombie. They are
// all stopped first, until a look finds no new one, and only then killed: a process that is
// killed while its children still start more leaves those it started after the look behind,
// handed to init and out of reach.
void end_process_tree(pid_t root);

class HostSession {
 public:
  // Starts the driver and the session. missing() names what this machine lacks for it (the
  // display, WebKitWebDriver): a test skips. error() says why it failed otherwise: a test fails.
  // `environment` is set for the driver and so for the program it starts (a private HOME, for
  // instance). The driver listens on `port`, or on a free one when it is 0 or the driver cannot
  // listen there.
  explicit HostSession(const std::string& binary, const std::map<std::string, std::string>& environment = {},
                       int port = 0);
  // Ends the session, the program (its pid as its `pid` command replied) and the driver.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  const std::string& missing() const { return missing_; }
  const std::string& error() const { return error_; }
  // The file that keeps the standard error of the driver and the program it started.
  const std::filesystem::path& stderr_file() const { return stderr_file_; }
  WebDriver& driver() { return *driver_; }
  // The program the driver started (its child), -1 without a session; the session's end makes
  // sure it is gone.
  pid_t host_pid() const { return host_pid_; }
  // Why the program is not running, "" while it runs (process_ended).
  std::string program_not_running() const;
  // Ends the program and every process it started (end_process_tree), while the driver is there
  // to reap it. A program whose session the driver lost is let go by the driver: it would
  // outlive the session's end and hold what it holds (kivo's one-instance lock).
  void end_program();

 private:
  std::unique_ptr<WebDriver> driver_;
  std::string missing_;
  std::string error_;
  pid_t driver_pid_ = -1;
  pid_t host_pid_ = -1;
  unsigned long long host_start_ = 0;
  std::filesystem::path stderr_file_;
};

// The driver's word that it has lost its session, "" while it has it: `error` ended one of its
// calls. It says so ("invalid session id") to the calls after its link to the program closed; a
// call in flight at that moment ends in "unknown error", so the driver is asked once more.
std::string lost_session(const WebDriver& driver, const WebDriverError& error);

// A program started under a session with its pages loaded.
struct LoadedHost {
  // Always set; its missing() says what the machine lacks (the display, the driver): the test skips.
  std::unique_ptr<HostSession> session;
  // Window label -> WebDriver handle of each loaded page.
  std::map<std::string, std::string> handles;
  // Why the pages did not load: the test fails (the session is kept for its standard error).
  std::string error;
  // The error of each lost session that the program was started again after.
  std::vector<std::string> restarts;
};

// Starts `binary` under a session and waits up to `limit` for `windows` of its pages to load.
// The driver drops its session ("invalid session id: session deleted because of page crash or
// hang") whenever its link to the program closes or the program ends the automation session,
// which WebKit does when a web process or the network process of the program ends; the program
// itself runs on (and starts those again). A session lost while the pages load, its program
// running, ends the program and starts it again, at most twice, with `kept_folder` (its
// configuration folder, if given) put back as it was before the first start. Only the program's
// own end counts as its end (program_not_running), not that of a process it started. A program
// that ended, or pages that never load, fail with the first error.
LoadedHost start_with_pages(const std::string& binary, const std::map<std::string, std::string>& environment,
                            std::size_t windows, std::chrono::milliseconds limit,
                            const std::filesystem::path& kept_folder = {});

}  // namespace kivo::e2e
