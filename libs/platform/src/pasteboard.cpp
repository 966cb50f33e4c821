#include "kivo/platform/pasteboard.hpp"

namespace kivo::platform {

namespace {
// Created on first use and never destroyed, so a guard held during static
// destruction still has its lock. A holder that failed released it while
// unwinding, so the next taker simply takes it.
std::mutex& pasteboard_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
thread_local bool this_thread_holds_lock = false;
}  // namespace

PasteboardGuard::PasteboardGuard() : lock_(pasteboard_mutex()) { this_thread_holds_lock = true; }

PasteboardGuard::~PasteboardGuard() { this_thread_holds_lock = false; }

PasteboardGuard lock_pasteboard() { return PasteboardGuard(); }

bool pasteboard_lock_held_by_this_thread() { return this_thread_holds_lock; }

std::int64_t pasteboard_change_count(Pasteboard& board) { return board.change_count(); }

namespace {

// Every item with every readable type, in order. `read` gives a type's data (none when it cannot
// be read), or none at all when no more types may be read.
template <typename Read>
PasteboardSnapshot take_snapshot(Pasteboard& board, Read read) {
  PasteboardSnapshot snapshot;
  auto types = board.item_types();
  if (!types) {
    snapshot.complete = false;
    return snapshot;
  }
  snapshot.items.reserve(types->size());
  for (std::size_t i = 0; i < types->size(); ++i) {
    PasteboardItem item;
    for (auto& type : (*types)[i]) {
      auto data = read(i, type);
      if (!data) {
        snapshot.complete = false;
        break;
      }
      if (*data) {
        item.push_back(PasteboardEntry{std::move(type), std::move(**data)});
      } else {
        snapshot.complete = false;
      }
    }
    snapshot.items.push_back(std::move(item));
  }
  return snapshot;
}

}  // namespace

PasteboardSnapshot snapshot_pasteboard(Pasteboard& board) {
  return take_snapshot(board, [&](std::size_t item, std::string_view type) {
    return std::optional<std::optional<std::string>>(board.data_for_type(item, type));
  });
}

PasteboardSnapshot snapshot_pasteboard(Pasteboard& board, Clock& clock, SnapshotLimits limits) {
  const auto deadline = clock.now() + limits.deadline;
  std::size_t taken = 0;
  return take_snapshot(board, [&](std::size_t item,
                                  std::string_view type) -> std::optional<std::optional<std::string>> {
    const auto left = deadline - clock.now();
    if (taken++ >= limits.max_types || left <= std::chrono::milliseconds{0}) return std::nullopt;
    auto data = board.data_for_type_within(item, type, left);
    // A type that was still coming at the deadline is not unreadable, only unread.
    if (!data && clock.now() >= deadline) return std::nullopt;
    return data;
  });
}

void restore_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot) {
  board.clear_contents();
  if (!snapshot.items.empty()) {
    (void)board.write_items(snapshot.items);
  }
}

bool restore_own_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot, std::int64_t count) {
  if (!board.clear_own_contents(count)) return false;
  if (!snapshot.items.empty()) {
    (void)board.write_items(snapshot.items);
  }
  return true;
}

PlatformError clipboard_taken_over() {
  return PlatformError::clipboard_unavailable(std::string("Unknown error while interacting with the clipboard: ") +
                                              std::string(kPasteboardWriteRefused));
}

ClipboardTextWrite write_clipboard_text_counted(Pasteboard& board, std::string_view text) {
  if (!board.is_available()) {
    return {std::nullopt, unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription))};
  }
  const std::int64_t count = board.clear_contents();
  if (!board.write_string(text)) {
    return {count, unexpected(clipboard_taken_over())};
  }
  return {count, {}};
}

Result<void, PlatformError> write_clipboard_text(Pasteboard& board, std::string_view text) {
  return write_clipboard_text_counted(board, text).result;
}

Result<void, PlatformError> copy_to_clipboard(Pasteboard& board, std::string_view text) {
  auto guard = lock_pasteboard();
  return write_clipboard_text(board, text);
}

}  // namespace kivo::platform
