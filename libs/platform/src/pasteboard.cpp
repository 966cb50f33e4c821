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

// Every item with every readable type, in order; `more` says whether one more type may be read.
template <typename More>
PasteboardSnapshot take_snapshot(Pasteboard& board, More more) {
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
      if (!more()) {
        snapshot.complete = false;
        break;
      }
      if (auto data = board.data_for_type(i, type)) {
        item.push_back(PasteboardEntry{std::move(type), std::move(*data)});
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
  return take_snapshot(board, [] { return true; });
}

PasteboardSnapshot snapshot_pasteboard(Pasteboard& board, Clock& clock, SnapshotLimits limits) {
  const auto deadline = clock.now() + limits.deadline;
  std::size_t taken = 0;
  return take_snapshot(board, [&] { return taken++ < limits.max_types && clock.now() < deadline; });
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
