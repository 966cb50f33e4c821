#pragma once
// What a guarded paste owes the user: their clipboard contents, to go back once the application
// has taken the translation. Kept beside the pasteboard, so that the program's end can put them
// back itself: the paste holds the pasteboard lock for seconds while it waits for the
// application, and the end must not wait for it. Whoever puts them back first does; the other
// finds nothing left to do, and no paste writes once the end has come.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "kivo/platform/error.hpp"
#include "kivo/platform/pasteboard.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// The paste's refusal once the program is ending.
inline constexpr std::string_view kQuittingRefusal = "kivo 正在退出，已放弃替换";

class PendingRestore {
 public:
  explicit PendingRestore(Pasteboard& board) : board_(board) {}
  PendingRestore(const PendingRestore&) = delete;
  PendingRestore& operator=(const PendingRestore&) = delete;

  // The paste: puts `text` in place of the contents and keeps `users` to go back over it. Once
  // the program is ending nothing is written (no count, the quit's refusal).
  ClipboardTextWrite write(std::string_view text, PasteboardSnapshot users);
  // The paste: runs `post` (the paste key) unless the user's contents are back already; then it
  // gives the quit's refusal without posting.
  Result<void, PlatformError> post_key(const std::function<Result<void, PlatformError>()>& post);
  // Whether nothing is owed any more: the user's contents went back (or were never taken).
  bool settled();
  // Puts the user's contents back while what the paste wrote is still ours, unless that was done
  // already; says whether they went back here (not when another program's copy came meanwhile).
  bool restore();
  // The program's end: no paste writes after this. Contents owed go back at once, unless the paste
  // key is out: that paste gets up to `limit` to see its text taken and put them back itself (the
  // application would paste the user's contents otherwise), after which they go back here.
  void restore_at_quit(std::chrono::milliseconds limit);

 private:
  bool restore_locked();

  Pasteboard& board_;
  std::mutex mutex_;
  std::condition_variable settled_changed_;
  std::optional<PasteboardSnapshot> owed_;
  std::int64_t count_ = 0;
  bool key_posted_ = false;
  bool ending_ = false;
};

}  // namespace kivo::platform
