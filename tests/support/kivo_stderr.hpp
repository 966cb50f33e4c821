#pragma once
// The standard error of each kivo an end-to-end test starts, kept in a file in the build tree
// (KIVO_STDERR_DIR, <build>/kivo-stderr) after the test has ended, and what it says of the
// pages: kivo reloads a page whose web process ended and says so on one line, which no page or
// window shows. The main of the test programs (test_main.cpp) fails the run when a kept file
// has such a line, except in a file whose test ends a web process on purpose.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test_support {

struct KeptStderr {
  std::filesystem::path file;
  bool page_end_expected = false;  // the test ends a web process itself
};

// The files this test program kept, in the order of the starts.
inline std::vector<KeptStderr>& kept_stderr() {
  static std::vector<KeptStderr> files;
  return files;
}

// The name of the running test, as the test program's main tells it (test_main.cpp); kept out
// of this header, which programs include after the X11 headers that gtest's cannot follow.
inline std::function<std::string()>& running_test_name() {
  static std::function<std::string()> name;
  return name;
}

// A new file for the standard error of a kivo called `name`, unique to this test program's run
// and named after the running test: <KIVO_STDERR_DIR>/<program>-<pid>-<n>-<test>-<name>.stderr.
inline std::filesystem::path keep_stderr(const std::string& name) {
  const std::filesystem::path dir = KIVO_STDERR_DIR;
  std::filesystem::create_directories(dir);
  std::string program = "tests";
  std::ifstream("/proc/self/comm") >> program;
  std::string test = running_test_name() ? running_test_name()() : "run";
  for (char& c : test)
    if (c == '/') c = '_';
  const std::filesystem::path file = dir / (program + "-" + std::to_string(getpid()) + "-" +
                                            std::to_string(kept_stderr().size() + 1) + "-" + test + "-" + name +
                                            ".stderr");
  kept_stderr().push_back({file});
  return file;
}

// The lines of kivo's standard error that tell of a page whose web process ended.
inline std::vector<std::string> ended_pages(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("kivo: the page of window ") && line.ends_with("; reloading it")) found.push_back(line);
  return found;
}

}  // namespace kivo::test_support
