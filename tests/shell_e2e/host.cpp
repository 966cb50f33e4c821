// The shell with a test dispatcher, for the end-to-end test: the real page
// protocol, windows, bridge and events, driven through WebKitWebDriver.
//
// Commands of the test dispatcher:
//   echo {any}                    -> replies its argument object
//   echo_window {}                -> replies the calling window's label
//   fail {message}                -> rejects with the message
//   later {ms, value}             -> replies value from a worker after ms
//   drop {}                       -> a worker drops the reply unanswered
//   throw {}                      -> the handler throws
//   emit {to?, event, count, payload?}
//                                 -> from a worker: count events with the
//                                    payload, or {seq, t} (t: wall clock in µs)
//                                    when none is given, to one window or to
//                                    all when to is absent
//   emit_list {to, events}        -> from one worker, in order: each [event,
//                                    payload] of events to that window
//   get_settings {}               -> {theme: "dark", locale: "en", uiScale: 1}
//   pid {}                        -> the process id (so the test can end it)
//   script {command, reply?, error?}
//                                 -> from then on the command, sent by any
//                                    page, answers reply (null when absent) or
//                                    fails with error: a stand-in for the
//                                    application's own commands
//   calls {}                      -> the scripted commands received so far,
//                                    [{command, window, args}], in order
//   open_window {label}           -> creates that window (hidden; its page
//                                    loads at once)

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/shell/context_bridge.hpp"
#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/set_up_environment.hpp"
#include "kivo/desktop/shell/shell.hpp"

namespace {

using kivo::desktop::CommandRequest;
using kivo::desktop::Responder;

std::int64_t wall_clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Both run on the main thread, so the scripted table needs no lock.
class TestDispatcher final : public kivo::desktop::CommandDispatcher {
 public:
  kivo::desktop::EventSink* events = nullptr;
  kivo::desktop::Shell* shell = nullptr;

  bool has_command(std::string_view c) const override {
    for (std::string_view known : {"echo", "echo_window", "fail", "later", "drop", "throw", "emit",
                                   "get_settings", "pid", "script", "calls", "open_window", "emit_list"})
      if (c == known) return true;
    return scripted_.contains(std::string(c));
  }

  void dispatch(CommandRequest req, Responder responder) override {
    const auto& a = req.args;
    if (auto found = scripted_.find(req.command); found != scripted_.end()) {
      calls_.push_back({{"command", req.command}, {"window", req.window}, {"args", a}});
      if (found->second.contains("error")) return responder.reject_text(found->second["error"].get<std::string>());
      return responder.resolve(found->second.value("reply", nlohmann::json()));
    }
    if (req.command == "script") {
      scripted_[a.value("command", std::string())] = a;
      return responder.resolve(nullptr);
    }
    if (req.command == "calls") return responder.resolve(calls_);
    if (req.command == "emit_list") {
      std::string to = a.value("to", std::string());
      nlohmann::json list = a.value("events", nlohmann::json::array());
      auto* sink = events;
      std::thread([=]() {
        for (const auto& e : list) sink->emit_to(to, e.at(0).get<std::string>(), e.at(1));
      }).detach();
      return responder.resolve(nullptr);
    }
    if (req.command == "open_window") {
      auto created = shell->create_window(a.value("label", std::string()));
      if (!created) return responder.reject_text(created.error());
      return responder.resolve(nullptr);
    }
    if (req.command == "echo") return responder.resolve(a);
    if (req.command == "echo_window") return responder.resolve(req.window);
    if (req.command == "fail") return responder.reject_text(a.value("message", std::string("failed")));
    if (req.command == "get_settings")
      return responder.resolve({{"theme", "dark"}, {"locale", "en"}, {"uiScale", 1}});
    if (req.command == "pid") return responder.resolve(static_cast<long>(getpid()));
    if (req.command == "throw") throw std::runtime_error("test handler failed");
    if (req.command == "later") {
      int ms = a.value("ms", 10);
      nlohmann::json value = a.value("value", nlohmann::json());
      std::thread([ms, value, r = std::move(responder)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        r.resolve(value);
      }).detach();
      return;
    }
    if (req.command == "drop") {
      std::thread([r = std::move(responder)]() mutable { Responder gone = std::move(r); }).detach();
      return;
    }
    if (req.command == "emit") {
      std::string to = a.value("to", std::string());
      std::string event = a.value("event", std::string("test://event"));
      int count = a.value("count", 1);
      bool fixed = a.contains("payload");
      nlohmann::json given = fixed ? a["payload"] : nlohmann::json();
      auto* sink = events;
      std::thread([=]() {
        for (int i = 0; i < count; ++i) {
          nlohmann::json payload = fixed ? given : nlohmann::json{{"seq", i}, {"t", wall_clock_us()}};
          if (to.empty()) sink->emit_all(event, payload);
          else sink->emit_to(to, event, payload);
        }
      }).detach();
      return responder.resolve(nullptr);
    }
  }

 private:
  std::map<std::string, nlohmann::json, std::less<>> scripted_;
  nlohmann::json calls_ = nlohmann::json::array();
};

gboolean on_quit_signal(gpointer shell) {
  static_cast<kivo::desktop::Shell*>(shell)->quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // As kivo sets itself up: GTK and the web context without GL, the web process without JIT.
  std::optional<kivo::desktop::SetUpEnvironment> without_gl(std::in_place, kivo::desktop::kWithoutGl);
  std::optional<kivo::desktop::SetUpEnvironment> without_jit(std::in_place, kivo::desktop::kWebProcessWithoutJit);
  kivo::desktop::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.allow_automation = true;
    if (std::strcmp(argv[i], "--console") == 0) options.console_to_stdout = true;
  }
  auto context = kivo::desktop::generate_context(kivo::desktop::embedded_assets());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell test host: cannot open the display\n");
    return 1;
  }
  kivo::desktop::init_main_thread();
  kivo::desktop::ContextPageSource pages(context);
  kivo::desktop::AclCommandGate gate(context);
  TestDispatcher dispatcher;
  kivo::desktop::Shell shell(pages, gate, dispatcher, options);
  without_gl.reset();
  dispatcher.events = &shell.events();
  dispatcher.shell = &shell;
  for (std::string_view label : {"panel", "compose", "compare"}) {
    if (!shell.create_window(label)) return 1;
  }
  without_jit.reset();
  g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
  g_unix_signal_add(SIGINT, on_quit_signal, &shell);
  shell.run();
  return 0;
}
