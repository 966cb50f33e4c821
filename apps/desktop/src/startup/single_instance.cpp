// One kivo per configuration folder: the lock file in that folder with the address of the
// first's socket in it, the request of a later start and the answers of the first, quitting or
// not.

#include "kivo/desktop/startup/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "kivo/result.hpp"

namespace kivo::desktop {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockName = "app.kivo.desktop.lock";
constexpr std::string_view kSocketName = "app.kivo.desktop.sock";
constexpr std::string_view kQuittingWhy = "它正在退出，请稍后再启动";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string hash_text(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// A folder's path with its links resolved as far as it exists: the same for every way of
// naming the folder.
std::filesystem::path folder_identity(const std::filesystem::path& folder) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(folder.empty() ? std::filesystem::path(".") : folder, ec);
  return ec ? std::filesystem::absolute(folder, ec) : resolved;
}

// Where a first instance listens: a socket file, or an abstract name (no file).
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t size = 0;
  std::filesystem::path file;  // empty for an abstract name
  std::string text;            // as the lock file holds it: the file, or "@" and the name
};

std::optional<SocketAddress> file_address(const std::filesystem::path& file) {
  const std::string& path = file.native();
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  if (path.empty() || path.front() != '/' || path.size() >= sizeof a.addr.sun_path ||
      path.find('\n') != std::string::npos)
    return std::nullopt;
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  a.file = file;
  a.text = path;
  return a;
}

std::optional<SocketAddress> abstract_address(std::string_view name) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof a.addr.sun_path - 1 ||
      name.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
    return std::nullopt;
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());  // after the leading NUL
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  a.text = "@" + std::string(name);
  return a;
}

std::optional<SocketAddress> parse_address(std::string_view text) {
  if (text.starts_with('@')) return abstract_address(text.substr(1));
  return file_address(std::filesystem::path(text));
}

// The first's places to listen, in order: the chosen socket; beside the lock, private to the
// user, when that one cannot be bound (no runtime folder, a name taken, a path too long); and an
// abstract name of this user and folder when neither can (no path fits an address, a file
// system without sockets).
std::vector<SocketAddress> socket_candidates(const InstancePaths& paths) {
  const auto folder = folder_identity(paths.lock.parent_path());
  std::vector<SocketAddress> candidates;
  auto add = [&candidates](std::optional<SocketAddress> a) {
    if (!a) return;
    for (const auto& c : candidates)
      if (c.text == a->text) return;
    candidates.push_back(std::move(*a));
  };
  add(file_address(folder_identity(paths.socket.parent_path()) / paths.socket.filename()));
  add(file_address(folder / kSocketName));
  add(abstract_address("app.kivo.desktop." + std::to_string(::geteuid()) + "." + hash_text(folder.native())));
  return candidates;
}

// The address the lock's holder wrote into the lock file, once it is there whole.
std::optional<SocketAddress> holders_address(int lock_fd) {
  char buffer[512];
  const ssize_t n = ::pread(lock_fd, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return parse_address(text.substr(0, end));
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

enum class Lock { Taken, Held, Failed };

// Failed leaves errno as the call left it.
Lock try_lock(int fd, const LockCall& lock) {
  while (lock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Failed;
  }
  return Lock::Taken;
}

// True once the lock is taken; false when the limit passes first.
bool wait_for_lock(int fd, const LockCall& lock, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (try_lock(fd, lock) == Lock::Taken) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

enum class Answer { Done, None, Foreign, Quitting, LockTaken };

struct Asked {
  Answer answer = Answer::None;
  std::string where;  // the address, when a foreign process answered
};

// The later start's side: read the first's address in the lock file, connect, check that the
// listener is this user's, send, wait. The first may still be binding, or be ending: it
// stopped listening, or closed the connection unanswered as it stopped. Its lock is tried
// meanwhile, and taken once let go.
Asked ask_first_instance(int lock_fd, const LockCall& lock, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (auto address = holders_address(lock_fd)) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return {};
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->addr), address->size) == 0) {
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
          ::close(fd);
          return {Answer::Foreign, address->text};
        }
        std::string answer;
        if (write_all(fd, kShowSettingsRequest)) answer = read_line(fd, deadline, kQuittingAnswer.size());
        ::close(fd);
        if (answer == kRequestDoneAnswer) return {Answer::Done, {}};
        if (answer == kQuittingAnswer) return {Answer::Quitting, {}};
      } else {
        ::close(fd);
      }
    }
    if (try_lock(lock_fd, lock) == Lock::Taken) return {Answer::LockTaken, {}};
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct LockFile {
  int fd = -1;
  std::filesystem::path path;
  // Its mode let other users open it until now: one of them may hold the lock.
  bool was_open_to_others = false;
};

// Opens the lock file, creating it private to this user. One that is this user's own regular
// file is made private whatever its mode (a configuration folder copied in with `cp -r` or
// checked out from a dotfile repository has it at 0644). It is opened without following a link
// and checked on the opened descriptor, so the mode set is never that of another file. One that
// is another user's, or not a regular file, is not trusted: whoever can open the file can hold
// the lock, and could make every start of kivo end without running.
kivo::Result<LockFile, std::string> open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // whatever the umask took away
    return LockFile{fd, path, false};
  }
  if (errno != EEXIST) return kivo::unexpected(errno_text(path.string()));
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return kivo::unexpected(errno_text(path.string()));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return kivo::unexpected(path.string() + " 不是当前用户自己的普通文件");
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    const std::string why = errno_text(path.string());
    ::close(fd);
    return kivo::unexpected(why);
  }
  return LockFile{fd, path, (st.st_mode & 077) != 0};
}

// Where the configuration folder's file system keeps no locks (a network home without a lock
// service): a lock in the runtime folder stands in, named after the folder's device and inode,
// so every name of the folder meets the same lock. Only a runtime folder private to this user
// is used: another user able to write there could hold the lock.
kivo::Result<LockFile, std::string> open_runtime_lock_file(const InstancePaths& paths) {
  if (paths.runtime.empty()) return kivo::unexpected(std::string("没有运行时文件夹"));
  struct stat runtime{};
  if (::stat(paths.runtime.c_str(), &runtime) != 0) return kivo::unexpected(errno_text(paths.runtime.string()));
  if (!S_ISDIR(runtime.st_mode) || runtime.st_uid != ::geteuid() || (runtime.st_mode & 077) != 0)
    return kivo::unexpected(paths.runtime.string() + " 不是当前用户私有的文件夹");
  const auto folder = paths.lock.parent_path().empty() ? std::filesystem::path(".") : paths.lock.parent_path();
  struct stat identity{};
  if (::stat(folder.c_str(), &identity) != 0) return kivo::unexpected(errno_text(folder.string()));
  char name[96];
  std::snprintf(name, sizeof name, "app.kivo.desktop.%llx.%llx.lock", static_cast<unsigned long long>(identity.st_dev),
                static_cast<unsigned long long>(identity.st_ino));
  return open_lock_file(paths.runtime / name);
}

}  // namespace

InstancePaths instance_paths(std::optional<std::string_view> runtime_dir,
                             const std::filesystem::path& config_dir) {
  if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/') {
    // Kivos of different configuration folders may share the runtime folder: each has a
    // socket name of its own there.
    const std::string name = "app.kivo.desktop." + hash_text(folder_identity(config_dir).native()) + ".sock";
    return {config_dir / kLockName, std::filesystem::path(*runtime_dir) / name, std::filesystem::path(*runtime_dir)};
  }
  return {config_dir / kLockName, config_dir / kSocketName, {}};
}

struct InstanceGuard::Impl {
  int lock_fd = -1;
  bool holds_lock = false;  // a later start's lock file is only looked at
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::filesystem::path socket_file;  // removed at the end; empty for an abstract name
  std::thread listener;
  std::mutex mutex;  // guards the two below
  std::shared_ptr<const std::function<void()>> on_show_settings;
  bool quitting = false;

  ~Impl() {
    if (listener.joinable()) {
      char byte = 1;
      while (::write(stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
      }
      listener.join();
    }
    for (int fd : {stop_pipe[0], stop_pipe[1]})
      if (fd >= 0) ::close(fd);
    // The socket and its address go before the lock: the start that takes it next lists its own.
    if (listen_fd >= 0) {
      ::close(listen_fd);
      std::error_code ec;
      if (!socket_file.empty()) std::filesystem::remove(socket_file, ec);
    }
    if (lock_fd >= 0) {
      if (holds_lock) (void)!::ftruncate(lock_fd, 0);
      ::close(lock_fd);  // releases the lock
    }
  }

  void start_listener() {
    if (listen_fd < 0 || listener.joinable()) return;
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
    listener = std::thread([this] {
      pthread_setname_np(pthread_self(), "kivo-instance");
      serve();
    });
  }

  void serve() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  // Only a process of the same user is heard; a slow or silent peer is dropped after a second.
  void answer(int client) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
      return;
    auto deadline = Clock::now() + std::chrono::seconds(1);
    if (read_line(client, deadline, 64) != kShowSettingsRequest) return;
    std::shared_ptr<const std::function<void()>> show;
    {
      std::lock_guard lock(mutex);
      if (quitting) {
        write_all(client, kQuittingAnswer);
        return;
      }
      show = on_show_settings;
    }
    try {
      if (show && *show) (*show)();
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
  {
    std::lock_guard lock(i.mutex);
    if (i.quitting) return;
    i.on_show_settings = std::make_shared<const std::function<void()>>(std::move(on_show_settings));
  }
  i.start_listener();
}

void InstanceGuard::answer_quitting() {
  Impl& i = *impl_;
  std::shared_ptr<const std::function<void()>> let_go;
  {
    std::lock_guard lock(i.mutex);
    i.quitting = true;
    let_go = std::move(i.on_show_settings);
  }
  let_go.reset();  // here, outside the lock: it may hold the application
  // A start that came before any listening is answered too.
  i.start_listener();
}

namespace {

// The first start's side, the lock taken: listen at the first place that can be bound and write
// its address into the lock file. Socket files of this folder's names are a crashed
// instance's, since the lock is ours.
std::unique_ptr<InstanceGuard> listen_as_first(std::unique_ptr<InstanceGuard::Impl> impl, const InstancePaths& paths) {
  impl->holds_lock = true;
  (void)!::ftruncate(impl->lock_fd, 0);  // the last holder's address
  const auto candidates = socket_candidates(paths);
  std::error_code ec;
  for (const auto& address : candidates)
    if (!address.file.empty()) std::filesystem::remove(address.file, ec);
  std::string failures;
  for (const auto& address : candidates) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    // Only this user may connect to a socket file, whatever the folder's mode.
    mode_t old_mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.size);
    ::umask(old_mask);
    if (bound == 0 && ::listen(fd, 8) == 0) {
      const std::string line = address.text + "\n";
      if (::pwrite(impl->lock_fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
        impl->listen_fd = fd;
        impl->socket_file = address.file;
        return std::make_unique<InstanceGuard>(std::move(impl));
      }
    }
    failures += (failures.empty() ? "" : "；") + address.text + ": " + std::strerror(errno);
    ::close(fd);
    if (bound == 0 && !address.file.empty()) std::filesystem::remove(address.file, ec);
  }
  std::fprintf(stderr, "kivo: 单实例套接字不可用：%s\n", failures.c_str());
  return std::make_unique<InstanceGuard>(std::move(impl));
}

}  // namespace

InstanceClaim claim_single_instance(const InstancePaths& paths, std::chrono::milliseconds wait,
                                    std::chrono::milliseconds quit_wait, const LockCall& lock) {
  std::error_code ec;
  const auto folder = paths.lock.parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    if (std::filesystem::create_directories(folder, ec))
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  auto impl = std::make_unique<InstanceGuard::Impl>();
  auto file = open_lock_file(paths.lock);
  if (!file) return std::move(file).error();
  impl->lock_fd = file->fd;
  bool open_to_others = file->was_open_to_others;
  std::filesystem::path lock_path = paths.lock;
  Lock state = try_lock(impl->lock_fd, lock);
  if (state == Lock::Failed && errno == ENOLCK) {
    const std::string refused = errno_text(paths.lock.string());
    auto stand_in = open_runtime_lock_file(paths);
    if (!stand_in) return refused + "；" + stand_in.error();
    ::close(impl->lock_fd);
    impl->lock_fd = stand_in->fd;
    open_to_others = stand_in->was_open_to_others;
    lock_path = stand_in->path;
    state = try_lock(impl->lock_fd, lock);
  }
  switch (state) {
    case Lock::Taken:
      break;
    case Lock::Failed:
      return errno_text(lock_path.string());
    case Lock::Held: {
      // The lock file is this user's own, so its holder is this user's kivo whatever answers on
      // the socket: another user's process there planted the socket, and a second instance
      // would share the running one's settings and history. Not so for a file other users could
      // open until now: one of them may hold it, and only an answer tells.
      const Asked asked = ask_first_instance(impl->lock_fd, lock, wait);
      if (open_to_others && (asked.answer == Answer::None || asked.answer == Answer::Foreign))
        return lock_path.string() + " 原先其他用户也能打开，占用它的进程没有作为 kivo 回应";
      switch (asked.answer) {
        case Answer::Done:
          return AlreadyRunning{true, {}};
        case Answer::None:
          return AlreadyRunning{false, "它没有回应"};
        case Answer::Foreign:
          return AlreadyRunning{false, "回应 " + asked.where + " 的进程不属于当前用户"};
        case Answer::Quitting:
          if (!wait_for_lock(impl->lock_fd, lock, quit_wait))
            return AlreadyRunning{false, std::string(kQuittingWhy)};
          break;
        case Answer::LockTaken:
          break;
      }
      break;
    }
  }
  return listen_as_first(std::move(impl), paths);
}

}  // namespace kivo::desktop
