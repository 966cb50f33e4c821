#pragma once
// Variables of the environment that hold while the shell is set up and are then as they were:
// what GTK, WebKit and the first web process read once, when they start, and what nothing
// started later (another web process, a program the user opens from kivo) should inherit.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivo::desktop {

struct EnvironmentSetting {
  const char* name;
  const char* value;
  bool over_users;  // false: a value the user has set stays
};

// The shell never draws with GL (its pages are drawn without WebKit's GPU compositor), yet GTK
// probes GLX when it opens the display and the web context opens an EGL display, and each loads
// the system's GL driver into kivo's process: with a software one, LLVM, about 15 MB, and for
// the EGL display about a quarter of a second of the start. GTK's own switch keeps it from GL;
// an EGL driver list that names none leaves the process without EGL, which the EGL library
// remembers for the life of the process. Hold it from the start of main until gtk_init and the
// Shell's constructor have returned, and no longer: the web process draws with EGL. (The
// network process, started by the web context, inherits it and draws nothing.)
inline constexpr EnvironmentSetting kWithoutGl[] = {
    {"GDK_GL", "disable", false},
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", true},
};

// The web process runs the pages' scripts without JavaScriptCore's JIT: about 10 MB less code
// and data, and the pages' small scripts are no slower to a measurable degree. Hold it from the
// start of main until set-up has built the first window, whose web view starts the web process.
inline constexpr EnvironmentSetting kWebProcessWithoutJit[] = {
    {"JSC_useJIT", "0", false},
};

class SetUpEnvironment {
 public:
  // Sets the variables. Call it before any thread starts: only then may the environment grow.
  explicit SetUpEnvironment(std::span<const EnvironmentSetting> settings);
  // Puts them back as they were; it only unsets a variable or sets one that is set, which
  // changes the environment in place, safe beside threads that read it.
  ~SetUpEnvironment();
  SetUpEnvironment(const SetUpEnvironment&) = delete;
  SetUpEnvironment& operator=(const SetUpEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;  // none: it was not set
  };
  std::vector<Saved> changed_;
};

}  // namespace kivo::desktop
