// The real kivo under the test script's X server: what a start does with no files, with a
// finished guide and with proxy settings, and what a second start does. Every kivo runs with
// HOME and the XDG folders in a temporary folder of its own, so runs never meet each other's
// files or single-instance lock.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

// A private home, configuration and runtime folder.
class Sandbox {
 public:
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "kivo-startup-e2e-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "run"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "run", fs::perms::owner_all);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path config() const { return root_ / "home/.config/app.kivo.desktop"; }
  fs::path root() const { return root_; }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="})
        if (entry.starts_with(name)) entry.clear();
      if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "home/.config").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "home/.local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "home/.cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    return env;
  }

 private:
  fs::path root_;
};

// One kivo process: started with --ready-fd, its standard error kept in a file, ended by pid.
class Kivo {
 public:
  Kivo(const Sandbox& box, std::string name) : err_(box.root() / (name + ".stderr")) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    std::vector<std::string> env = box.environment();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], 7);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execle(KIVO_BINARY, "kivo", "--ready-fd", "7", static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(ready[1]);
    ready_fd_ = ready[0];
  }
  ~Kivo() {
    end();
    if (ready_fd_ >= 0) close(ready_fd_);
  }

  pid_t pid() const { return pid_; }

  // True once set-up has returned; false when the process ended first or time ran out.
  bool wait_ready(std::chrono::milliseconds limit = 30s) {
    pollfd p{ready_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[16];
    return read(ready_fd_, buffer, sizeof buffer) > 0;
  }

  // The exit status once it has ended, none when it is still running after the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  std::string standard_error() const { return read_file(err_); }

  // Window ids of this process with exactly this title.
  std::vector<std::string> windows(const std::string& title, bool visible_only) const {
    std::string cmd = "xdotool search --all " + std::string(visible_only ? "--onlyvisible " : "") + "--pid " +
                      std::to_string(pid_) + " --name '^" + title + "$' 2>/dev/null";
    std::vector<std::string> ids;
    std::istringstream lines(output_of(cmd));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }

  bool wait_visible(const std::string& title, std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (!windows(title, true).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  fs::path err_;
  pid_t pid_ = -1;
  int ready_fd_ = -1;
};

class StartupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set (scripts/test.sh starts an X server)";
    if (output_of("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  }
  Sandbox box;
};

TEST_F(StartupE2E, AFirstStartWithoutFilesWritesNothingAndOpensTheGuide) {
  Kivo kivo(box, "first");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto ready = Clock::now();
  ASSERT_TRUE(kivo.wait_visible("欢迎使用 kivo", 10s));
  // The guide waits about 400 ms after set-up started it.
  EXPECT_GE(Clock::now() - ready, 250ms);

  // The kept windows exist, hidden.
  for (const char* title : {"kivo 撰写", "kivo 对比"}) {
    EXPECT_EQ(kivo.windows(title, false).size(), 1u) << title;
    EXPECT_TRUE(kivo.windows(title, true).empty()) << title;
  }
  // Nothing printed, and of the configuration folder only the history database exists.
  EXPECT_EQ(kivo.standard_error(), "");
  for (const auto& entry : fs::directory_iterator(box.config()))
    EXPECT_THAT(entry.path().filename().string(), StartsWith("history.db"));
  EXPECT_FALSE(fs::exists(box.config() / "settings.json"));
}

TEST_F(StartupE2E, ASecondStartShowsTheFirstOnesSettingsAndEnds) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  Kivo first(box, "first");
  ASSERT_TRUE(first.wait_ready()) << first.standard_error();
  EXPECT_TRUE(first.windows("kivo 设置", false).empty());

  Kivo second(box, "second");
  EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.standard_error();
  EXPECT_TRUE(first.wait_visible("kivo 设置", 10s));
  EXPECT_TRUE(alive(first.pid()));
}

TEST_F(StartupE2E, AFinishedGuideIsNotShownAgain) {
  write_file(box.config() / "settings.json", R"({"onboardingDone": true})");
  Kivo kivo(box, "first");
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(kivo.windows("欢迎使用 kivo", false).empty());
}

TEST_F(StartupE2E, ProxySettings) {
  // A custom proxy without an address: one line, then the system proxy.
  write_file(box.config() / "settings.json",
             R"({"onboardingDone": true, "proxyMode": "custom", "proxyUrl": ""})");
  {
    Kivo kivo(box, "blank");
    ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
    std::string err = kivo.standard_error();
    EXPECT_THAT(err, StartsWith("kivo: 代理设置有问题，这次按「跟随系统」处理："));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  // An address the client cannot use ends the start.
  write_file(box.config() / "settings.json",
             R"({"onboardingDone": true, "proxyMode": "custom", "proxyUrl": "http://"})");
  Kivo kivo(box, "unusable");
  EXPECT_EQ(kivo.wait_exit(30s), std::optional<int>(101));
  std::string err = kivo.standard_error();
  EXPECT_THAT(err, StartsWith("kivo 启动失败"));
  EXPECT_THAT(err, HasSubstr("网络不可达：代理地址不可用："));
}

}  // namespace
