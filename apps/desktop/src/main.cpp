// kivo: one instance per user; builds the application context on a thread with a large stack,
// starts the shell on GDK's X11 backend, runs set-up and then the main loop until quit.

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "kivo/desktop/app/app_state.hpp"
#include "kivo/desktop/app/handle.hpp"
#include "kivo/desktop/app/quit.hpp"
#include "kivo/desktop/app/task_pool.hpp"
#include "kivo/desktop/commands/forwarding_handler.hpp"
#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/hotkeys/hotkeys.hpp"
#include "kivo/desktop/runs/compare.hpp"
#include "kivo/desktop/runs/translator.hpp"
#include "kivo/desktop/settings/stored_files.hpp"
#include "kivo/desktop/shell/context_bridge.hpp"
#include "kivo/desktop/shell/gtk_shell_services.hpp"
#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/set_up_environment.hpp"
#include "kivo/desktop/shell/shell.hpp"
#include "kivo/desktop/shell/status_item.hpp"
#include "kivo/desktop/shell/status_item_setup.hpp"
#include "kivo/desktop/shell/x11_desktop_services.hpp"
#include "kivo/desktop/shell/x11_global_shortcuts.hpp"
#include "kivo/desktop/startup/setup.hpp"
#include "kivo/desktop/startup/single_instance.hpp"
#include "kivo/desktop/windows/openers.hpp"
#include "kivo/platform/x11_modifier_tap.hpp"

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

struct Options {
  bool automation = false;  // WebKitWebDriver may drive the pages (tests only)
  int ready_fd = -1;        // a line is written here once set-up has returned (tests only)
};

// The line a test reads once set-up has returned, with what set-up decided that no window shows
// yet: whether the welcome guide opens (after its delay) or stays shut. Written to --ready-fd,
// and under --automation, where the driver starts kivo and no descriptor reaches it, to the
// standard error.
void report_ready(const Options& options, bool guide_started) {
  const std::string line =
      std::string("ready; welcome guide ") + (guide_started ? "opening" : "not shown") + "\n";
  if (options.automation) std::fprintf(stderr, "kivo: %s", line.c_str());
  if (options.ready_fd < 0) return;
  (void)!::write(options.ready_fd, line.data(), line.size());
  ::close(options.ready_fd);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--ready-fd" && i + 1 < argc) {
      std::string_view n(argv[++i]);
      int fd = -1;
      // Only a descriptor handed over open counts. After an update's restart the same arguments
      // name one the restart closed: that number is later given to something else (the
      // accessibility bus, the display), which the report would write to and close.
      if (std::from_chars(n.data(), n.data() + n.size(), fd).ec == std::errc() && fd > 2 &&
          fcntl(fd, F_SETFD, FD_CLOEXEC) == 0)
        options.ready_fd = fd;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  namespace desk = kivo::desktop;
  // Before any thread starts: GTK and the shell are set up without GL, the first web process
  // runs without JIT; each setting ends when what reads it has started.
  std::optional<desk::SetUpEnvironment> without_gl(std::in_place, desk::kWithoutGl);
  std::optional<desk::SetUpEnvironment> without_jit(std::in_place, desk::kWebProcessWithoutJit);
  const Options options = parse_options(argc, argv);
  const std::filesystem::path config_dir = desk::config_folder();

  // One kivo per configuration folder: a later start on it asks the running one for its
  // settings window and ends.
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  auto claim = desk::claim_single_instance(
      desk::instance_paths(runtime_dir ? std::optional<std::string_view>(runtime_dir) : std::nullopt, config_dir));
  if (auto* running = std::get_if<desk::AlreadyRunning>(&claim)) {
    if (!running->answered) std::fprintf(stderr, "kivo: 已有一个 kivo 在运行，但%s\n", running->why.c_str());
    return 0;
  }
  if (auto* problem = std::get_if<std::string>(&claim))
    std::fprintf(stderr, "kivo: 无法确认是否已有 kivo 在运行：%s\n", problem->c_str());
  std::unique_ptr<desk::InstanceGuard> guard;
  if (auto* first = std::get_if<std::unique_ptr<desk::InstanceGuard>>(&claim)) guard = std::move(*first);

  AppContext context = generate_context_on_big_stack();
  // X11 only: on a Wayland session kivo runs through XWayland, where its hotkeys, selection
  // and window placement work.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) fail_start("cannot open the display");
  desk::init_main_thread();
  set_default_window_icon(context.default_window_icon);

  desk::ContextPageSource pages(context);
  desk::AclCommandGate gate(context);
  // The shell needs its command handler now; the dispatcher needs the handle, built below.
  desk::ForwardingInvokeHandler dispatcher;
  desk::ShellOptions shell_options;
  shell_options.allow_automation = options.automation;
  desk::Shell shell(pages, gate, dispatcher, shell_options);
  without_gl.reset();
  desk::X11DesktopServices desktop;
  // The status item lives on the main thread and goes before the handle at quit.
  std::unique_ptr<desk::StatusItem> status_item;
  // The task pool outlives main: a task still running at quit (an update check) ends with the
  // process, and a timer of the update flow that fires while quit serves the main loop may still
  // hand it work after the state has gone.
  static const auto* const process_pool = new std::shared_ptr<desk::TaskPool>(std::make_shared<desk::TaskPool>());
  {
    std::atomic<bool> quitting{false};
    std::vector<std::thread> threads;
    desk::AppHandle app(std::make_shared<desk::ManagedStates>(), std::make_shared<desk::GtkShellServices>(shell),
                        desktop.services(), *process_pool,
                        std::make_shared<desk::ModelRuns>(desk::RunLimits{}, desk::compare_runner()));
    dispatcher.forward_to(desk::application_dispatcher(app));
    // The hotkeys: shortcuts grabbed on this display, double taps through XInput 2.
    app.managed().manage<desk::GlobalShortcuts>(std::make_shared<desk::X11GlobalShortcuts>());
    app.managed().manage(std::make_shared<desk::DoubleTapState>(
        [] { return std::make_unique<kivo::platform::X11ModifierEventTap>(); }));
    // A restart into an update ends the main loop as a quit does and runs the new program last.
    std::optional<desk::ProcessImage> restart;
    desk::SetupHooks hooks;
    desk::add_status_item_hooks(hooks, {.slot = &status_item,
                                        .quit = [&shell] { shell.quit(); },
                                        .restart = [&shell, &restart](desk::ProcessImage image) {
                                          restart = std::move(image);
                                          shell.quit();
                                        }});
    hooks.register_hotkeys = desk::register_hotkeys;
    hooks.reregister_hotkeys = desk::reregister_hotkeys_on_main;
    hooks.begin_hotkey_recording = desk::begin_hotkey_recording_on_main;
    bool guide_started = false;
    auto setup = desk::setup_app(app, config_dir, hooks,
                                 {.stop_watcher = &quitting, .keep = &threads, .guide_started = &guide_started});
    if (!setup) fail_start(setup.error());
    without_jit.reset();
    if (guard) {
      guard->listen([app] {
        desk::run_on_main([app] { (void)desk::open_settings_window(app); });
      });
    }
    report_ready(options, guide_started);

    g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
    g_unix_signal_add(SIGINT, on_quit_signal, &shell);
    shell.run();

    // Quit, or a restart into an update: later starts are told that kivo is quitting and wait for
    // its lock, which is let go only once the state has ended (the history database closed) and
    // the clipboard is handed over; no more requests of the pages; the rest lets go of the
    // application, whose state ends before main returns or the new program runs.
    if (guard) guard->answer_quitting();
    status_item.reset();
    dispatcher.forward_to(nullptr);
    desk::QuitWiring wiring;
    wiring.quitting = &quitting;
    wiring.threads = &threads;
    wiring.serve_main = [] { g_main_context_iteration(nullptr, TRUE); };
    wiring.wake_main = [] { g_main_context_wakeup(nullptr); };
    wiring.release_instance = [&guard] { guard.reset(); };
    wiring.restart = std::move(restart);
    desk::end_application(std::move(app), std::move(wiring));
  }
  return 0;
}
