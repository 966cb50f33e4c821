#pragma once
// The general pasteboard (the desktop's clipboard) and the one process-wide
// lock that keeps our own uses of it from interleaving: every simulated copy
// (snapshot, clear, copy chord, polling, restore, late watch), every plain
// text write, and the write-and-paste of a source replacement hold it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// One (type identifier, data bytes) pair of a pasteboard item, with the form its owner handed the
// data over in where the system tells one (X11: the property's type and its format, 8, 16 or 32
// bits a unit). Data of 16 or 32 bits a unit is held as that many bits a unit in the machine's
// byte order. No data type is one of our own plain writes: handed out as the type itself, in bytes.
struct PasteboardEntry {
  std::string type;
  std::string data;
  std::string data_type{};
  int format = 8;
  bool operator==(const PasteboardEntry&) const = default;
};

// One item: its entries in the order of the item's types.
using PasteboardItem = std::vector<PasteboardEntry>;

// The pasteboard's items in their order. A type whose data could not be read
// is left out; an item with no readable type stays as an empty item.
struct PasteboardSnapshot {
  std::vector<PasteboardItem> items;
  // False when something offered was not taken: a type that could not be read (too large, too
  // slow), one past the cap on types or the deadline, or a list of types that could not be had;
  // a picture that only its owner holds (see TypeRead::owner_held) that the item keeps in no
  // image type of its own; nothing at all kept of a pasteboard whose owner offered types; and
  // when the pasteboard changed owner while it was read, so that its types are not all one
  // owner's. Putting such a snapshot back loses what it lacks, or the newer copy.
  bool complete = true;
  bool operator==(const PasteboardSnapshot&) const = default;
};

// One type of an item as read: its entry, or none. `refused` tells a type that is no loss when left
// out (its owner answered it has no data of that type after all) from data that did not come (too
// slow, too large, the owner gone). `owner_held` tells data that cannot be kept at all: it only
// names things that live in the owner and go with it (X11's PIXMAP, BITMAP, DRAWABLE, COLORMAP and
// WINDOW are ids of its server resources, and served back later would name resources that may be
// gone), which are a picture or belong to one.
struct TypeRead {
  std::optional<PasteboardEntry> entry;
  bool refused = false;
  bool owner_held = false;
};

// A text write with the change count it gave (none when it was refused), which tells later whether
// the text is still ours.
struct ClipboardTextWrite {
  std::optional<std::int64_t> count;
  Result<void, PlatformError> result;
};

class PendingRestore;

class Pasteboard {
 public:
  Pasteboard();
  virtual ~Pasteboard();
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  // False when the system offers no general pasteboard.
  virtual bool is_available() = 0;
  // The change counter; moves whenever the pasteboard's owner changes, our own takes included.
  virtual std::int64_t change_count() = 0;
  // Empties the pasteboard and takes ownership; gives the new change count.
  virtual std::int64_t clear_contents() = 0;
  // The type identifiers of each item, items in order; none when the owner did not say which
  // types it offers.
  virtual std::optional<std::vector<std::vector<std::string>>> item_types() = 0;
  // The data of one type of one item; none when it cannot be read.
  std::optional<std::string> data_for_type(std::size_t item, std::string_view type);
  // One type of one item as the owner hands it over, given up when reading it takes longer than
  // `within` (when given).
  virtual TypeRead read_type(std::size_t item, std::string_view type,
                             std::optional<std::chrono::milliseconds> within) = 0;
  // Who owns the pasteboard, for a snapshot: a mark noted right before item_types, and
  // owner_kept(mark) after the last type read says whether the pasteboard stayed with that owner
  // all along. Every change of owner in between counts, an owner's new copy of its own and ours
  // included, and none may be missed: the answer is the system's at the time it is asked, never a
  // count that hears of changes late. Each mark is checked once, and one at a time; owner_kept
  // ends what owner_mark began. By default the change count, for a system whose count is exact.
  virtual std::int64_t owner_mark() { return change_count(); }
  virtual bool owner_kept(std::int64_t mark) { return change_count() == mark; }
  // The plain-text string of the pasteboard, when it holds one.
  virtual std::optional<std::string> read_string() = 0;
  // Adds the items after a clear; false when the system refuses.
  virtual bool write_items(const std::vector<PasteboardItem>& items) = 0;
  // Puts the items in place of the contents in one step, taking the pasteboard: whoever watches
  // it learns of the change with the new contents already there, never an empty pasteboard in
  // between. Gives the new change count; none when the system refuses (nothing changed then).
  virtual std::optional<std::int64_t> replace_contents(const std::vector<PasteboardItem>& items) = 0;
  // The same with one plain-text string.
  virtual std::optional<std::int64_t> replace_with_string(std::string_view text) = 0;
  // replace_contents, only while what we put there with the change count `count` is still ours:
  // nobody else took the pasteboard since. Watchers learn of it as of any change. None when
  // another owner came, whose contents are then left alone.
  virtual std::optional<std::int64_t> replace_own_contents(const std::vector<PasteboardItem>& items,
                                                           std::int64_t count) = 0;
  // Whether what we put there with the change count `count` is still ours, asked of the system
  // now: a copy another program made a moment ago counts even before our count has heard of it.
  virtual bool still_ours(std::int64_t count) = 0;
  // How many times other applications have fetched the data of contents we put here (not just
  // asked which types there are): it moves when a paste of ours was taken.
  virtual std::int64_t fetch_count() { return 0; }
  // The part of fetch_count made by the process `pid`. A fetch whose process cannot be told
  // counts for no process.
  virtual std::int64_t fetch_count_of(std::int64_t pid) {
    (void)pid;
    return 0;
  }
  // Whether the process `pid` took the pasteboard since the change `count`, as far as the system
  // tells who takes it: a copy chord's copy is the focused application's own, while a clipboard
  // manager may fill a pasteboard we emptied with what was selected last. A take whose process
  // cannot be told counts for every process. By default any change since `count` counts, for a
  // system that does not tell.
  virtual bool taken_by_since(std::int64_t pid, std::int64_t count) {
    (void)pid;
    return change_count() != count;
  }
  // Hands our contents to the system's keeper of the clipboard (a clipboard manager), when they
  // are ours and one runs, waiting a bounded time; then serves no more. For an end of the program
  // that skips its destructors (which do the same).
  virtual void hand_over() {}

  // What a guarded paste owes this pasteboard.
  PendingRestore& pending_restore() { return *pending_; }

 private:
  std::unique_ptr<PendingRestore> pending_;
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

// Every item with every readable type, in order, all from one owner: a snapshot during which the
// pasteboard changed owner is incomplete, and so is one that lost a picture only its owner holds
// or that keeps nothing of what the owner offered.
PasteboardSnapshot snapshot_pasteboard(Pasteboard& board);

// How much a bounded snapshot takes: types over all items, and the time from its start (a type
// still being read at the deadline is given up).
struct SnapshotLimits {
  std::size_t max_types = 64;
  std::chrono::milliseconds deadline{3000};
};
// The snapshot within the limits; what is left when one is reached makes it incomplete.
PasteboardSnapshot snapshot_pasteboard(Pasteboard& board, Clock& clock, SnapshotLimits limits);

// Puts the snapshot's items in place of the contents, always, in one step (an empty snapshot
// leaves the pasteboard ours and empty). The system's answer is ignored.
void restore_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot);
// restore_pasteboard, only while what we put there with the change count `count` is still ours:
// a newer copy of the user's (or of any program's) is never replaced. Says whether the snapshot
// went back.
bool restore_own_pasteboard(Pasteboard& board, const PasteboardSnapshot& snapshot, std::int64_t count);

inline constexpr std::string_view kNoPasteboardDescription =
    "The selected clipboard is not supported with the current system configuration.";
// The write fails when kivo could not take the selection: another program holds it.
inline constexpr std::string_view kPasteboardWriteRefused =
    "the X11 CLIPBOARD selection was taken over by another program";
// ClipboardUnavailable with that description.
PlatformError clipboard_taken_over();

// Puts the text in place of the contents as one string. The caller holds the pasteboard lock
// when it must not interleave with other uses.
Result<void, PlatformError> write_clipboard_text(Pasteboard& board, std::string_view text);
// The same, giving the change count of the write (none when it was refused), which tells later
// whether the text is still ours.
ClipboardTextWrite write_clipboard_text_counted(Pasteboard& board, std::string_view text);
// write_clipboard_text under the pasteboard lock (taken and released here).
Result<void, PlatformError> copy_to_clipboard(Pasteboard& board, std::string_view text);

}  // namespace kivo::platform
