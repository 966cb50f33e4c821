// One kivo per user: the lock file, the socket beside it, and the request of a later start.

#include "kivo/desktop/startup/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <variant>

#include "kivo/result.hpp"

namespace kivo::desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockName = "app.kivo.desktop.lock";
constexpr std::string_view kSocketName = "app.kivo.desktop.sock";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until a line feed, the size limit or the deadline; what was read.
std::string read_line(int fd, Clock::time_point deadline, std::size_t limit) {
  std::string got;
  char buffer[64];
  while (got.size() < limit && got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Answer { Done, None, Foreign };

// The later start's side: connect (the first instance may still be binding), check that the
// listener is this user's, send, wait.
Answer ask_first_instance(const std::filesystem::path& socket_path, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  sockaddr_un addr;
  if (!socket_address(socket_path, addr)) return Answer::None;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::None;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return Answer::Foreign;
      }
      bool answered = write_all(fd, kShowSettingsRequest) &&
                      read_line(fd, deadline, kRequestDoneAnswer.size()) == kRequestDoneAnswer;
      ::close(fd);
      return answered ? Answer::Done : Answer::None;
    }
    ::close(fd);
    if (Clock::now() >= deadline) return Answer::None;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Opens the lock file, creating it private to this user. Anyone who can open the file can hold
// the lock, so one that is not this user's regular file of mode 0600 is not trusted: its
// holder could be anybody, who would make every start of kivo end without running.
kivo::Result<int, std::string> open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // whatever the umask took away
    return fd;
  }
  if (errno != EEXIST) return kivo::unexpected(errno_text(path.string()));
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return kivo::unexpected(errno_text(path.string()));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) {
    ::close(fd);
    return kivo::unexpected(path.string() + " 不是当前用户权限为 0600 的文件");
  }
  return fd;
}

// One location's claim; a lock or an answer that is not this user's is refused with the reason.
struct Refused {
  std::string why;
};
using LocationClaim = std::variant<std::unique_ptr<InstanceGuard>, AlreadyRunning, Refused>;

}  // namespace

InstancePaths instance_paths(std::optional<std::string_view> runtime_dir,
                             const std::filesystem::path& config_dir) {
  if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/') {
    std::filesystem::path dir(*runtime_dir);
    return {dir / kLockName, dir / kSocketName};
  }
  return private_instance_paths(config_dir);
}

struct InstanceGuard::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::filesystem::path socket_path;
  std::thread listener;

  ~Impl() {
    if (listener.joinable()) {
      char byte = 1;
      while (::write(stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
      }
      listener.join();
    }
    for (int fd : {stop_pipe[0], stop_pipe[1]})
      if (fd >= 0) ::close(fd);
    if (listen_fd >= 0) {
      ::close(listen_fd);
      std::error_code ec;
      std::filesystem::remove(socket_path, ec);
    }
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
  }

  void serve(const std::function<void()>& on_show_settings) {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client, on_show_settings);
      ::close(client);
    }
  }

  // Only a process of the same user is heard; a slow or silent peer is dropped after a second.
  static void answer(int client, const std::function<void()>& on_show_settings) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
      return;
    auto deadline = Clock::now() + std::chrono::seconds(1);
    if (read_line(client, deadline, 64) != kShowSettingsRequest) return;
    try {
      on_show_settings();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivo: %s\n", e.what());
      return;
    }
    write_all(client, kRequestDoneAnswer);
  }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::~InstanceGuard() = default;

void InstanceGuard::listen(std::function<void()> on_show_settings) {
  Impl& i = *impl_;
  if (i.listen_fd < 0 || i.listener.joinable()) return;
  if (::pipe2(i.stop_pipe, O_CLOEXEC) != 0) return;
  i.listener = std::thread([&i, fn = std::move(on_show_settings)] {
    pthread_setname_np(pthread_self(), "kivo-instance");
    i.serve(fn);
  });
}

namespace {

LocationClaim claim_at(const InstancePaths& paths, std::chrono::milliseconds wait) {
  std::error_code ec;
  const auto folder = paths.lock.parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    if (std::filesystem::create_directories(folder, ec))
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  auto impl = std::make_unique<InstanceGuard::Impl>();
  auto lock_fd = open_lock_file(paths.lock);
  if (!lock_fd) return Refused{std::move(lock_fd).error()};
  impl->lock_fd = *lock_fd;
  while (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Refused{errno_text(paths.lock.string())};
    // The lock file is this user's own, so its holder is this user's kivo whatever answers on
    // the socket: another user's process there planted the socket, and a second instance would
    // share the running one's settings and history.
    switch (ask_first_instance(paths.socket, wait)) {
      case Answer::Done:
        return AlreadyRunning{true, {}};
      case Answer::None:
        return AlreadyRunning{false, "它没有回应"};
      case Answer::Foreign:
        return AlreadyRunning{false, "回应 " + paths.socket.string() + " 的进程不属于当前用户"};
    }
  }

  // The lock is ours, so a socket file that is there is a crashed instance's.
  impl->socket_path = paths.socket;
  sockaddr_un addr;
  if (!socket_address(paths.socket, addr)) {
    std::fprintf(stderr, "kivo: 单实例套接字路径过长：%s\n", paths.socket.c_str());
    return std::make_unique<InstanceGuard>(std::move(impl));
  }
  std::filesystem::remove(paths.socket, ec);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Only this user may connect, whatever the folder's mode.
    mode_t old_mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound == 0 && ::listen(fd, 8) == 0) {
      impl->listen_fd = fd;
    } else {
      std::fprintf(stderr, "kivo: 单实例套接字不可用：%s\n", std::strerror(errno));
      ::close(fd);
    }
  }
  return std::make_unique<InstanceGuard>(std::move(impl));
}

InstanceClaim as_claim(LocationClaim claim) {
  if (auto* guard = std::get_if<std::unique_ptr<InstanceGuard>>(&claim)) return std::move(*guard);
  if (auto* running = std::get_if<AlreadyRunning>(&claim)) return *running;
  return std::move(std::get<Refused>(claim).why);
}

}  // namespace

InstancePaths private_instance_paths(const std::filesystem::path& config_dir) {
  return {config_dir / kLockName, config_dir / kSocketName};
}

InstanceClaim claim_single_instance(const InstancePaths& paths, std::chrono::milliseconds wait) {
  return as_claim(claim_at(paths, wait));
}

InstanceClaim claim_single_instance(const InstancePaths& paths, const InstancePaths& private_paths,
                                    std::chrono::milliseconds wait) {
  LocationClaim claim = claim_at(paths, wait);
  auto* refused = std::get_if<Refused>(&claim);
  if (refused == nullptr || paths.lock == private_paths.lock) return as_claim(std::move(claim));
  std::fprintf(stderr, "kivo: 单实例锁不可信（%s），改用 %s\n", refused->why.c_str(),
               private_paths.lock.parent_path().c_str());
  return as_claim(claim_at(private_paths, wait));
}

}  // namespace kivo::desktop
