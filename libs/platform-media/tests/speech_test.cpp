#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivo/platform/posix_processes.hpp"
#include "kivo/platform/speech.hpp"

extern char** environ;

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

// Our children as the kernel sees them: pid and state ('Z' once ended but not collected).
std::vector<std::pair<pid_t, char>> our_children() {
  std::vector<std::pair<pid_t, char>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> parent;
    if (parent == ::getpid()) children.emplace_back(std::stoi(entry.path().filename()), state);
  }
  return children;
}

std::vector<pid_t> speaking() {
  std::vector<pid_t> pids;
  for (auto [pid, state] : our_children()) {
    if (state != 'Z') pids.push_back(pid);
  }
  return pids;
}

constexpr const char* kLongText =
    "This sentence is long enough to keep the speech tool talking for several seconds, "
    "well past the moment the test looks at it, and longer still.";

// Speech plays into a null sink of a PulseAudio server of the test's own, in
// a private runtime folder; without a sink the tool would end at once.
class RealSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-speech-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (runtime_ / "pulse").c_str(), 1);
    // The server gets no display and no session bus: it takes a name on the session bus (on an X
    // display without one, on the bus launched for that display), and a second server that finds
    // the name taken ends, so tests that run side by side would end each other's servers.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
        environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, server_log().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                          "--load=module-null-sink", "--load=module-native-protocol-unix", nullptr};
    ASSERT_EQ(posix_spawnp(&pulse_, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_NO_FATAL_FAILURE(wait_for_sound_server());
  }
  // Ready once a client's query is answered on its socket (the socket appears before the server
  // has finished starting, and a server that ends at its start removes it again). A loaded
  // machine can take long to start it; one that ended will not answer, so that ends the wait.
  void wait_for_sound_server() {
    const std::string ask =
        "pactl --server='unix:" + (runtime_ / "pulse" / "native").string() + "' info >/dev/null 2>&1";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int status = 0;
      if (::waitpid(pulse_, &status, WNOHANG) == pulse_) {
        pulse_ = 0;
        FAIL() << "the sound server ended at its start ("
               << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status)))
               << "); its standard error:\n"
               << read_server_log();
      }
      if (std::system(ask.c_str()) == 0) return;
      if (std::chrono::steady_clock::now() > deadline)
        FAIL() << "the sound server, still running, did not answer within 60 s; its standard error:\n"
               << read_server_log();
      std::this_thread::sleep_for(100ms);
    }
  }
  std::filesystem::path server_log() const { return runtime_ / "pulseaudio.log"; }
  std::string read_server_log() const {
    std::ifstream in(server_log());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void TearDown() override {
    speech_.reset();
    if (pulse_ > 0) {
      ::kill(pulse_, SIGTERM);
      ::waitpid(pulse_, nullptr, 0);
    }
    std::filesystem::remove_all(runtime_);
  }
  // The speech tools started by the test, still running.
  std::vector<pid_t> speech_tools() {
    auto pids = speaking();
    std::erase(pids, pulse_);
    return pids;
  }
  // Every child, ended but not collected ones too.
  std::vector<pid_t> children_but_the_sound_server() {
    std::vector<pid_t> pids;
    for (auto [pid, state] : our_children()) {
      if (pid != pulse_) pids.push_back(pid);
    }
    return pids;
  }

  std::filesystem::path runtime_;
  pid_t pulse_ = 0;
  PosixProcessLauncher launcher_;
  VoiceList voices_;
  std::unique_ptr<SpeechState> speech_ = std::make_unique<SpeechState>();
};

TEST_F(RealSpeechTest, SpeechRunsUntilStoppedAndANewOneReplacesIt) {
  ASSERT_TRUE(speak_with_say(*speech_, launcher_, kLongText, "en", voices_).ok());
  std::this_thread::sleep_for(300ms);
  auto first = speech_tools();
  ASSERT_EQ(first.size(), 1u);

  ASSERT_TRUE(speak_with_say(*speech_, launcher_, kLongText, std::nullopt, voices_).ok());
  auto second = speech_tools();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);

  // Only marks: nothing starts, the speech goes on.
  ASSERT_TRUE(speak_with_say(*speech_, launcher_, "---\n```\n**", "en", voices_).ok());
  EXPECT_EQ(speech_tools(), second);

  stop_speech(*speech_);
  EXPECT_TRUE(children_but_the_sound_server().empty());  // ended and collected
}

TEST_F(RealSpeechTest, AMissingToolFailsWithTheEarlierSpeechStopped) {
  ASSERT_TRUE(speak_with_say(*speech_, launcher_, kLongText, std::nullopt, voices_).ok());
  std::string path = getenv("PATH");
  setenv("PATH", runtime_.c_str(), 1);  // a folder without the tool
  auto failed = speak_with_say(*speech_, launcher_, kLongText, std::nullopt, voices_);
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(platform_error_display(failed.error()), "无法启动朗读：No such file or directory");
  EXPECT_TRUE(children_but_the_sound_server().empty());
}

TEST_F(RealSpeechTest, DroppingTheStateStopsTheSpeech) {
  ASSERT_TRUE(speak_with_say(*speech_, launcher_, kLongText, std::nullopt, voices_).ok());
  speech_.reset();
  EXPECT_TRUE(children_but_the_sound_server().empty());
}

TEST(RealVoiceListingTest, ChineseFindsMandarin) {
  PosixProcessLauncher launcher;
  auto voices = list_voices(launcher);
  ASSERT_GT(voices.size(), 50u);
  EXPECT_EQ(choose_voice(voices, "zh"), "cmn");
  EXPECT_EQ(choose_voice(voices, "zh-CN"), "cmn");
  EXPECT_EQ(choose_voice(voices, "en-US"), "en-us");
  EXPECT_EQ(choose_voice(voices, "ja"), "ja");
  auto mbrola = launcher.run_captured({"espeak-ng", "--voices=mb"});
  ASSERT_TRUE(mbrola.ok());
  EXPECT_TRUE(parse_voice_listing(mbrola->standard_output).empty());
}

}  // namespace
}  // namespace kivo::platform
