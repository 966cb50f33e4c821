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

TEST(SingleInstance, PathsPreferTheRuntimeFolder) {
  const std::filesystem::path config = "/home/u/.config/app.kivo.desktop";
  auto in_run = instance_paths("/run/user/1000", config);
  EXPECT_EQ(in_run.lock, "/run/user/1000/app.kivo.desktop.lock");
  EXPECT_EQ(in_run.socket, "/run/user/1000/app.kivo.desktop.sock");
  for (auto runtime : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                       std::optional<std::string_view>("run/user")}) {
    auto paths = instance_paths(runtime, config);
    EXPECT_EQ(paths.lock, config / "app.kivo.desktop.lock");
    EXPECT_EQ(paths.socket, config / "app.kivo.desktop.sock");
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

// In a runtime folder that others can write, someone else may create the lock file first and
// hold it; every start of kivo would then end at once. Such a lock is refused and kivo takes its
// lock in the private folder instead.
constexpr uid_t kOtherUser = 65534;  // nobody

TEST(SingleInstance, ALockFileThatIsNotTheUsersPrivateFileIsRefused) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"another user's", kOtherUser, 0600},
      {"another user's, open to all", kOtherUser, 0666},
      {"the user's, readable by others", ::geteuid(), 0644},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    const auto shared = instance_paths((dir / "run").string(), dir / "config");
    const auto own = private_instance_paths(dir / "config");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    write_file(shared.lock, "");
    ASSERT_EQ(::chown(shared.lock.c_str(), c.owner, c.owner), 0) << c.name;
    ASSERT_EQ(::chmod(shared.lock.c_str(), c.mode), 0) << c.name;
    // Its holder keeps it locked and answers nobody.
    const int holder = ::open(shared.lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    ::testing::internal::CaptureStderr();
    Guard guard = take_first(claim_single_instance(shared, own, 300ms));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(holder);
    ASSERT_NE(guard, nullptr) << c.name << ": " << err;
    EXPECT_TRUE(std::filesystem::exists(own.socket)) << c.name;
    EXPECT_NE(err.find("单实例锁不可信（" + shared.lock.string() + " 不是当前用户权限为 0600 的文件），改用 " +
                       own.lock.parent_path().string()),
              std::string::npos)
        << c.name << ": " << err;
  }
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

// The user's own lock, held: its holder is the user's kivo, whatever answers on the socket. A
// process of another user there planted the socket; no answer at all is a busy first instance.
// Either way the start ends, saying why, and takes no lock elsewhere.
TEST(SingleInstance, WithTheUsersOwnLockHeldAForeignOrMissingAnswerStillMeansAlreadyRunning) {
  for (const bool foreign : {true, false}) {
    if (foreign && ::geteuid() != 0) continue;  // listening as another user needs root
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    const auto shared = instance_paths((dir / "run").string(), dir / "config");
    const auto own = private_instance_paths(dir / "config");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const int holder = ::open(shared.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::optional<ForeignListener> listener;
    if (foreign) {
      listener.emplace(shared.socket);
      ASSERT_TRUE(listener->listening());
    }

    ::testing::internal::CaptureStderr();
    auto claim = claim_single_instance(shared, own, 300ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::close(holder);
    ASSERT_TRUE(std::holds_alternative<AlreadyRunning>(claim)) << foreign << ": " << err;
    const auto& running = std::get<AlreadyRunning>(claim);
    EXPECT_FALSE(running.answered) << foreign;
    EXPECT_EQ(running.why, foreign ? "回应 " + shared.socket.string() + " 的进程不属于当前用户" : "它没有回应");
    EXPECT_FALSE(std::filesystem::exists(own.lock)) << foreign;
    EXPECT_EQ(err, "") << foreign;
  }
}

TEST(SingleInstance, AnUnusableFolderIsReportedNotFatal) {
  auto claim = claim_single_instance(instance_paths("/proc/self/nowhere", "."));
  ASSERT_TRUE(std::holds_alternative<std::string>(claim));
  EXPECT_NE(std::get<std::string>(claim).find("/proc/self/nowhere"), std::string::npos);
}

}  // namespace
}  // namespace kivo::desktop
