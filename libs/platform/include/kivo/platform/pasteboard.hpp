#pragma once
// The general pasteboard (the desktop's clipboard) and the one process-wide
// lock that keeps our own uses of it from interleaving: every simulated copy
// (snapshot, clear, copy chord, polling, restore, late watch), every plain
// text write, and the write-and-paste of a source replacement hold it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/platform/clock.hpp"
#include "kivo/platform/error.hpp"
#include "kivo/result.hpp"

namespace kivo::platform {

// One (type identifier, data bytes) pair of a pasteboard item.
struct PasteboardEntry {
  std::string type;
  std::string data;
  bool operator==(const PasteboardEntry&) const = default;
};

// One item: its entries in the order of the item's types.
using PasteboardItem = std::vector<PasteboardEntry>;

// The pasteboard's items in their order. A type whose data could not be read
// is left out; an item with no readable type stays as an empty item.
struct PasteboardSnapshot {
  std::vector<PasteboardItem> items;
  // False when something offered was not taken: a type that could not be read (too large, too
  // slow), one past the cap on types or the deadline, or a list of types that could not be had.
  // Putting such a snapshot back loses what it lacks.
  bool complete = true;
  bool operator==(const PasteboardSnapshot&) const = default;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // False when the system offers no general pasteboard.
  virtual bool is_available() = 0;
  // The change counter; moves whenever the pasteboard's owner changes.
  virtual std::int64_t change_count() = 0;
  // Empties the pasteboard and takes ownership; gives the new change count.
  virtual std::int64_t clear_contents() = 0;
  // The type identifiers of each item, items in order; none when the owner did not say which
  // types it offers.
  virtual std::optional<std::vector<std::vector<std::string>>> item_types() = 0;
  // The data of one type of one item; none when it cannot be read.
  virtual std::optional<std::string> data_for_type(std::size_t item, std::string_view type) = 0;
  // The same, given up (none) when reading it takes longer than `limit`.
  virtual std::optional<std::string> data_for_type_within(std::size_t item, std::string_view type,
                                                          std::chrono::milliseconds limit) {
    (void)limit;
    return data_for_type(item, type);
  }
  // The plain-text string of the pasteboard, when it holds one.
  virtual std::optional<std::string> read_string() = 0;
  // Adds the items after a clear; false when the system refuses.
  virtual bool write_items(const std::vector<PasteboardItem>& items) = 0;
  // Adds one plain-text string after a clear; false when the system refuses.
  virtual bool write_string(std::string_view text) = 0;
  // How many times other applications have fetched the data of contents we put here (not just
  // asked which types there are): it moves when a paste of ours was taken.
  virtual std::int64_t fetch_count() { return 0; }
  // The part of fetch_count made by the process `pid`. A fetch whose process cannot be told
  // counts for no process.
  virtual std::int64_t fetch_count_of(std::int64_t pid) {
    (void)pid;
    return 0;
  }
  // Empties the pasteboard, keeping it ours, only while what we wrote after the clear that gave
  // `count` is still there: nobody else took the pasteboard since. Gives the new change count;
  // none when another owner came, whose contents are then left alone.
  virtual std::optional<std::int64_t> clear_own_contents(std::int64_t count) {
    if (change_count() != count) return std::nullopt;
    return clear_contents();
  }
};

// The guard of the process-wide pasteboard lock; the lock is released when the
// guard is dropped. The lock guards no data and is never destroyed.
class PasteboardGuard {
 public:
  PasteboardGuard();
  ~PasteboardGuard();
  PasteboardGuard(const PasteboardGuard&) = delete;
  PasteboardGuard& operator=(const PasteboardGuard&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

[[nodiscard]] PasteboardGuard lock_pasteboard();
// Whether the calling thread holds the pasteboard lock (for checks and tests).
bool pasteboard_lock_held_by_this_thread();

std::int64_t pasteboard_change_count(Pasteboard& board);

// Every item with every readable type, in order.
PasteboardSnapshot snapshot_pasteboard(Pasteboard& board);

// How much a bounded snapshot takes: types over all items, and the time from its start (a type
// still being read at the deadline is given up).
struct SnapshotLimits {
  std::size_t max_types = 64;
  std::chrono::milliseconds deadline{3000};
};
// The snapshot within the limits; what is left when one is reached makes it incomplete.
PasteboardSnapshot snapshot_pasteboard(Pasteboard& board, Clock& clock, SnapshotLimits limits);

// Clears the pasteboard, always, then writes the snapshot's items back (when
// there are any). The system's answer to the write is ignored.
void restore_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot);
// restore_pasteboard, only while what we wrote after the clear that gave `count` is still on the
// pasteboard: a newer copy of the user's (or of any program's) is never replaced. Says whether
// the snapshot went back.
bool restore_own_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot, std::int64_t count);

inline constexpr std::string_view kNoPasteboardDescription =
    "The selected clipboard is not supported with the current system configuration.";
// The write fails when kivo no longer owns the selection: another program took it over
// between the clear and the write.
inline constexpr std::string_view kPasteboardWriteRefused =
    "the X11 CLIPBOARD selection was taken over by another program";
// ClipboardUnavailable with that description.
PlatformError clipboard_taken_over();

// Clears the pasteboard and writes the text as one string. The caller holds
// the pasteboard lock when it must not interleave with other uses.
Result<void, PlatformError> write_clipboard_text(Pasteboard& board, std::string_view text);
// The same, giving on failure as on success the change count of its clear (none when it did not
// clear), which tells later whether the text is still ours.
struct ClipboardTextWrite {
  std::optional<std::int64_t> count;
  Result<void, PlatformError> result;
};
ClipboardTextWrite write_clipboard_text_counted(Pasteboard& board, std::string_view text);
// write_clipboard_text under the pasteboard lock (taken and released here).
Result<void, PlatformError> copy_to_clipboard(Pasteboard& board, std::string_view text);

}  // namespace kivo::platform
