// A start whose driver loses its session while the pages load: the program is started again
// from its folder as it was, and a program that ended is not; a call in flight when the session
// is lost is told from a call that failed on its own. The session is lost here the way a
// busy machine loses it: the link between the driver and the program closes while both run on
// (shut down from the program's side), which the driver answers with "invalid session id".
// Whether the program runs is its own state, whatever the processes it started do, and ending it
// ends every one of them. A driver is only trusted while it listens on its port itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "kivo_process.hpp"
#include "webdriver.hpp"
#include "x_capture.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The port of the inspector server the driver told its program to open
// (WEBKIT_INSPECTOR_SERVER=127.0.0.1:<port>), 0 while the program has none.
int inspector_port(pid_t program) {
  std::ifstream environ("/proc/" + std::to_string(program) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(environ, entry, '\0');) {
    const std::string name = "WEBKIT_INSPECTOR_SERVER=";
    if (entry.rfind(name, 0) == 0) return std::atoi(entry.substr(entry.rfind(':') + 1).c_str());
  }
  return 0;
}

// The socket inode of the program's accepted connection on that port, 0 while there is none.
unsigned long connection_inode(pid_t program, int port) {
  std::ifstream tcp("/proc/" + std::to_string(program) + "/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const int local_port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    if (local_port == port && state == "01" && inode != 0) return inode;  // 01: established
  }
  return 0;
}

// Shuts down the program's end of its connection to the driver, through a copy of the
// program's own descriptor: both ends stay open, the link is gone. False when it is not there.
bool cut_driver_link(pid_t program) {
  const int port = inspector_port(program);
  const unsigned long inode = port == 0 ? 0 : connection_inode(program, port);
  if (inode == 0) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(program) + "/fd", ec)) {
    if (fs::read_symlink(entry.path(), ec).string() != wanted) continue;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
    if (pidfd < 0) return false;
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
    close(pidfd);
    if (copy < 0) return false;
    const bool done = shutdown(copy, SHUT_RDWR) == 0;
    close(copy);
    return done;
  }
  return false;
}

// Whether the driver has started its session (WebKitWebDriver keeps one at a time, and its status
// says so once it is up).
bool session_started(pid_t driver) {
  std::ifstream cmdline("/proc/" + std::to_string(driver) + "/cmdline", std::ios::binary);
  for (std::string arg; std::getline(cmdline, arg, '\0');) {
    if (arg.rfind("--port=", 0) != 0) continue;
    try {
      const kivo::e2e::WebDriver status("http://127.0.0.1:" + arg.substr(7), 5000);
      return status.call("GET", "/status").value("message", "") == "A session already exists";
    } catch (const kivo::e2e::WebDriverError&) {
      return false;
    }
  }
  return false;
}

// Acts once on the first program that a driver of this test process started, once the
// driver's session is up: `act` says whether it acted.
class FirstProgram {
 public:
  explicit FirstProgram(std::function<bool(pid_t)> act)
      : thread_([this, act = std::move(act)] {
          const auto deadline = std::chrono::steady_clock::now() + 60s;
          for (; !stop_ && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            for (pid_t pid : kivo::test_support::process_tree(getpid())) {
              if (kivo::test_support::process_name(pid) != "WebKitWebDriver") continue;
              const pid_t program = kivo::e2e::driven_program(pid);
              if (program > 0 && session_started(pid) && act(program)) {
                pid_ = program;
                return;
              }
            }
          }
        }) {}
  ~FirstProgram() { wait(); }
  // The program it acted on, -1 when none; it acts no more.
  pid_t wait() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return pid_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<pid_t> pid_ = -1;
  std::thread thread_;
};

class HostStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivo-host-start.XXXXXX";
    home_ = mkdtemp(pattern);
    folder_ = home_ / "config";
    fs::create_directories(folder_);
    std::ofstream(folder_ / "settings.json") << "{\"kept\": true}";
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_;
  fs::path folder_;
};

TEST_F(HostStart, ALostSessionStartsTheProgramAgainFromItsFolderAsItWas) {
  // The shell host keeps three windows: waiting for a fourth keeps each start in its wait long
  // enough for the link to be cut during the first.
  FirstProgram cut([this](pid_t program) {
    std::ofstream(folder_ / "written-by-the-first-start") << "x";
    return cut_driver_link(program);
  });
  kivo::e2e::LoadedHost host = kivo::e2e::start_with_pages(KIVO_SHELL_E2E_HOST, {}, 4, 10s, folder_);
  const pid_t first = cut.wait();
  if (!host.session->missing().empty()) KIVO_SKIP_MISSING() << host.session->missing();
  ASSERT_GT(first, 0) << "the first program's link to the driver was not found";
  // One restart for the cut. A busy machine may lose a later session on its own, which is what
  // the restarts are for; the last start, at the limit, then ends with its own lost session.
  ASSERT_GE(host.restarts.size(), 1u) << host.error;
  for (const std::string& lost : host.restarts)
    EXPECT_NE(lost.find(": invalid session id:"), std::string::npos) << lost;
  EXPECT_NE(host.session->host_pid(), first);
  const std::string state = kivo::test_support::read_file("/proc/" + std::to_string(first) + "/stat");
  EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << "the first program runs on: " << state;
  if (host.error.rfind("the pages did not load: ", 0) == 0) {
    EXPECT_EQ(host.restarts.size(), 2u) << host.error;
    const auto last = host.error.find("\nlast error: ");
    ASSERT_NE(last, std::string::npos) << host.error;
    EXPECT_NE(host.error.find(": invalid session id:", last), std::string::npos) << host.error;
  } else {
    // The last start waited its own limit for the fourth window, which never comes. How many of
    // the three it keeps loaded within that limit is up to how busy the machine is.
    EXPECT_LE(host.handles.size(), 3u);
    EXPECT_EQ(host.error.rfind(std::to_string(host.handles.size()) + " of 4 pages loaded in time:", 0), 0u)
        << host.error;
  }
  // The folder as it was before the first start: what that start wrote is gone, and the copy
  // kept for the restart too.
  EXPECT_FALSE(fs::exists(folder_ / "written-by-the-first-start"));
  EXPECT_EQ(kivo::test_support::read_file(folder_ / "settings.json"), "{\"kept\": true}");
  EXPECT_FALSE(fs::exists(fs::path(folder_.string() + ".before-start")));
}

TEST(LostSession, ACallInFlightWhenTheLinkClosesIsToldAsLostByTheNextAnswer) {
  kivo::e2e::HostSession session(KIVO_SHELL_E2E_HOST);
  if (!session.missing().empty()) KIVO_SKIP_MISSING() << session.missing();
  ASSERT_EQ(session.error(), "");
  const pid_t program = session.host_pid();
  // While the program is frozen the driver's call waits on it; the link is cut under the call.
  kill(program, SIGSTOP);
  std::string in_flight = "the call came back";
  std::thread call([&] {
    try {
      session.driver().window_handles();
    } catch (const kivo::e2e::WebDriverError& e) {
      in_flight = e.message;
    }
  });
  std::this_thread::sleep_for(1s);
  const bool cut = cut_driver_link(program);
  kill(program, SIGCONT);
  call.join();
  ASSERT_TRUE(cut) << "the program's link to the driver was not found";
  EXPECT_NE(in_flight.find(": unknown error:"), std::string::npos) << in_flight;
  EXPECT_NE(kivo::e2e::lost_session(session.driver(), kivo::e2e::WebDriverError(in_flight)).find(": invalid session id:"),
            std::string::npos);
  // A call that failed on its own, the session whole, is no lost session.
  kivo::e2e::HostSession whole(KIVO_SHELL_E2E_HOST);
  ASSERT_EQ(whole.error(), "");
  EXPECT_EQ(kivo::e2e::lost_session(whole.driver(), kivo::e2e::WebDriverError("GET …/window/handles: unknown error: ")), "");
}

TEST_F(HostStart, AProgramThatEndedIsNotStartedAgain) {
  FirstProgram end([](pid_t program) { return kill(program, SIGKILL) == 0; });
  kivo::e2e::LoadedHost host = kivo::e2e::start_with_pages(KIVO_SHELL_E2E_HOST, {}, 4, 15s, folder_);
  const pid_t ended = end.wait();
  if (!host.session->missing().empty()) KIVO_SKIP_MISSING() << host.session->missing();
  ASSERT_GT(ended, 0);
  // The start ends with the program that was killed, however long it takes to become a zombie.
  // Killed as soon as the driver's session was up, it may be gone before the start looked for the
  // driver's program, which the start then never had ("not running under the driver"). A busy
  // machine may have lost an earlier session on its own, which is restarted as it should.
  if (host.session->host_pid() == -1) {
    EXPECT_NE(host.error.find("(the program is not running under the driver)"), std::string::npos) << host.error;
  } else {
    EXPECT_EQ(host.session->host_pid(), ended) << host.error;
  }
  for (const std::string& lost : host.restarts)
    EXPECT_NE(lost.find(": invalid session id:"), std::string::npos) << lost;
  EXPECT_NE(host.error.find("the pages did not load: "), std::string::npos) << host.error;
  EXPECT_EQ(kivo::test_support::read_file(folder_ / "settings.json"), "{\"kept\": true}");
}

// A program on a loopback port of its own that answers every request as a ready driver would.
class ReadyImpostor {
 public:
  ReadyImpostor() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([fd = fd_] {
      const std::string body = R"({"value":{"ready":true,"message":"ready"}})";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      for (int client; (client = accept(fd, nullptr, nullptr)) >= 0; close(client)) {
        char request[4096];
        if (read(client, request, sizeof request) > 0 && write(client, reply.data(), reply.size()) < 0) continue;
      }
    });
  }
  ~ReadyImpostor() {
    shutdown(fd_, SHUT_RDWR);  // ends the wait in accept
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

// Another program took the driver's port before the driver listened, and answers there: the
// driver that could not listen ends, and the session is made with a driver of its own on another
// port.
TEST(DriverStart, APortAnotherProgramTookIsNotTakenForTheDriver) {
  ReadyImpostor impostor;
  ASSERT_GT(impostor.port(), 0);
  kivo::e2e::HostSession session(KIVO_SHELL_E2E_HOST, {}, impostor.port());
  if (!session.missing().empty()) KIVO_SKIP_MISSING() << session.missing();
  EXPECT_EQ(session.error(), "");
  EXPECT_GT(session.host_pid(), 0);
}

// The program's own state decides whether it runs, against real processes: one that keeps
// running while a process it started has ended (and is left unreaped, as a helper is until its
// parent waits for it), and the same program killed.
TEST(ProgramState, OnlyTheProgramItselfEndsIt) {
  using kivo::test_support::alive;
  const pid_t program = fork();
  if (program == 0) {
    if (fork() == 0) _exit(0);
    for (;;) pause();
  }
  ASSERT_GT(program, 0);
  const unsigned long long start = kivo::e2e::process_start(program);
  ASSERT_NE(start, 0u);
  const auto helper_ended = [program] {
    for (pid_t pid : kivo::test_support::process_tree(program))
      if (pid != program && kivo::test_support::process_state(pid) == 'Z') return true;
    return false;
  };
  EXPECT_TRUE(kivo::test_support::eventually(helper_ended, 10s));
  EXPECT_EQ(kivo::e2e::process_ended(program, start), "");
  EXPECT_TRUE(alive(program));
  // Another process that got the pid is not the program.
  EXPECT_NE(kivo::e2e::process_ended(program, start + 1).find("is another process"), std::string::npos);

  kill(program, SIGKILL);
  // At once, before it is a zombie: its SIGKILL is pending, or it is exiting.
  EXPECT_NE(kivo::e2e::process_ended(program, start), "");
  // A zombie has ended, though its parent (this test) has not reaped it yet.
  EXPECT_TRUE(kivo::test_support::eventually([&] { return !alive(program); }, 10s));
  EXPECT_NE(kivo::e2e::process_ended(program, start).find("has ended"), std::string::npos);
  waitpid(program, nullptr, 0);
  EXPECT_NE(kivo::e2e::process_ended(program, start).find("is gone"), std::string::npos);
}

// A program that keeps starting processes while it is ended leaves none of them running.
TEST(ProgramState, EndingAProgramEndsEveryProcessItStartedEvenWhileItStartsMore) {
  // Orphans come to this process instead of init, so that none escapes the count.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t program = fork();
  if (program == 0) {
    for (int i = 0; i < 500; ++i) {
      if (fork() == 0)
        for (;;) pause();
      usleep(1000);
    }
    for (;;) pause();
  }
  ASSERT_GT(program, 0);
  EXPECT_TRUE(kivo::test_support::eventually([&] { return kivo::test_support::process_tree(program).size() > 20; }, 10s));
  kivo::e2e::end_process_tree(program);
  std::vector<pid_t> left;
  for (pid_t pid : kivo::test_support::process_tree(getpid()))
    if (pid != getpid() && kivo::test_support::alive(pid)) left.push_back(pid);
  EXPECT_TRUE(left.empty()) << left.size() << " processes the program started run on";
  for (pid_t pid : left) kill(pid, SIGKILL);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

}  // namespace
