// The kivo-fake-provider executable as end-to-end and page tests use it: a
// script file at start, control routes while it runs, the log at exit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "raw_client.hpp"

namespace kivo::fake {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test runs the real executable as a child process and talks to it over loopback sockets.
// start() forks it and learns its port from the first line of its output, RawClient exchanges
// carry the requests, and stop() ends it and hands back its wait status. pid_ ties these together:
// it is positive only while there is a child still to be reaped.
class Standalone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side in separate directories, as in
    // kivo-fake-1234-RefusesAnUnreadableScript.
    dir_ = std::filesystem::temp_directory_path() /
           ("kivo-fake-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The guard matters: kill(-1, SIGKILL) would signal every process this user may signal. A test
    // that has reaped its child must therefore leave pid_ at -1.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts the executable and reads the port from its first line.
  std::uint16_t start(const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      // execv takes pointers to non-const char, hence the casts. The pointers refer to the strings
      // in args, which stay alive until the exec replaces the process.
      std::vector<char*> argv{const_cast<char*>(KIVO_FAKE_PROVIDER_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end, so a child that exits without printing
    // gives end of file here, not an endless wait, and the result is port 0.
    FILE* f = ::fdopen(out[0], "r");
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return 0;
    const std::string text = line;
    const std::string prefix = "listening on http://127.0.0.1:";
    if (text.rfind(prefix, 0) != 0) return 0;
    return static_cast<std::uint16_t>(std::stoul(text.substr(prefix.size())));
  }

  // Returns the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS. Clearing pid_
  // keeps TearDown from signalling a process already reaped.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // Needs a reply whose head is complete, since the body is counted from its blank line.
  static std::string body_of(const test::RawExchange& r) {
    return r.bytes.substr(r.bytes.find("\r\n\r\n") + 4);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST_F(Standalone, PlaysTheScriptAndReportsRequests) {
  const auto script = dir_ / "script.json";
  // The temporary stream closes at the end of this statement, so the script is whole on disk
  // before the executable starts.
  std::ofstream(script) << R"({
    "models": ["m1"],
    "replies": [
      {"route": "chat", "status": 429, "headers": {"retry-after": "20"},
       "body": "{\"error\":{\"message\":\"slow down\"}}"},
      {"route": "chat", "stream": {"wire": "anthropic", "pieces": ["Hi"], "delayMs": 5}}
    ]})";
  const auto log = dir_ / "log.json";
  const std::uint16_t port = start({"--script", script.string(), "--log", log.string()});
  ASSERT_NE(port, 0);

  test::RawClient c1(port);
  c1.send(test::post("/v1/chat/completions", "{}"));
  const auto limited = c1.read_reply(test::kPatient);
  EXPECT_NE(limited.bytes.find("HTTP/1.1 429"), std::string::npos);
  EXPECT_NE(limited.bytes.find("retry-after: 20"), std::string::npos);
  EXPECT_EQ(body_of(limited), R"({"error":{"message":"slow down"}})");

  // The second scripted reply is also for "chat", yet an Anthropic path takes it: that route name
  // covers both wire formats.
  test::RawClient c2(port);
  c2.send(test::post("/v1/messages", "{}"));
  EXPECT_NE(test::dechunk(c2.read_reply(test::kPatient).bytes).find("\"text\":\"Hi\""), std::string::npos);

  test::RawClient c3(port);
  c3.send(test::get("/v1/models"));
  EXPECT_EQ(json::parse(body_of(c3.read_reply(test::kPatient))).at("/data/0/id"_json_pointer), "m1");

  // Replies added while it runs; a bad script is refused with the reason.
  test::RawClient ctl(port);
  // The control requests share one connection, so each reply is read whole before the next request
  // goes out.
  ctl.send(test::post("/_fake/replies", R"([{"stream":{"wire":"gemini","pieces":["G"]}}])"));
  EXPECT_NE(ctl.read_reply(test::kPatient).bytes.find(R"({"queued":1})"), std::string::npos);
  ctl.send(test::post("/_fake/replies", R"([{"stream":{"wire":"klingon"}}])"));
  const auto refused = ctl.read_reply(test::kPatient);
  EXPECT_NE(refused.bytes.find("HTTP/1.1 400"), std::string::npos);
  EXPECT_NE(refused.bytes.find("klingon"), std::string::npos);

  test::RawClient c4(port);
  c4.send(test::post("/v1beta/models/g:streamGenerateContent?alt=sse", "{}"));
  EXPECT_NE(test::dechunk(c4.read_reply(test::kPatient).bytes).find("\"text\":\"G\""), std::string::npos);

  ctl.send(test::get("/_fake/requests"));
  const json requests = json::parse(body_of(ctl.read_reply(test::kPatient)));
  // The four are chat, messages, models and the Gemini stream, in the order sent; the control
  // requests on ctl are left out.
  ASSERT_EQ(requests.size(), 4u) << "control requests are not logged";
  EXPECT_EQ(requests[0]["route"], "openai-chat");
  EXPECT_EQ(requests[1]["route"], "anthropic-chat");
  EXPECT_EQ(requests[3]["query"], "alt=sse");

  const int status = stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read only after stop() has waited for the exit, because the log is written then.
  std::ifstream in(log);
  json written;
  in >> written;
  EXPECT_EQ(written.size(), 4u);
}

TEST_F(Standalone, RefusesAnUnreadableScript) {
  const auto script = dir_ / "bad.json";
  std::ofstream(script) << "{not json";
  EXPECT_EQ(start({"--script", script.string()}), 0);
  // The child ends by itself here, so it is only waited for, without a signal.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  // 1 is the program's own refusal; a failed execv would show as 127.
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace kivo::fake
