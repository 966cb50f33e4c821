// The toolkits a process has loaded, read from its memory map, and what they say of the program.

#include "x11_toolkit.hpp"

#include <fstream>
#include <string>

namespace kivo::platform {

namespace {

// The file name of a maps line's mapping, without its folders; "" for an anonymous mapping. The
// path is the sixth field and runs to the end of the line (it may hold spaces, and " (deleted)"
// after a file replaced by an upgrade).
std::string_view mapped_file_name(std::string_view line) {
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(' ', at);
  if (at == std::string_view::npos || line[at] != '/') return {};
  const std::string_view path = line.substr(at);
  return path.substr(path.rfind('/') + 1);
}

void note_mapping(LoadedToolkits& toolkits, std::string_view line) {
  const std::string_view file = mapped_file_name(line);
  if (file.empty()) return;
  if (file.starts_with("libgtk-4.so")) toolkits.gtk4 = true;
  if (file.starts_with("libQt5Gui.so") || file.starts_with("libQt6Gui.so")) toolkits.qt = true;
  if (file.starts_with("libxul.so")) toolkits.gecko = true;
  // Chromium has no library of its own to be told by (its browsers and Electron programs are one
  // executable each), but every one of them maps its resource pack and its ICU data.
  if (file.starts_with("chrome_100_percent.pak") || file.starts_with("icudtl.dat")) toolkits.chromium = true;
  // VTE for GTK 3 (libvte-2.91.so) and for GTK 4 (libvte-2.91-gtk4.so).
  if (file.starts_with("libvte-2.91")) toolkits.terminal = true;
}

}  // namespace

LoadedToolkits toolkits_in_maps(std::string_view maps) {
  LoadedToolkits toolkits;
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    note_mapping(toolkits, maps.substr(0, end));
    if (end == std::string_view::npos) break;
    maps.remove_prefix(end + 1);
  }
  return toolkits;
}

std::optional<LoadedToolkits> toolkits_of_process(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  if (!maps) return std::nullopt;
  LoadedToolkits toolkits;
  bool read_any = false;
  for (std::string line; std::getline(maps, line);) {
    read_any = true;
    note_mapping(toolkits, line);
  }
  // Nothing read is a process whose memory is not ours to look into, not one without toolkits.
  if (!read_any) return std::nullopt;
  return toolkits;
}

bool chord_copies_only_selection(const LoadedToolkits& toolkits) {
  if (toolkits.terminal || toolkits.chromium || toolkits.qt) return false;
  return toolkits.gtk4 || toolkits.gecko;
}

bool switch_shows_text(const LoadedToolkits& toolkits) { return toolkits.qt || toolkits.gecko; }

}  // namespace kivo::platform
