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

PasteboardSnapshot snapshot_pasteboard(Pasteboard& board) {
  PasteboardSnapshot snapshot;
  auto types = board.item_types();
  snapshot.items.reserve(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    PasteboardItem item;
    for (auto& type : types[i]) {
      if (auto data = board.data_for_type(i, type)) {
        item.push_back(PasteboardEntry{std::move(type), std::move(*data)});
      }
    }
    snapshot.items.push_back(std::move(item));
  }
  return snapshot;
}

void restore_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot) {
  board.clear_contents();
  if (!snapshot.items.empty()) {
    (void)board.write_items(snapshot.items);
  }
}

Result<void, PlatformError> write_clipboard_text(Pasteboard& board, std::string_view text) {
  if (!board.is_available()) {
    return unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription));
  }
  board.clear_contents();
  if (!board.write_string(text)) {
    return unexpected(PlatformError::clipboard_unavailable(
        std::string("Unknown error while interacting with the clipboard: ") +
        std::string(kPasteboardWriteRefused)));
  }
  return {};
}

Result<void, PlatformError> copy_to_clipboard(Pasteboard& board, std::string_view text) {
  auto guard = lock_pasteboard();
  return write_clipboard_text(board, text);
}

}  // namespace kivo::platform
