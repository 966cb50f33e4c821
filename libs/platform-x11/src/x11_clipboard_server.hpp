#pragma once
// Serving our CLIPBOARD contents to other clients from a thread of our own:
// conversions of each type, alone or several in one MULTIPLE request, INCR
// pieces per requestor and property for large values, the owner-change counting
// through XFixes, the fetches counted by the requestor's process, and the
// hand-over to a clipboard manager when we go away.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/platform/pasteboard.hpp"
#include "x11_display.hpp"

namespace kivo::platform {

struct ClipboardServeLimits {
  std::chrono::milliseconds piece_timeout{5000};
  std::chrono::milliseconds hand_over_timeout{2000};
};

class ClipboardServer {
 public:
  // `before_wait`, for tests only, is called by the serving thread each time it has handled every
  // queued event and is about to wait for the connection or a wake-up.
  explicit ClipboardServer(DisplayPtr display, ClipboardServeLimits limits = {},
                           std::function<void()> before_wait = {});
  // Hands the contents over when we still own them, then stops the thread.
  ~ClipboardServer();
  ClipboardServer(const ClipboardServer&) = delete;
  ClipboardServer& operator=(const ClipboardServer&) = delete;

  bool ok() const { return thread_.joinable(); }
  Window owner_window() const { return owner_window_; }
  // Moves on every owner change: each of our takes, and every change that is not our own.
  std::int64_t change_count() const { return count_.load(); }
  // Moves each time another client was given the data of one of our types (a paste), not for
  // the list of types.
  std::int64_t fetch_count() const { return fetches_.load(); }
  // The part of fetch_count whose requestor window belongs to the process `pid`.
  std::int64_t fetch_count_of(std::int64_t pid);
  // Whether a window of the process `pid`, or one whose process cannot be told, took the clipboard
  // since the change `count`.
  bool taken_by_since(std::int64_t pid, std::int64_t count);

  // Owns the clipboard with these contents, already there when the server tells the others of
  // the new owner; gives the new change count. `at` is the server's time now: the take carries
  // it, and every later change of our contents is told with it again, which the server ignores
  // once another client has taken the clipboard since. Without it the take carries CurrentTime
  // and later changes go untold. Whether the server agreed shows in confirm_ownership.
  std::int64_t take(std::vector<PasteboardItem> items, std::optional<Time> at);
  // Drops our claim when the server gave the clipboard to someone else.
  void confirm_ownership(bool server_says_ours);
  // Whether we still hold what the take or replace that gave `count` put there.
  bool still_taken(std::int64_t count);
  // Puts `items` in place of our contents, only while still_taken(count), and tells the others
  // of the change; gives the new change count. Like every call that tells of a change, it wakes
  // the serving thread: a request its round trip read is answered at once.
  std::optional<std::int64_t> replace_if_still_taken(std::vector<PasteboardItem> items, std::int64_t count);
  // Adds items while we own the clipboard, and tells the others of the change; false otherwise.
  bool append(const std::vector<PasteboardItem>& items);
  // Our items, when we own the clipboard.
  std::optional<std::vector<PasteboardItem>> items();
  // Hands the contents over when we still own them (waiting at most the hand-over limit), then
  // stops serving. Done by the destructor when not before.
  void stop();

  struct Transfer;

 private:
  void loop();
  void handle(XEvent& event);
  void answer(const XSelectionRequestEvent& request);
  // What one conversion of a target into a property of the requestor's did.
  struct Conversion {
    bool served = false;     // the property holds the value, or the announcement of its pieces
    bool data = false;       // the value is one of our types (not the list of them nor the time)
    bool in_pieces = false;  // a transfer in pieces was started for it
  };
  Conversion convert(Window requestor, Atom target, Atom property, const PasteboardItem& item,
                     std::optional<Time> taken_at);
  // Converts each pair of the requestor's ATOM_PAIR list in `property`, writing None over the
  // property of each pair not served. False when the list cannot be read.
  bool convert_multiple(Window requestor, Atom property, const PasteboardItem& item, std::optional<Time> taken_at,
                        bool& data_served, std::vector<Atom>& in_pieces);
  void start_piecewise(Window requestor, Atom property, Atom type, int format, std::string data);
  // Tells the others of a change of our contents and wakes the serving thread (state_mutex_ held).
  void announce_change();
  void next_piece(Window requestor, Atom property);
  void drop_transfer(std::size_t index);
  void drop_transfer_of(Window requestor, Atom property);
  void drop_expired();
  bool start_hand_over();
  // Counts another client's take of the clipboard, by the process `pid` (none: not told).
  void note_take(std::optional<std::int64_t> pid);
  int poll_timeout_ms() const;
  void poke();
  Atom atom(const char* name);

  DisplayPtr display_;
  ClipboardServeLimits limits_;
  Window owner_window_ = 0;
  int fixes_event_base_ = 0;
  std::size_t piece_bytes_ = 0;  // the most one property change carries
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, utf8_ = None, atom_type_ = None;
  Atom multiple_ = None, atom_pair_ = None;
  Atom manager_ = None, save_targets_ = None, save_property_ = None;

  std::mutex state_mutex_;  // guards items_, owned_, taken_count_, taken_at_
  std::vector<PasteboardItem> items_;
  bool owned_ = false;
  std::int64_t taken_count_ = 0;  // the change count of our last take or replace
  std::optional<Time> taken_at_;  // the server time our last take carried
  std::atomic<std::int64_t> count_{1};
  std::atomic<std::int64_t> fetches_{0};
  std::mutex fetchers_mutex_;  // guards fetches_by_pid_
  std::map<std::int64_t, std::int64_t> fetches_by_pid_;
  // The other clients' takes of the clipboard, oldest first: the change count each gave, and the
  // process of its window. Enough are kept for any wait on a copy.
  struct Take {
    std::int64_t count;
    std::optional<std::int64_t> pid;
  };
  static constexpr std::size_t kTakesKept = 64;
  std::mutex takes_mutex_;  // guards takes_, forgotten_
  std::deque<Take> takes_;
  std::int64_t forgotten_ = 0;  // the change count of the latest take no longer kept

  // Touched by the serving thread only.
  std::vector<Transfer> transfers_;
  bool hand_over_started_ = false;
  bool handing_over_ = false;
  std::chrono::steady_clock::time_point hand_over_deadline_{};

  std::function<void()> before_wait_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kivo::platform
