// A stand-in for kivo in the restart test. Version 1 holds the single-instance lock, installs
// version 2 over its own executable as an update does, and restarts into it; version 2 takes
// the lock as the only instance and reports what it was started with.
// Usage: kivo_restart_standin_v<N> <folder> [args...]; <folder>/next is the build to install.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kivo/desktop/executable_path.hpp"
#include "kivo/desktop/updater/restart.hpp"

namespace {

// Descriptors open beyond the standard three (the listing's own excluded).
int inherited_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    if (fd > 2 && fd != dirfd(dir)) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path folder = argv[1];
  const int inherited = inherited_descriptors();
  std::ofstream report(folder / "report", std::ios::app);
  // Deliberately inheritable, like a lock an older library might take.
  const int lock = open((folder / "lock").c_str(), O_RDWR | O_CREAT, 0600);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    report << "another instance holds the lock\n";
    return 3;
  }
  report << "version " << KIVO_STANDIN_VERSION << " pid " << getpid() << "\n" << std::flush;

#if KIVO_STANDIN_VERSION == 1
  (void)inherited;
  auto exe = kivo::desktop::current_executable_path();
  if (!exe || std::rename((folder / "next").c_str(), exe->c_str()) != 0) return 4;
  auto image = kivo::desktop::this_process_image();
  if (!image) return 5;
  report.close();
  const std::string why = kivo::desktop::restart_process(*image, {[lock] {
                                                           flock(lock, LOCK_UN);
                                                           close(lock);
                                                         }});
  std::ofstream(folder / "report", std::ios::app) << "restart failed: " << why << "\n";
  return 6;
#else
  report << "exe " << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
  for (int i = 0; i < argc; ++i) report << "arg " << argv[i] << "\n";
  report << "inherited descriptors " << inherited << "\n";
  return 0;
#endif
}
