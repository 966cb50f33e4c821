#pragma once
// Where the memory of kivo and its web processes lies: each process' PSS from /proc/<pid>/smaps
// split by kind (anonymous memory, program and libraries, other files such as fonts) with its
// biggest mappings, reported as benchmark counters and, mapping by mapping, on standard error.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::bench {

struct ProcessMemory {
  pid_t pid = -1;
  std::string name;  // the process' comm, e.g. "WebKitWebProces"
  // PSS in kB: all, and by the kind of mapping.
  long pss_kb = 0;
  long anon_kb = 0;   // heaps, stacks, JavaScript, shared memory of no file
  long code_kb = 0;   // the program and its libraries (with their relocated data)
  long files_kb = 0;  // other mapped files: fonts, caches, locale data
  std::vector<std::pair<std::string, long>> biggest;  // mapping name → PSS kB, largest first
};

namespace detail {

inline bool is_anonymous(const std::string& name) {
  return name.empty() || name.starts_with('[') || name.starts_with("/memfd:") || name.starts_with("/dev/shm/") ||
         name.starts_with("/SYSV");
}

inline bool is_code(const std::string& name, const std::string& program) {
  return name == program || name.find(".so") != std::string::npos;
}

}  // namespace detail

// One process' split, with its `top` biggest mappings (anonymous ones summed as "[anon]",
// heap and stacks by their names).
inline ProcessMemory process_memory(pid_t pid, std::size_t top = 8) {
  ProcessMemory m;
  m.pid = pid;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::getline(std::ifstream(proc + "/comm"), m.name);
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink(proc + "/exe", ec).string();
  std::map<std::string, long> by_name;
  std::ifstream smaps(proc + "/smaps");
  std::string current;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.empty()) continue;
    if (!first.ends_with(':')) {  // "start-end perms offset dev inode [name]"
      std::string perms, offset, dev, inode;
      fields >> perms >> offset >> dev >> inode >> std::ws;
      current.clear();  // a mapping of no file has no name: getline leaves the string as it was
      std::getline(fields, current);
      if (current.empty() || current.starts_with("[anon")) current = "[anon]";
      continue;
    }
    if (first != "Pss:") continue;
    long kb = 0;
    fields >> kb;
    m.pss_kb += kb;
    by_name[current] += kb;
    if (detail::is_anonymous(current)) m.anon_kb += kb;
    else if (detail::is_code(current, program)) m.code_kb += kb;
    else m.files_kb += kb;
  }
  m.biggest.assign(by_name.begin(), by_name.end());
  std::sort(m.biggest.begin(), m.biggest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (m.biggest.size() > top) m.biggest.resize(top);
  return m;
}

// The role of one of kivo's processes in the counters' names.
inline std::string_view role_of(const std::string& comm) {
  if (comm.starts_with("WebKitWebProc")) return "web";
  if (comm.starts_with("WebKitNetwork")) return "network";
  return comm == "kivo" ? "kivo" : "other";
}

// Sets the counters of `processes` (kivo and its children), each name after `prefix`:
// pss_MB in all, per process (kivo_MB, web_MB, network_MB) and per kind over all of them
// (anon_MB, code_MB, files_MB); writes each process' split and biggest mappings on standard error.
inline void report_memory(benchmark::State& state, const std::vector<ProcessMemory>& processes,
                          const std::string& prefix = "") {
  constexpr double kMB = 1024.0;
  long pss = 0, anon = 0, code = 0, files = 0;
  std::map<std::string, long> by_role;
  for (const auto& p : processes) {
    pss += p.pss_kb;
    anon += p.anon_kb;
    code += p.code_kb;
    files += p.files_kb;
    by_role[std::string(role_of(p.name))] += p.pss_kb;
    std::fprintf(stderr, "%s%s (%d): %.1f MB = anon %.1f + code %.1f + files %.1f\n", prefix.c_str(),
                 p.name.c_str(), static_cast<int>(p.pid), p.pss_kb / kMB, p.anon_kb / kMB, p.code_kb / kMB,
                 p.files_kb / kMB);
    for (const auto& [name, kb] : p.biggest) std::fprintf(stderr, "    %7.1f MB %s\n", kb / kMB, name.c_str());
  }
  state.counters[prefix + "pss_MB"] = pss / kMB;
  for (const auto& [role, kb] : by_role) state.counters[prefix + role + "_MB"] = kb / kMB;
  state.counters[prefix + "anon_MB"] = anon / kMB;
  state.counters[prefix + "code_MB"] = code / kMB;
  state.counters[prefix + "files_MB"] = files / kMB;
}

}  // namespace kivo::bench
