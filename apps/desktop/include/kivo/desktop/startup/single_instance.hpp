#pragma once
// One kivo per configuration folder. The first start holds a lock on a file in that folder and
// listens on a socket, whose address it writes into the lock file; a later start on the same
// folder finds the lock taken, reads the address there, asks the first through the socket to
// show its settings window and ends. Two instances would overwrite each other's settings and
// history and fight over the hotkeys.
//
// The lock lies in the configuration folder (mode 0700) whatever the environment: a start from
// a login script, `su` or cron has no XDG_RUNTIME_DIR, or another one, and must still meet the
// kivo that runs on the same files. It is taken on the file itself, so the folder named through
// a symbolic link or a relative path is the same folder; another configuration folder has a kivo
// of its own. Only a lock file that is this user's own regular file is trusted, and it is made
// mode 0600 (a folder copied in keeps the mode the copy gave it): whoever can open the file can
// hold the lock, and could make every start end without running. A trusted lock that is held
// is held by this user's kivo: the later start ends even when the socket is silent or answered
// by another user's process (one planted there), saying why. Where the file was open to other
// users until this start, a holder that does not answer as kivo could be one of them, and the
// start goes on unguarded, saying why. The lock is released by the kernel when the process
// ends, however it ends.
//
// A configuration folder on a file system that keeps no locks (a network home without a lock
// service) has its lock in the runtime folder instead, named after the folder's device and
// inode; only a runtime folder private to the user serves. Without one, the start goes on
// unguarded and says why.
//
// The socket lies in the runtime folder, under a name of the configuration folder's own; where
// it cannot be bound there (no runtime folder, a path too long for a socket address, a name
// taken), beside the lock, and else under an abstract name made of the user and a hash of the
// configuration folder's canonical path. A socket file left behind by a crash is replaced by the
// next first start.
//
// A quitting kivo keeps its lock until its history database is closed and answers a later start
// that it is quitting; that start waits for the lock and goes on as the first, or ends saying
// that kivo is quitting when the lock is not let go in time.

#include <sys/file.h>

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
  std::filesystem::path lock;     // in the configuration folder
  std::filesystem::path socket;   // where the first start listens when it can
  std::filesystem::path runtime;  // the runtime folder; empty when there is none
};

// The configuration folder's lock, and the socket in the runtime folder when that is an absolute
// path (the runtime folder then), else in the configuration folder.
InstancePaths instance_paths(std::optional<std::string_view> runtime_dir,
                             const std::filesystem::path& config_dir);

// The request a later start sends, and the first instance's answers.
inline constexpr std::string_view kShowSettingsRequest = "show-settings\n";
inline constexpr std::string_view kRequestDoneAnswer = "ok\n";
inline constexpr std::string_view kQuittingAnswer = "quitting\n";

// The first instance's hold on the lock, and its listener. The lock is let go when the guard
// ends.
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Starts answering later starts on a thread of its own ("kivo-instance"); on_show_settings
  // runs on that thread for each request, which is answered once it returns. Requests that came
  // before are answered now. At most once.
  void listen(std::function<void()> on_show_settings);

  // Quit has begun: from now on every later start is answered that kivo is quitting, and
  // on_show_settings is let go here, with whatever it holds (a call running on the listener's
  // thread keeps it until it returns). The lock stays held until the guard ends.
  void answer_quitting();

  struct Impl;
  explicit InstanceGuard(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Another instance holds the lock; answered tells whether it confirmed the request, and when
// it did not, `why` says what happened instead ("它没有回应", that another user's process
// answered, or "它正在退出，请稍后再启动").
struct AlreadyRunning {
  bool answered = false;
  std::string why;
};

// Neither: the lock could not be taken or asked (the reason), so this start goes on unguarded.
using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, AlreadyRunning, std::string>;

// Takes or tries a lock on an open file as flock(2) does, setting errno when it fails: flock
// itself, or in tests a file system that keeps no locks.
using LockCall = std::function<int(int fd, int operation)>;

// Takes the lock, or, when another instance holds it, sends it the settings request and waits
// up to `wait` for the answer; only a process of this user is asked. When it answers that it
// is quitting, waits up to `quit_wait` more for its lock and takes it. A lock file that is not
// this user's own regular file is the reason of a refusal.
InstanceClaim claim_single_instance(const InstancePaths& paths,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5),
                                    std::chrono::milliseconds quit_wait = std::chrono::seconds(10),
                                    const LockCall& lock = ::flock);

}  // namespace kivo::desktop
