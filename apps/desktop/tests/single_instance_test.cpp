#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop_complete.hpp"
#include "kivo/desktop/startup/single_instance.hpp"
#include "test_files.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using test_files::TempDir;
using test_files::write_file;

using Guard = std::unique_ptr<InstanceGuard>;

Guard take_first(InstanceClaim claim) {
  if (!std::holds_alternative<Guard>(claim)) return nullptr;
  return std::move(std::get<Guard>(claim));
}

TEST(SingleInstance, TheLockIsTheConfigurationFoldersAndTheSocketPrefersTheRuntimeFolder) {
  const std::filesystem::path config = "/home/u/.config/app.kivo.desktop";
  auto in_run = instance_paths("/run/user/1000", config);
  EXPECT_EQ(in_run.lock, config / "app.kivo.desktop.lock");
  EXPECT_EQ(in_run.socket.parent_path(), "/run/user/1000");
  const std::string name = in_run.socket.filename().string();
  EXPECT_TRUE(name.starts_with("app.kivo.desktop.") && name.ends_with(".sock")) << name;
  // Another configuration folder has a socket of its own there.
  EXPECT_NE(instance_paths("/run/user/1000", "/home/v/.config/app.kivo.desktop").socket, in_run.socket);
  for (auto runtime : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                       std::optional<std::string_view>("run/user")}) {
    auto paths = instance_paths(runtime, config);
    EXPECT_EQ(paths.lock, config / "app.kivo.desktop.lock");
    EXPECT_EQ(paths.socket, config / "app.kivo.desktop.sock");
  }
}

// A start from a login script, `su` or cron has no XDG_RUNTIME_DIR or another one, and may name
// the folder through a link or relative to where it started: it still meets the kivo of that
// folder, while a kivo of another folder runs beside it and answers its own later starts.
TEST(SingleInstance, OneKivoPerConfigurationFolderWhateverTheRuntimeFolderOrTheFoldersName) {
  TempDir dir;
  const auto config = dir / "home/.config/app.kivo.desktop";
  std::filesystem::create_directories(dir / "home/.config");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "run2");
  std::filesystem::create_directory_symlink(dir / "home/.config", dir / "linked");
  const std::string session_runtime = (dir / "run").string();

  Guard first = take_first(claim_single_instance(instance_paths(session_runtime, config)));
  ASSERT_NE(first, nullptr);
  std::atomic<int> shown{0};
  first->listen([&] { ++shown; });

  struct Later {
    const char* name;
    std::optional<std::string> runtime_dir;
    std::filesystem::path folder;
  };
  const std::vector<Later> later = {
      {"without a runtime folder", std::nullopt, config},
      {"with another runtime folder", (dir / "run2").string(), config},
      {"through a link", session_runtime, dir / "linked/app.kivo.desktop"},
      {"by a relative path", session_runtime, std::filesystem::relative(config)},
  };
  for (const Later& start : later) {
    auto claim = claim_single_instance(instance_paths(start.runtime_dir, start.folder), 10s);
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim)) << start.name;
    EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered) << start.name << ": " << std::get<AlreadyRunning>(claim).why;
  }
  EXPECT_EQ(shown.load(), static_cast<int>(later.size()));

  const auto other = dir / "other/.config/app.kivo.desktop";
  Guard beside = take_first(claim_single_instance(instance_paths(session_runtime, other)));
  ASSERT_NE(beside, nullptr);
  std::atomic<int> shown_beside{0};
  beside->listen([&] { ++shown_beside; });
  for (const auto& [runtime, folder] : {std::pair{std::optional<std::string>(session_runtime), other},
                                         {std::optional<std::string>(), other}, {session_runtime, config}}) {
    auto claim = claim_single_instance(instance_paths(runtime, folder), 10s);
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim)) << folder;
    EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered) << folder;
  }
  EXPECT_EQ(shown_beside.load(), 2);
  EXPECT_EQ(shown.load(), static_cast<int>(later.size()) + 1);
}

// Where the first cannot bind its socket in the runtime folder (a path too long for an
// address, a name taken) it listens beside the lock, and where that path is too long as well,
// under an abstract name; the lock file tells later starts where, whatever their own runtime
// folder and however they name the configuration folder.
TEST(SingleInstance, TheFirstListensWhereItCanAndLaterStartsFindIt) {
  enum class Where { Runtime, Config, Abstract };
  struct Case {
    const char* name;
    bool long_runtime, long_config, name_taken;
    Where where;
  };
  const std::vector<Case> cases = {
      {"short paths", false, false, false, Where::Runtime},
      {"a runtime folder too deep", true, false, false, Where::Config},
      {"a name taken in the runtime folder", false, false, true, Where::Config},
      {"both too deep", true, true, false, Where::Abstract},
  };
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
  for (const Case& c : cases) {
    TempDir dir;
    const auto runtime = dir / (c.long_runtime ? deep : "run");
    const auto config_parent = dir / (c.long_config ? deep : "home");
    const auto config = config_parent / "app.kivo.desktop";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(config_parent);
    std::filesystem::create_directory_symlink(config_parent, dir / "l");
    const auto paths = instance_paths(runtime.string(), config);
    if (c.name_taken) {
      std::filesystem::create_directories(paths.socket);
      write_file(paths.socket / "kept", "");
    }

    Guard first = take_first(claim_single_instance(paths));
    ASSERT_NE(first, nullptr) << c.name;
    std::atomic<int> shown{0};
    first->listen([&] { ++shown; });
    const std::string address = test_files::read_file(paths.lock);
    const auto beside_lock = config / "app.kivo.desktop.sock";
    switch (c.where) {
      case Where::Runtime:
        EXPECT_EQ(address, paths.socket.string() + "\n") << c.name;
        break;
      case Where::Config:
        EXPECT_EQ(address, beside_lock.string() + "\n") << c.name;
        EXPECT_TRUE(std::filesystem::exists(beside_lock)) << c.name;
        break;
      case Where::Abstract:
        EXPECT_TRUE(address.starts_with("@app.kivo.desktop.")) << c.name << ": " << address;
        EXPECT_FALSE(std::filesystem::exists(beside_lock)) << c.name;
        break;
    }
    for (const auto& later : {instance_paths(runtime.string(), config), instance_paths(std::nullopt, dir / "l/app.kivo.desktop")}) {
      auto claim = claim_single_instance(later, 10s);
      ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim)) << c.name;
      EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered) << c.name << ": " << std::get<AlreadyRunning>(claim).why;
    }
    EXPECT_EQ(shown.load(), 2) << c.name;
  }
}

// Whether a connection waits, not yet accepted, in the queue of the socket listening at `path`:
// the kernel lists it in /proc/net/unix under the listener's path, without an inode of its own
// until it is accepted.
bool connection_queued_at(const std::filesystem::path& path, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  do {
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string num, refs, protocol, flags, type, st, inode, socket_path;
      if (!(fields >> num >> refs >> protocol >> flags >> type >> st >> inode >> socket_path)) continue;
      if (socket_path == path.string() && inode == "0") return true;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(SingleInstance, ASecondStartAsksTheFirstToShowItsSettings) {
  TempDir dir;
  auto paths = instance_paths(dir.path().string(), dir.path());
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);

  // A start that arrives before the first listens waits and is answered once it does.
  // The waits for an answer are the test's own, longer than a loaded machine takes to give one.
  auto early = std::async(std::launch::async, [&] { return claim_single_instance(paths, 60s); });
  ASSERT_TRUE(connection_queued_at(paths.socket, 30s));
  EXPECT_EQ(early.wait_for(0s), std::future_status::timeout);
  std::atomic<int> shown{0};
  guard->listen([&] { ++shown; });
  auto claim = early.get();
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered);

  auto again = claim_single_instance(paths, 30s);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(again));
  EXPECT_TRUE(std::get<AlreadyRunning>(again).answered);
  EXPECT_EQ(shown.load(), 2);

  // Once the first ends, the next start is the first.
  guard.reset();
  EXPECT_FALSE(std::filesystem::exists(paths.socket));
  EXPECT_NE(take_first(claim_single_instance(paths)), nullptr);
}

// Once quit has begun, a later start is told that kivo is quitting and shows no settings, and
// what the settings request held (the application, in kivo) is let go at once; the lock stays
// held until the guard ends.
TEST(SingleInstance, AQuittingFirstSaysSoAndLetsGoOfItsRequestButKeepsItsLock) {
  TempDir dir;
  auto paths = instance_paths(dir.path().string(), dir.path());
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);
  auto held = std::make_shared<int>(0);
  std::atomic<int> shown{0};
  guard->listen([&shown, held] { ++shown; });
  guard->answer_quitting();
  EXPECT_EQ(held.use_count(), 1);

  auto claim = claim_single_instance(paths, 10s, 0ms);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_FALSE(std::get<AlreadyRunning>(claim).answered);
  EXPECT_EQ(std::get<AlreadyRunning>(claim).why, "它正在退出，请稍后再启动");
  EXPECT_EQ(shown.load(), 0);

  guard.reset();
  EXPECT_NE(take_first(claim_single_instance(paths)), nullptr);
}

// The line a peer sent, up to its line feed; empty when none comes within the limit.
std::string read_request(int fd, std::chrono::milliseconds limit) {
  std::string got;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (got.find('\n') == std::string::npos && ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
         ::read(fd, &c, 1) == 1)
    got += c;
  return got;
}

// A start told that kivo is quitting waits for the lock and goes on as the first once the
// quitting kivo has let go of it.
TEST(SingleInstance, AStartToldThatKivoIsQuittingTakesTheLockOnceItIsLetGo) {
  TempDir dir;
  const auto paths = instance_paths(dir.path().string(), dir.path());
  // The quitting kivo: it holds the lock, with its socket's address in it, and answers that it
  // is quitting.
  const int holder = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const std::string address = paths.socket.string() + "\n";
  ASSERT_EQ(::write(holder, address.data(), address.size()), static_cast<ssize_t>(address.size()));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, paths.socket.c_str(), sizeof addr.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  auto later = std::async(std::launch::async, [&] { return claim_single_instance(paths, 30s, 60s); });
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(client, 0);
  EXPECT_EQ(read_request(client, 30s), kShowSettingsRequest);
  ASSERT_EQ(::send(client, kQuittingAnswer.data(), kQuittingAnswer.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(kQuittingAnswer.size()));
  ::close(client);
  // It ends as kivo does: the socket first, then the lock.
  ::close(listener);
  std::filesystem::remove(paths.socket);
  EXPECT_EQ(later.wait_for(0s), std::future_status::timeout);
  ::close(holder);

  Guard guard = take_first(later.get());
  ASSERT_NE(guard, nullptr);
  EXPECT_TRUE(std::filesystem::exists(paths.socket));
}

TEST(SingleInstance, AFirstThatNeverAnswersLetsTheSecondGiveUp) {
  TempDir dir;
  auto paths = instance_paths(dir.path().string(), dir.path());
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);
  auto start = std::chrono::steady_clock::now();
  auto claim = claim_single_instance(paths, 300ms);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_FALSE(std::get<AlreadyRunning>(claim).answered);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(SingleInstance, ASocketLeftByACrashIsReplaced) {
  TempDir dir;
  auto paths = instance_paths(std::nullopt, dir.path() / "config" / "app.kivo.desktop");
  std::filesystem::create_directories(paths.socket.parent_path());
  write_file(paths.socket, "left behind");
  Guard guard = take_first(claim_single_instance(paths));
  ASSERT_NE(guard, nullptr);
  guard->listen([] {});
  auto claim = claim_single_instance(paths, 30s);
  ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim));
  EXPECT_TRUE(std::get<AlreadyRunning>(claim).answered);
}

TEST(SingleInstance, TheConfigurationFolderIsMadePrivateWhenTheLockCreatesIt) {
  TempDir dir;
  auto folder = dir.path() / "config" / "app.kivo.desktop";
  Guard guard = take_first(claim_single_instance(instance_paths(std::nullopt, folder)));
  ASSERT_NE(guard, nullptr);
  auto perms = std::filesystem::status(folder).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(SingleInstance, TheLockAndTheSocketArePrivateWhateverTheUmask) {
  TempDir dir;
  auto paths = instance_paths(dir.path().string(), dir.path());
  const mode_t old_mask = ::umask(0);
  Guard guard = take_first(claim_single_instance(paths));
  ::umask(old_mask);
  ASSERT_NE(guard, nullptr);
  struct stat st{};
  ASSERT_EQ(::stat(paths.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
  ASSERT_EQ(::stat(paths.lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
}

// A configuration folder copied in with `cp -r` or checked out from a dotfile repository has the
// lock file at the mode the copy gave it: the user's own regular file is made private and used,
// and a later start meets the kivo that holds it.
TEST(SingleInstance, TheUsersOwnLockFileIsMadePrivateAndUsedWhateverItsMode) {
  for (const mode_t mode : {0644, 0664, 0666, 0755, 0640}) {
    TempDir dir;
    const auto paths = instance_paths((dir / "run").string(), dir / "config");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "config");
    write_file(paths.lock, "/the/copied/kivos.sock\n");
    ASSERT_EQ(::chmod(paths.lock.c_str(), mode), 0);

    Guard first = take_first(claim_single_instance(paths));
    ASSERT_NE(first, nullptr) << std::oct << mode;
    struct stat st{};
    ASSERT_EQ(::stat(paths.lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << mode << " became " << st.st_mode;
    first->listen([] {});
    auto later = claim_single_instance(paths, 30s);
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(later)) << std::oct << mode;
    EXPECT_TRUE(std::get<AlreadyRunning>(later).answered) << std::oct << mode;
  }
}

// Whoever could open the lock file before it was made private may hold it still. Its holder is
// the user's kivo only if it answers as one; one that stays silent could be another user, who
// would otherwise make every start end at once.
TEST(SingleInstance, ALockFileOthersCouldOpenHeldBySomethingSilentLeavesTheStartUnguarded) {
  TempDir dir;
  const auto paths = instance_paths((dir / "run").string(), dir / "config");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "config");
  write_file(paths.lock, "");
  ASSERT_EQ(::chmod(paths.lock.c_str(), 0644), 0);
  const int holder = ::open(paths.lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  auto claim = claim_single_instance(paths, 300ms);
  ::close(holder);
  ASSERT_TRUE(std::holds_alternative<std::string>(claim));
  EXPECT_EQ(std::get<std::string>(claim), paths.lock.string() + " 原先其他用户也能打开，占用它的进程没有作为 kivo 回应");
  EXPECT_FALSE(std::filesystem::exists(paths.socket));
}

// Whoever can open the lock file can hold it, and every start of kivo would then end at once.
// A lock file that is not the user's own regular file is refused, and left as it is: the start
// goes on unguarded and says why.
constexpr uid_t kOtherUser = 65534;  // nobody

TEST(SingleInstance, ALockFileThatIsNotTheUsersOwnRegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* kind;  // "file", "fifo", or "link" to a file of the user's
  };
  // The user's own cases first: the cases after them need root, and without root the test ends there.
  const std::vector<Case> cases = {
      {"a link to the user's file", ::geteuid(), 0644, "link"},
      {"a named pipe", ::geteuid(), 0600, "fifo"},
      {"another user's", kOtherUser, 0600, "file"},
      {"another user's, open to all", kOtherUser, 0666, "file"},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0)
      KIVO_SKIP_MISSING() << c.name << ": only root can give a file away";
    TempDir dir;
    const auto paths = instance_paths((dir / "run").string(), dir / "config");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "config");
    const std::string kind = c.kind;
    const auto file = kind == "link" ? dir / "the users file" : paths.lock;
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), c.mode), 0) << c.name;
    } else {
      write_file(file, "");
    }
    if (kind == "link") std::filesystem::create_symlink(file, paths.lock);
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0) << c.name;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0) << c.name;
    // Its holder keeps it locked and answers nobody.
    const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto claim = claim_single_instance(paths, 300ms);
    ::close(holder);
    ASSERT_TRUE(std::holds_alternative<std::string>(claim)) << c.name;
    const std::string why = kind == "link" ? ": " + std::string(std::strerror(ELOOP)) : " 不是当前用户自己的普通文件";
    EXPECT_EQ(std::get<std::string>(claim), paths.lock.string() + why) << c.name;
    EXPECT_FALSE(std::filesystem::exists(paths.socket)) << c.name;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
  }
}

// A network home without a lock service refuses every lock on the configuration folder's files
// (ENOLCK). The folder's lock is then taken in the runtime folder, under a name of the folder's
// device and inode: a later start meets the first however it names the folder. Without a runtime
// folder private to the user there is no lock to be had, and the start goes on unguarded.
TEST(SingleInstance, WhereTheFoldersFileSystemKeepsNoLocksThePrivateRuntimeFolderHoldsTheLock) {
  TempDir dir;
  const auto config = dir / "home/app.kivo.desktop";
  std::filesystem::create_directories(config);
  std::filesystem::create_directory_symlink(config, dir / "linked");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  struct stat config_lock{};
  // The network file system: no lock on a file of the configuration folder.
  const LockCall no_locks_in_config = [&](int fd, int operation) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && ::stat((config / "app.kivo.desktop.lock").c_str(), &config_lock) == 0 &&
        st.st_dev == config_lock.st_dev && st.st_ino == config_lock.st_ino) {
      errno = ENOLCK;
      return -1;
    }
    return ::flock(fd, operation);
  };

  const auto paths = instance_paths((dir / "run").string(), config);
  Guard first = take_first(claim_single_instance(paths, 5s, 10s, no_locks_in_config));
  ASSERT_NE(first, nullptr);
  std::atomic<int> shown{0};
  first->listen([&] { ++shown; });
  std::vector<std::string> runtime_locks;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "run"))
    if (entry.path().extension() == ".lock") runtime_locks.push_back(entry.path().filename().string());
  EXPECT_EQ(runtime_locks.size(), 1u) << testing::PrintToString(runtime_locks);
  for (const auto& folder : {config, dir / "linked"}) {
    auto later = claim_single_instance(instance_paths((dir / "run").string(), folder), 30s, 10s, no_locks_in_config);
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(later)) << folder;
    EXPECT_TRUE(std::get<AlreadyRunning>(later).answered) << folder;
  }
  EXPECT_EQ(shown.load(), 2);
  first.reset();

  // No lock to be had: no runtime folder, or one that other users may write.
  const std::string refused = paths.lock.string() + ": " + std::strerror(ENOLCK) + "；";
  auto without = claim_single_instance(instance_paths(std::nullopt, config), 5s, 10s, no_locks_in_config);
  ASSERT_TRUE(std::holds_alternative<std::string>(without));
  EXPECT_TRUE(std::get<std::string>(without).starts_with(refused)) << std::get<std::string>(without);
  std::filesystem::permissions(dir / "run", std::filesystem::perms::all);
  auto shared = claim_single_instance(paths, 5s, 10s, no_locks_in_config);
  ASSERT_TRUE(std::holds_alternative<std::string>(shared));
  EXPECT_EQ(std::get<std::string>(shared), refused + (dir / "run").string() + " 不是当前用户私有的文件夹");
}

// A process of another user listening on the socket, answering every request as a running kivo
// does. Built as root by giving up root in a child.
class ForeignListener {
 public:
  explicit ForeignListener(const std::filesystem::path& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) ::_exit(1);
        char buffer[64];
        (void)!::read(client, buffer, sizeof buffer);
        (void)!::send(client, "ok\n", 3, MSG_NOSIGNAL);
        ::close(client);
      }
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    listening_ = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

// The user's own lock, held: its holder is the user's kivo, whatever answers on the socket it
// names. A process of another user there planted the socket (in a runtime folder others may
// write); no answer at all is a busy first instance. Either way the start ends, saying why.
TEST(SingleInstance, WithTheUsersOwnLockHeldAForeignOrMissingAnswerStillMeansAlreadyRunning) {
  for (const bool foreign : {false, true}) {
    if (foreign && ::geteuid() != 0) KIVO_SKIP_MISSING() << "listening as another user needs root";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    const auto shared = instance_paths((dir / "run").string(), dir / "config");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "config");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const int holder = ::open(shared.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::string address = shared.socket.string() + "\n";
    ASSERT_EQ(::write(holder, address.data(), address.size()), static_cast<ssize_t>(address.size()));
    std::optional<ForeignListener> listener;
    if (foreign) {
      listener.emplace(shared.socket);
      ASSERT_TRUE(listener->listening());
    }

    ::testing::internal::CaptureStderr();
    auto claim = claim_single_instance(shared, 300ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(holder);
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim)) << foreign << ": " << err;
    const auto& running = std::get<AlreadyRunning>(claim);
    EXPECT_FALSE(running.answered) << foreign;
    EXPECT_EQ(running.why, foreign ? "回应 " + shared.socket.string() + " 的进程不属于当前用户" : "它没有回应");
    EXPECT_EQ(err, "") << foreign;
  }
}

TEST(SingleInstance, AnUnusableFolderIsReportedNotFatal) {
  auto claim = claim_single_instance(instance_paths("/proc/self/nowhere", "/proc/self/nowhere/config"));
  ASSERT_TRUE(std::holds_alternative<std::string>(claim));
  EXPECT_NE(std::get<std::string>(claim).find("/proc/self/nowhere"), std::string::npos);
}

}  // namespace
}  // namespace kivo::desktop
