#include "kivo/platform/pasteboard.hpp"

#include <algorithm>

#include "kivo/platform/pending_restore.hpp"

namespace kivo::platform {

Pasteboard::Pasteboard() : pending_(std::make_unique<PendingRestore>(*this)) {}

Pasteboard::~Pasteboard() = default;

std::optional<std::string> Pasteboard::data_for_type(std::size_t item, std::string_view type) {
  auto read = read_type(item, type, std::nullopt);
  if (!read.entry) return std::nullopt;
  return std::move(read.entry->data);
}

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

// Whether the entry holds a picture as data of its own.
bool is_image(const PasteboardEntry& entry) { return entry.type.starts_with("image/"); }

// The items of the listed types, each with every readable type, in order. `read` gives a type as
// read, or none at all when no more types may be read.
template <typename Read>
void read_items(const std::vector<std::vector<std::string>>& types, Read& read, PasteboardSnapshot& snapshot) {
  snapshot.items.reserve(types.size());
  bool offered = false;
  bool kept = false;
  for (std::size_t i = 0; i < types.size(); ++i) {
    PasteboardItem item;
    bool lost_picture = false;
    for (const auto& type : types[i]) {
      offered = true;
      std::optional<TypeRead> got = read(i, type);
      if (!got) {
        snapshot.complete = false;
        break;
      }
      if (got->entry) {
        item.push_back(std::move(*got->entry));
      } else if (got->owner_held) {
        lost_picture = true;
      } else if (!got->refused) {
        // A type its owner says it has after all but that did not come would be lost.
        snapshot.complete = false;
      }
    }
    // A picture that only its owner holds (an X pixmap) goes with the owner's copy. Put back
    // without it, the item would keep only what else it had (its name as text, say): the picture
    // lost for good, silently. The same picture kept as image data of the item's own (image/png
    // beside PIXMAP, as image programs offer both) is no loss. Nothing else can be told to hold
    // the same picture, so anything short of that is a loss, even where only a colormap or a
    // window id stood beside text.
    if (lost_picture && std::none_of(item.begin(), item.end(), is_image)) snapshot.complete = false;
    kept = kept || !item.empty();
    snapshot.items.push_back(std::move(item));
  }
  // Nothing kept of what the owner offered (each type refused, or held by the owner): put back,
  // it would leave the pasteboard empty and take it from an owner that may still have something
  // for others. Types that only describe the pasteboard (X11's TARGETS, TIMESTAMP, MULTIPLE...)
  // are never offered types: an owner that lists none but those has nothing to lose.
  if (offered && !kept) snapshot.complete = false;
}

// Every item with every readable type, in order, from one owner.
template <typename Read>
PasteboardSnapshot take_snapshot(Pasteboard& board, Read read) {
  PasteboardSnapshot snapshot;
  // A new owner's types read after the old owner's make a mixture, and the new owner's refusal of a
  // type it has not got counts as no loss: put back, the mixture would replace the newest copy.
  const std::int64_t mark = board.owner_mark();
  if (auto types = board.item_types()) {
    read_items(*types, read, snapshot);
  } else {
    snapshot.complete = false;
  }
  if (!board.owner_kept(mark)) snapshot.complete = false;
  return snapshot;
}

}  // namespace

PasteboardSnapshot snapshot_pasteboard(Pasteboard& board) {
  return take_snapshot(board, [&](std::size_t item, std::string_view type) {
    return std::optional<TypeRead>(board.read_type(item, type, std::nullopt));
  });
}

PasteboardSnapshot snapshot_pasteboard(Pasteboard& board, Clock& clock, SnapshotLimits limits) {
  const auto deadline = clock.now() + limits.deadline;
  std::size_t taken = 0;
  return take_snapshot(board, [&](std::size_t item, std::string_view type) -> std::optional<TypeRead> {
    const auto left = deadline - clock.now();
    if (taken++ >= limits.max_types || left <= std::chrono::milliseconds{0}) return std::nullopt;
    TypeRead got = board.read_type(item, type, left);
    // A type that was still coming at the deadline is not unreadable, only unread.
    if (!got.entry && !got.refused && !got.owner_held && clock.now() >= deadline) return std::nullopt;
    return got;
  });
}

void restore_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot) {
  (void)board.replace_contents(snapshot.items);
}

bool restore_own_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot, std::int64_t count) {
  return board.replace_own_contents(snapshot.items, count).has_value();
}

PlatformError clipboard_taken_over() {
  return PlatformError::clipboard_unavailable(std::string("Unknown error while interacting with the clipboard: ") +
                                              std::string(kPasteboardWriteRefused));
}

ClipboardTextWrite write_clipboard_text_counted(Pasteboard& board, std::string_view text) {
  if (!board.is_available()) {
    return {std::nullopt, unexpected(PlatformError::clipboard_unavailable(kNoPasteboardDescription))};
  }
  const std::optional<std::int64_t> count = board.replace_with_string(text);
  if (!count) return {std::nullopt, unexpected(clipboard_taken_over())};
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
