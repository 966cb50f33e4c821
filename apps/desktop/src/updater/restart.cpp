// Replacing this process with the installed executable.

#include "kivo/desktop/updater/restart.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "kivo/desktop/executable_path.hpp"
#include "kivo/desktop/whole_file.hpp"

namespace kivo::desktop {

Result<ProcessImage, std::string> this_process_image() {
  auto exe = current_executable_path();
  if (!exe) return unexpected("读不到程序路径：" + exe.error());
  const auto cmdline = read_whole_file("/proc/self/cmdline");
  if (!cmdline) return unexpected("读不到启动参数：" + cmdline.error().message());
  const std::string& raw = *cmdline;
  ProcessImage image{std::move(*exe), {}};
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    image.args.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (image.args.empty()) image.args.push_back(image.executable.string());
  return image;
}

Result<void, std::string> check_runnable(const ProcessImage& image) {
  if (access(image.executable.c_str(), X_OK) != 0)
    return unexpected("无法启动 " + image.executable.string() + "：" + std::strerror(errno));
  return {};
}

std::string restart_process(const ProcessImage& image,
                            const std::vector<std::function<void()>>& release_hooks) {
  if (auto runnable = check_runnable(image); !runnable) return runnable.error();
  for (const auto& release : release_hooks) {
    try {
      if (release) release();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivo: 重启前释放资源失败：%s\n", e.what());
    }
  }

  std::vector<char*> argv;
  argv.reserve(image.args.size() + 1);
  for (const auto& arg : image.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The new program starts as from a fresh launch: no descriptor of ours
  // (a lock or a socket left open would keep the old instance alive in it),
  // default signal handling and nothing blocked.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::vector<struct sigaction> before(NSIG);
  struct sigaction fresh {};
  fresh.sa_handler = SIG_DFL;
  sigemptyset(&fresh.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &fresh, &before[sig]);
  }
  sigset_t none, mask;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &mask);

  execv(image.executable.c_str(), argv.data());
  const int error = errno;
  // Still running: this process keeps its own signal handling.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &before[sig], nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return "无法启动 " + image.executable.string() + "：" + std::strerror(error);
}

}  // namespace kivo::desktop
