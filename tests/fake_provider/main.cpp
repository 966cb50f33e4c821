// kivo-fake-provider: the fake model provider as a standalone process, for
// end-to-end and page tests. See README.md for the script format.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kivo/fake/provider.hpp"
#include "kivo/fake/script.hpp"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kivo-fake-provider [--port N] [--script FILE] [--log FILE]\n"
               "  --port N       listen on 127.0.0.1:N (default 0: an ephemeral port)\n"
               "  --script FILE  a JSON script of replies and model ids to start with\n"
               "  --log FILE     write the request log as JSON to FILE on exit\n"
               "Prints \"listening on http://127.0.0.1:PORT\" once ready; runs until\n"
               "SIGTERM or SIGINT.\n");
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string script_path, log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advancing i through the capture makes the loop skip the value, so it is not read as an
    // option itself. A missing value ends the process with status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      port = std::stoul(next());
    } else if (arg == "--script") {
      script_path = next();
    } else if (arg == "--log") {
      log_path = next();
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  // Checked before the cast to 16 bits: 65536 would become 0 there and quietly pick an ephemeral
  // port.
  if (port > 65535) {
    usage();
    return 2;
  }

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the server exists, because new threads inherit the mask of the thread that
  // creates them. With a signal left unblocked in one of them, its default action would end the
  // process before the log is written.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    kivo::fake::FakeProvider server(static_cast<std::uint16_t>(port));
    if (!script_path.empty()) {
      std::ifstream in(script_path, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "kivo-fake-provider: cannot read %s\n", script_path.c_str());
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      kivo::fake::apply_script(server, kivo::fake::parse_script(text.str()));
    }
    // Comes after the script is applied, so whoever waits for this line finds the scripted replies
    // in place. The flush matters when stdout is a pipe: the text would otherwise sit in the
    // buffer while sigwait blocks.
    std::printf("listening on %s\n", server.url().c_str());
    std::fflush(stdout);
    const auto epoch = std::chrono::steady_clock::now();

    int sig = 0;
    sigwait(&signals, &sig);
    // Joins the connection threads, so the log read below is final.
    server.stop();
    if (!log_path.empty()) {
      std::ofstream out(log_path, std::ios::binary);
      out << kivo::fake::requests_json(server.requests(), epoch) << "\n";
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo-fake-provider: %s\n", e.what());
    return 1;
  }
  return 0;
}
