// kivo: builds the application context on a thread with a large stack, starts
// the shell with the three windows that live as long as the process (hidden
// until something shows them) and runs the main loop until quit.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/shell/context_bridge.hpp"
#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/shell.hpp"

namespace {

using kivo::desktop::AppContext;

// A start that cannot go on: the one message and the status of a fatal error.
[[noreturn]] void fail_start(std::string_view error) {
  std::fprintf(stderr, "kivo 启动失败: %.*s\n", static_cast<int>(error.size()), error.data());
  std::exit(101);
}

struct ContextJob {
  std::optional<AppContext> context;
  bool panicked = false;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.emplace(kivo::desktop::generate_context(kivo::desktop::embedded_assets()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo: the generated context panicked during creation: %s\n", e.what());
    job->panicked = true;
  }
  return nullptr;
}

AppContext generate_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) std::exit(101);
  return std::move(*job.context);
}

// Until the application's commands arrive, every command is unknown.
class NoCommands final : public kivo::desktop::CommandDispatcher {
 public:
  bool has_command(std::string_view) const override { return false; }
  void dispatch(kivo::desktop::CommandRequest, kivo::desktop::Responder) override {}
};

void set_default_window_icon(const kivo::desktop::RgbaImage& icon) {
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
  // The pixels are constant data of the program: the pixbuf borrows them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

gboolean on_quit_signal(gpointer shell) {
  static_cast<kivo::desktop::Shell*>(shell)->quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  AppContext context = generate_context_on_big_stack();
  if (!gtk_init_check(&argc, &argv)) fail_start("cannot open the display");
  kivo::desktop::init_main_thread();
  set_default_window_icon(context.default_window_icon);

  kivo::desktop::ContextPageSource pages(context);
  kivo::desktop::AclCommandGate gate(context);
  NoCommands dispatcher;
  // WebKitWebDriver may drive the pages only when asked for on the command line (tests).
  kivo::desktop::ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.allow_automation = true;
  kivo::desktop::Shell shell(pages, gate, dispatcher, options);
  for (std::string_view label : {"panel", "compose", "compare"}) {
    auto created = shell.create_window(label);
    if (!created) fail_start(created.error());
  }
  g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
  g_unix_signal_add(SIGINT, on_quit_signal, &shell);
  shell.run();
  return 0;
}
