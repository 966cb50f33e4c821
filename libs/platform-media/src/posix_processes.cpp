// Child processes on POSIX: started with posix_spawnp, fed and read without blocking the caller.

#include "kivo/platform/posix_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Runs external tools in two ways. One starts a child, hands its input text to a writer thread and
// returns at once with a handle for polling, waiting or killing. The other starts a child with
// empty input, collects both outputs until they end and then takes the exit status. Both go
// through the same spawn step and afterwards close the parent's copies of the child's pipe ends,
// since end-of-file and broken-pipe detection depend on that.
extern char** environ;

namespace kivo::platform {

namespace {

std::string system_reason(int error) { return std::strerror(error); }

// A file descriptor closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, which reset() skips, so each descriptor is closed once.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe, std::string> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold back
  // end-of-file. The dup2 file actions give the child copies without the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(system_reason(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's file actions, destroyed when dropped.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

Result<pid_t, std::string> spawn_process(const std::vector<std::string>& argv, FileActions& actions) {
  // With an empty argv, args[0] would be the null terminator.
  if (argv.empty()) return unexpected(system_reason(EINVAL));
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno.
  int error = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (error != 0) return unexpected(system_reason(error));
  return pid;
}

// Writes everything, or stops when the reader has gone (the child ended or
// was killed). SIGPIPE is blocked on this thread, so that shows up as EPIPE.
void feed(Fd fd, std::string text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closing the write end gives the child end-of-file; one that reads to the end would otherwise
  // keep waiting.
  fd.reset();
  // Take a pending SIGPIPE along, so that it is never delivered elsewhere.
  timespec no_wait{};
  while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
  }
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, std::thread feeder) : pid_(pid), feeder_(std::move(feeder)) {}
  ~PosixChild() override {
    // Left running: the feeder owns what it uses and ends with the child.
    if (feeder_.joinable()) feeder_.detach();
  }
  void kill_and_reap() override {
    // Once collected, the pid may belong to an unrelated process, so it must not be signalled
    // again.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    // Joined after the child is gone: a feeder stuck on a full pipe gets EPIPE once the last read
    // end closes, while joining first could wait forever.
    if (feeder_.joinable()) feeder_.join();
  }
  bool running() override {
    if (reaped_) return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs. The call that sees it ended also collects it, so
    // reaped_ has to remember that for later calls.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  void wait_for_exit() override {
    if (!reaped_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  std::thread feeder_;
};

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads both outputs to their end, whichever writes first.
void drain(Fd& out, Fd& err, ProcessOutput& output) {
  char buffer[8192];
  while (out.get() >= 0 || err.get() >= 0) {
    // poll skips a negative descriptor and sets its revents to 0, so a closed output drops out
    // while the other is still read.
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End-of-file or a read error closes this output; the loop ends when both are at -1.
      if (n <= 0) {
        (i == 0 ? out : err).reset();
        continue;
      }
      (i == 0 ? output.standard_output : output.standard_error).append(buffer, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

Result<std::unique_ptr<ChildProcess>, std::string> PosixProcessLauncher::spawn(
    const std::vector<std::string>& argv, std::string standard_input) {
  auto input = make_pipe();
  if (!input) return unexpected(std::move(input).error());
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), input->read.get(), STDIN_FILENO);
  auto pid = spawn_process(argv, actions);
  if (!pid) return unexpected(std::move(pid).error());
  // If the parent kept this end, the feeder's write would block instead of failing after the child
  // has gone.
  input->read.reset();
  std::thread feeder(feed, std::move(input->write), std::move(standard_input));
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(*pid, std::move(feeder)));
}

Result<ProcessOutput, std::string> PosixProcessLauncher::run_captured(const std::vector<std::string>& argv) {
  auto out = make_pipe();
  if (!out) return unexpected(std::move(out).error());
  auto err = make_pipe();
  if (!err) return unexpected(std::move(err).error());
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  auto pid = spawn_process(argv, actions);
  if (!pid) return unexpected(std::move(pid).error());
  // While the parent holds a write end, read never reports end-of-file and drain would not return.
  out->write.reset();
  err->write.reset();

  ProcessOutput output;
  // Drained before waiting: a child with more output than a pipe holds would block in write and
  // never exit.
  drain(out->read, err->read, output);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(system_reason(errno));
  }
  output.exit_status = exit_status_of(status);
  return output;
}

}  // namespace kivo::platform
