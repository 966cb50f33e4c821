#pragma once
// One kivo per user. The first start holds a lock on a file and listens on a socket beside it;
// a later start finds the lock taken, asks the first through the socket to show its settings
// window and ends. Two instances would overwrite each other's settings and fight over the
// hotkeys.
//
// The lock and socket lie in $XDG_RUNTIME_DIR, else in the configuration folder. The runtime
// folder may be shared or writable by others, so only a lock file of this user with mode 0600 is
// trusted; otherwise kivo takes its lock in the configuration folder (mode 0700) instead and
// says so on standard error. A trusted lock that is held is held by this user's kivo: the later
// start ends even when the socket is silent or answered by another user's process (one planted
// there), saying why. The lock is released by the kernel when the process ends, however it ends;
// a socket file left behind by a crash is replaced by the next first start.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kivo::desktop {

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// Where the lock and the socket lie: in the runtime folder when it is an absolute path, else in
// the configuration folder.
InstancePaths instance_paths(std::optional<std::string_view> runtime_dir,
                             const std::filesystem::path& config_dir);

// The configuration folder's lock and socket, private to the user.
InstancePaths private_instance_paths(const std::filesystem::path& config_dir);

// The request a later start sends, and the first instance's answer.
inline constexpr std::string_view kShowSettingsRequest = "show-settings\n";
inline constexpr std::string_view kRequestDoneAnswer = "ok\n";

// The first instance's hold on the lock, and its listener.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Starts answering later starts on a thread of its own ("kivo-instance"); on_show_settings
  // runs on that thread for each request, which is answered once it returns. Requests that came
  // before are answered now. At most once.
  void listen(std::function<void()> on_show_settings);

  struct Impl;
  explicit InstanceGuard(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Another instance holds the lock; answered tells whether it confirmed the request, and when
// it did not, `why` says what happened instead ("它没有回应", or that another user's process
// answered).
struct AlreadyRunning {
  bool answered = false;
  std::string why;
};

// Neither: the lock could not be taken or asked (the reason), so this start goes on unguarded.
using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, AlreadyRunning, std::string>;

// Takes the lock, or, when another instance holds it, sends it the settings request and waits
// up to `wait` for the answer; only a process of this user is asked. A lock file that is not
// this user's with mode 0600 is the reason of a refusal.
InstanceClaim claim_single_instance(const InstancePaths& paths,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5));
// As above; when `paths` are refused for any reason, one line on standard error says so and
// the claim is made at `private_paths` instead.
InstanceClaim claim_single_instance(const InstancePaths& paths, const InstancePaths& private_paths,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace kivo::desktop
