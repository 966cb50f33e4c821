// The user's contents a guarded paste owes, put back by the paste or by the program's end.
#include "kivo/platform/pending_restore.hpp"

namespace kivo::platform {

ClipboardTextWrite PendingRestore::write(std::string_view text, PasteboardSnapshot users) {
  std::lock_guard lock(mutex_);
  if (ending_) return {std::nullopt, unexpected(PlatformError::other(kQuittingRefusal))};
  auto written = write_clipboard_text_counted(board_, text);
  if (written.count) {
    owed_ = std::move(users);
    count_ = *written.count;
    key_posted_ = false;
  }
  return written;
}

Result<void, PlatformError> PendingRestore::post_key(const std::function<Result<void, PlatformError>()>& post) {
  // Held while the key goes out: the end cannot put the user's contents back between the look
  // and the key, where the application would paste them.
  std::lock_guard lock(mutex_);
  if (!owed_) return unexpected(PlatformError::other(kQuittingRefusal));
  key_posted_ = true;
  return post();
}

bool PendingRestore::settled() {
  std::lock_guard lock(mutex_);
  return !owed_;
}

bool PendingRestore::restore_locked() {
  if (!owed_) return false;
  const bool restored = restore_own_pasteboard(board_, *owed_, count_);
  owed_.reset();
  settled_changed_.notify_all();
  return restored;
}

bool PendingRestore::restore() {
  std::lock_guard lock(mutex_);
  return restore_locked();
}

void PendingRestore::restore_at_quit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ending_ = true;
  if (owed_ && key_posted_) settled_changed_.wait_for(lock, limit, [this] { return !owed_; });
  restore_locked();
}

}  // namespace kivo::platform
