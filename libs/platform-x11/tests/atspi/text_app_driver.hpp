#pragma once
// The GTK test program (text_app.cpp) as the accessibility tests drive it: started with its
// window made the active one, commands written to its standard input and answers read back.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kivo/platform/accessibility.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform::testing {

// The GTK program, driven through its standard input and output.
class TextApp {
 public:
  struct Options {
    std::string mode = "editable";
    bool accessible = true;  // false: its AT-SPI bridge is off
    std::string window_class{};
    bool no_primary = false;  // the text view's selection stays off PRIMARY
  };

  explicit TextApp(Options options) : accessible_(options.accessible) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{KIVO_TEXT_APP, options.mode};
    if (!options.window_class.empty()) {
      args.push_back("--class");
      args.push_back(options.window_class);
    }
    if (options.no_primary) args.push_back("--no-primary");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("NO_AT_BRIDGE=", 0) != 0) env_text.emplace_back(*e);
    }
    if (!options.accessible) env_text.emplace_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ == 0 || read_line(std::chrono::seconds(30)) != "ready") return;
    // Its window, once the window manager shows it, made the active one.
    std::optional<std::string> ids;
    wait_until([&] {
      ids = run("xdotool search --sync --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null");
      return ids && !ids->empty();
    }, std::chrono::seconds(30));
    if (!ids || ids->empty()) return;
    window_ = ids->substr(0, ids->find('\n'));
    ready_ = activate();
  }
  ~TextApp() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TextApp(const TextApp&) = delete;
  TextApp& operator=(const TextApp&) = delete;

  bool ready() const { return ready_; }
  bool accessible() const { return accessible_; }
  pid_t pid() const { return pid_; }
  std::string pid_text() const { return std::to_string(pid_); }
  bool activate() { return run("xdotool windowactivate --sync " + window_ + " 2>/dev/null").has_value(); }

  std::string command(const std::string& line) {
    std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write failed";
    return read_line(std::chrono::seconds(30));
  }
  // The field's text as the program holds it.
  std::string contents(const std::string& field) {
    auto reply = command("print " + field);
    auto colon = reply.find(':');
    if (colon == std::string::npos) return "?";
    auto size = std::stoul(reply.substr(0, colon));
    std::string text = reply.substr(colon + 1);
    // The text may hold line breaks: read on until all its bytes are in.
    while (text.size() < size) text += "\n" + read_line(std::chrono::seconds(30));
    return text;
  }

 private:
  std::string read_line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "timeout";
      pollfd pfd{from_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      auto n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "closed";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::string window_;
  bool ready_ = false;
  bool accessible_ = true;
};

// Puts text in a field, focuses it and selects characters [start, end), then
// waits until the desktop reports that selection, in that field where AT-SPI shows the program.
// The selection alone would not show it: on a loaded machine GTK marks no object focused for a
// moment after the focus moves, and the program's PRIMARY, which the field's selection already
// owns, then stands in for the selection. Only the field itself, focused, reads back as its
// whole text.
inline bool prepare(TextApp& app, Accessibility& ax, const std::string& field, const std::string& text,
             int start, int end, const std::optional<std::string>& want_selected) {
  std::string escaped;
  for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  if (app.command("set " + field + " " + escaped) != "ok") return false;
  if (app.command("focus " + field) != "ok") return false;
  if (app.command("select " + field + " " + std::to_string(start) + " " + std::to_string(end)) != "ok") {
    return false;
  }
  return wait_until([&] {
    return read_selected_text(ax) == want_selected && (!app.accessible() || read_focused_value(ax) == text);
  }, std::chrono::seconds(30));
}

}  // namespace kivo::platform::testing
