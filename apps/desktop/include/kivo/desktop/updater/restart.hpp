#pragma once
// Restarting the program in place: the installed executable takes over this
// process (same pid, same arguments, same environment), so it starts as the
// only instance once this one has let go of what only one instance may hold.
//
//   auto image = this_process_image();
//   if (image && check_runnable(*image)) {
//     ...  // end as at quit: the user's clipboard, the database, the instance lock
//     std::string why = restart_process(*image, {});
//     // only reached when the program could not be started
//   }

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kivo/result.hpp"

namespace kivo::desktop {

struct ProcessImage {
  std::filesystem::path executable;
  std::vector<std::string> args;  // args[0] is the program name as started
};

// This process as it was started: the executable (without the mark a replaced
// file leaves, see current_executable_path) and /proc/self/cmdline.
Result<ProcessImage, std::string> this_process_image();

// Whether `image` can be run now: checked before the program lets go of anything for a
// restart, since nothing it let go can be taken back.
Result<void, std::string> check_runnable(const ProcessImage& image);

// Checks that `image` can be run, runs every release hook in order (a hook
// that throws is reported on standard error and the next one runs), closes
// every descriptor but the standard three, and replaces this process with
// `image`. Returns only when the program could not be started, with the
// reason; the hooks have not run when the executable was unusable before.
std::string restart_process(const ProcessImage& image,
                            const std::vector<std::function<void()>>& release_hooks);

}  // namespace kivo::desktop
