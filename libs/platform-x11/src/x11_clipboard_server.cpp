// Serving our CLIPBOARD contents to other clients, one type or several at a time, in pieces when large.

#include "x11_clipboard_server.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "x11_errors.hpp"
#include "x11_ewmh.hpp"

namespace kivo::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Names under which a plain text of our own is also offered.
constexpr std::array<std::string_view, 3> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                          "TEXT"};

bool is_text_target(std::string_view name) {
  return std::find(kTextTargets.begin(), kTextTargets.end(), name) != kTextTargets.end();
}

// The text of one of our own plain writes (no data type of its owner's), which is offered under
// every text name; contents read from another owner are offered as they came.
const PasteboardEntry* own_plain_text(const PasteboardItem& item) {
  for (auto name : kTextTargets) {
    for (const auto& entry : item) {
      if (entry.type == name && entry.data_type.empty()) return &entry;
    }
  }
  return nullptr;
}

// The targets an item is offered under, TARGETS aside: its types in order, then the other text
// names of a plain text of ours.
std::vector<std::string> offered_targets(const PasteboardItem& item) {
  std::vector<std::string> names;
  for (const auto& entry : item) {
    if (std::find(names.begin(), names.end(), entry.type) == names.end()) names.push_back(entry.type);
  }
  if (own_plain_text(item)) {
    for (auto name : kTextTargets) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
  }
  return names;
}

// The format an entry goes out in: its owner's, where that is one X knows (8, 16 or 32 bits a unit).
int format_of(const PasteboardEntry& entry) { return entry.format == 16 || entry.format == 32 ? entry.format : 8; }

// Writes data held as `format` bits a unit into a property, whole units only. Xlib takes 32-bit
// units in longs.
void put_property(Display* d, Window window, Atom property, Atom type, int format, const char* data,
                  std::size_t size) {
  if (format == 32) {
    std::vector<long> units(size / 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::uint32_t unit = 0;
      std::memcpy(&unit, data + i * 4, 4);
      units[i] = static_cast<long>(unit);
    }
    XChangeProperty(d, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(units.data()), static_cast<int>(units.size()));
    return;
  }
  XChangeProperty(d, window, property, type, format, PropModeReplace, reinterpret_cast<const unsigned char*>(data),
                  static_cast<int>(size / static_cast<std::size_t>(format / 8)));
}

// The largest piece we put in one property: well inside one request, and
// small enough that a slow requestor does not hold much of it at a time.
constexpr std::size_t kLargestPiece = 256 * 1024;

// The most pairs one MULTIPLE request is read with; a list longer than any owner's types is refused.
constexpr long kMostPairs = 1024;

}  // namespace

// One value being handed to one requestor in pieces.
struct ClipboardServer::Transfer {
  Window requestor = 0;
  Atom property = None;
  Atom type = None;
  int format = 8;
  std::string data;
  std::size_t sent = 0;
  bool ended = false;  // the empty closing piece is out
  SteadyClock::time_point deadline;
};

ClipboardServer::ClipboardServer(DisplayPtr display, ClipboardServeLimits limits,
                                 std::function<void()> before_wait)
    : display_(std::move(display)), limits_(limits), before_wait_(std::move(before_wait)) {
  if (!display_) return;
  Display* d = display_.get();
  int error_base = 0;
  if (!XFixesQueryExtension(d, &fixes_event_base_, &error_base)) return;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;

  owner_window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  clipboard_ = atom("CLIPBOARD");
  targets_ = atom("TARGETS");
  timestamp_ = atom("TIMESTAMP");
  incr_ = atom("INCR");
  utf8_ = atom("UTF8_STRING");
  atom_type_ = XA_ATOM;
  multiple_ = atom("MULTIPLE");
  atom_pair_ = atom("ATOM_PAIR");
  manager_ = atom("CLIPBOARD_MANAGER");
  save_targets_ = atom("SAVE_TARGETS");
  save_property_ = atom("KIVO_SAVE_TARGETS");
  XFixesSelectSelectionInput(d, owner_window_, clipboard_,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  const long max_request = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d)
                                                          : XMaxRequestSize(d);
  piece_bytes_ = std::min<std::size_t>(kLargestPiece, static_cast<std::size_t>(max_request - 64) * 4);
  XSync(d, False);
  thread_ = std::thread([this] { loop(); });
}

ClipboardServer::~ClipboardServer() {
  stop();
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void ClipboardServer::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  poke();
  thread_.join();
}

Atom ClipboardServer::atom(const char* name) { return XInternAtom(display_.get(), name, False); }

void ClipboardServer::poke() {
  char byte = 1;
  (void)!write(wake_[1], &byte, 1);
}

std::int64_t ClipboardServer::take(std::vector<PasteboardItem> items, std::optional<Time> at) {
  std::int64_t count = 0;
  {
    std::lock_guard lock(state_mutex_);
    items_ = std::move(items);
    owned_ = true;
    taken_at_ = at;
    XSetSelectionOwner(display_.get(), clipboard_, owner_window_, at.value_or(CurrentTime));
    // Processed by the server before anyone asks who owns it.
    XSync(display_.get(), False);
    count = taken_count_ = ++count_;
  }
  poke();
  return count;
}

void ClipboardServer::confirm_ownership(bool server_says_ours) {
  if (server_says_ours) return;
  std::lock_guard lock(state_mutex_);
  owned_ = false;
  items_.clear();
}

bool ClipboardServer::still_taken(std::int64_t count) {
  std::lock_guard lock(state_mutex_);
  return owned_ && taken_count_ == count;
}

void ClipboardServer::announce_change() {
  if (!taken_at_) return;
  // The same time as our take: a client that took the clipboard since has a later one, and the
  // server ignores this. Otherwise we stay its owner, and the server tells every watcher of a
  // new owner, which is how clipboard managers and browsers learn of new contents. (Being our own
  // window already, no SelectionClear comes to us.)
  XSetSelectionOwner(display_.get(), clipboard_, owner_window_, *taken_at_);
  XSync(display_.get(), False);
  // The round trip may have read a request into Xlib's queue, where the serving thread's poll
  // does not see it: a clipboard manager that asks as soon as it is told would wait in vain.
  poke();
}

std::optional<std::int64_t> ClipboardServer::replace_if_still_taken(std::vector<PasteboardItem> items,
                                                                    std::int64_t count) {
  std::lock_guard lock(state_mutex_);
  if (!owned_ || taken_count_ != count) return std::nullopt;
  // In place before anyone is told: a reader that answers the notice finds the new contents.
  items_ = std::move(items);
  announce_change();
  return taken_count_ = ++count_;
}

std::int64_t ClipboardServer::fetch_count_of(std::int64_t pid) {
  std::lock_guard lock(fetchers_mutex_);
  auto found = fetches_by_pid_.find(pid);
  return found == fetches_by_pid_.end() ? 0 : found->second;
}

bool ClipboardServer::append(const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(state_mutex_);
  if (!owned_) return false;
  items_.insert(items_.end(), items.begin(), items.end());
  if (!items.empty()) announce_change();
  return true;
}

std::optional<std::vector<PasteboardItem>> ClipboardServer::items() {
  std::lock_guard lock(state_mutex_);
  if (!owned_) return std::nullopt;
  return items_;
}

// --- the serving thread ------------------------------------------------------

int ClipboardServer::poll_timeout_ms() const {
  std::optional<SteadyClock::time_point> next;
  for (const auto& t : transfers_) next = next ? std::min(*next, t.deadline) : t.deadline;
  if (handing_over_) next = next ? std::min(*next, hand_over_deadline_) : hand_over_deadline_;
  if (!next) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

void ClipboardServer::loop() {
  Display* d = display_.get();
  const int fd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      handle(event);
    }
    drop_expired();
    if (stopping_) {
      if (!hand_over_started_) {
        hand_over_started_ = true;
        handing_over_ = start_hand_over();
      }
      if (!handing_over_ || SteadyClock::now() >= hand_over_deadline_) return;
    }
    // A round trip since the last look (the hand-over's, a dropped transfer's)
    // may have read requests into Xlib's queue, where poll cannot see them:
    // they would wait for the next byte on the socket, which the requestor,
    // waiting for our answer, never sends.
    if (XEventsQueued(d, QueuedAlready) > 0) continue;
    if (before_wait_) before_wait_();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, poll_timeout_ms()) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

void ClipboardServer::handle(XEvent& event) {
  Display* d = display_.get();
  if (event.type == SelectionRequest) {
    answer(event.xselectionrequest);
  } else if (event.type == PropertyNotify) {
    if (event.xproperty.state == PropertyDelete) next_piece(event.xproperty.window, event.xproperty.atom);
  } else if (event.type == SelectionNotify) {
    // The clipboard manager's answer to our hand-over, whatever it says.
    if (event.xselection.selection == manager_) handing_over_ = false;
  } else if (event.type == SelectionClear) {
    // A clear can arrive after we took the clipboard back; only a loss that
    // still holds counts. Asked with our state held: a take of ours between the
    // question and the answer would otherwise lose its new contents.
    std::lock_guard lock(state_mutex_);
    XErrorScope scope(d);
    if (XGetSelectionOwner(d, clipboard_) == owner_window_) return;
    owned_ = false;
    items_.clear();
  } else if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
    auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
    // Our own clears were counted when they happened.
    if (notify.owner == owner_window_) return;
    if (notify.owner == None) {
      ++count_;
      return;
    }
    note_take(window_pid(d, notify.owner));
  }
}

void ClipboardServer::note_take(std::optional<std::int64_t> pid) {
  // Counted with the take noted: whoever sees the count move finds who took the clipboard.
  std::lock_guard lock(takes_mutex_);
  takes_.push_back(Take{++count_, pid});
  if (takes_.size() > kTakesKept) {
    forgotten_ = takes_.front().count;
    takes_.pop_front();
  }
}

bool ClipboardServer::taken_by_since(std::int64_t pid, std::int64_t count) {
  std::lock_guard lock(takes_mutex_);
  // A take no longer kept might have been the process's.
  if (forgotten_ > count) return true;
  return std::any_of(takes_.begin(), takes_.end(), [&](const Take& take) {
    return take.count > count && (!take.pid || *take.pid == pid);
  });
}

void ClipboardServer::answer(const XSelectionRequestEvent& request) {
  Display* d = display_.get();
  // Obsolete requestors leave the property out: the target names it then.
  const Atom property = request.property != None ? request.property : request.target;
  std::optional<PasteboardItem> item;
  std::optional<Time> taken_at;
  {
    std::lock_guard lock(state_mutex_);
    // Owned and empty still answers TARGETS (with no data target): a reader can tell "nothing"
    // from an owner that does not answer.
    if (owned_ && request.selection == clipboard_) item = items_.empty() ? PasteboardItem{} : items_.front();
    taken_at = taken_at_;
  }
  // The requestor may be gone already, and the target may be no atom: both end in a refused or
  // unanswered request, never in an error that stops us.
  std::vector<Atom> in_pieces;  // the properties whose value goes in pieces
  bool served = false;
  bool data_served = false;
  if (item && request.target == multiple_) {
    served = convert_multiple(request.requestor, property, *item, taken_at, data_served, in_pieces);
    data_served = served && data_served;
  } else if (item) {
    XErrorScope scope(d);
    const Conversion done = convert(request.requestor, request.target, property, *item, taken_at);
    if (done.in_pieces) in_pieces.push_back(property);
    served = done.served && !scope.sync();
    data_served = served && done.data;
  }

  // Asked before the answer: a requestor that has its data may go away at once. A clipboard
  // watcher's fetch is no paste; only the process of the requestor tells them apart.
  std::optional<std::int64_t> requestor_pid;
  if (data_served) requestor_pid = window_pid(d, request.requestor);

  XErrorScope scope(d);
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = d;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = served ? property : None;
  reply.xselection.time = request.time;
  XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  const bool reply_failed = scope.sync().has_value();
  // Counted once the answer is on its way: the requestor has what it asked for.
  if (data_served && !reply_failed) {
    if (requestor_pid) {
      std::lock_guard lock(fetchers_mutex_);
      ++fetches_by_pid_[*requestor_pid];
    }
    ++fetches_;
  }
  // Nobody was told of the pieces, or nobody is left to ask for them.
  if (!served || reply_failed) {
    for (Atom started : in_pieces) drop_transfer_of(request.requestor, started);
  }
}

ClipboardServer::Conversion ClipboardServer::convert(Window requestor, Atom target, Atom property,
                                                     const PasteboardItem& item, std::optional<Time> taken_at) {
  Display* d = display_.get();
  if (target == targets_) {
    std::vector<Atom> list{targets_, multiple_};
    if (taken_at) list.push_back(timestamp_);
    for (const auto& name : offered_targets(item)) list.push_back(atom(name.c_str()));
    XChangeProperty(d, requestor, property, atom_type_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    return {.served = true};
  }
  if (target == timestamp_) {
    // The time we became the owner, which a client that took it after us can compare with
    // its own. Known only for a take that carried the server's time.
    if (!taken_at) return {};
    const long time = static_cast<long>(*taken_at);
    XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return {.served = true};
  }
  char* raw = target == None ? nullptr : XGetAtomName(d, target);
  const std::string name = raw ? raw : "";
  if (raw) XFree(raw);
  // Each type goes out as its owner gave it; a plain text of ours under every text name.
  const PasteboardEntry* entry = nullptr;
  for (const auto& candidate : item) {
    if (!name.empty() && candidate.type == name) {
      entry = &candidate;
      break;
    }
  }
  if (!entry && is_text_target(name)) entry = own_plain_text(item);
  if (!entry) return {};
  Atom type = target;
  if (!entry->data_type.empty()) {
    type = atom(entry->data_type.c_str());
  } else if (name == "TEXT") {
    type = utf8_;
  }
  if (entry->data.size() > piece_bytes_) {
    start_piecewise(requestor, property, type, format_of(*entry), entry->data);
    return {.served = true, .data = true, .in_pieces = true};
  }
  put_property(d, requestor, property, type, format_of(*entry), entry->data.data(), entry->data.size());
  return {.served = true, .data = true};
}

bool ClipboardServer::convert_multiple(Window requestor, Atom property, const PasteboardItem& item,
                                       std::optional<Time> taken_at, bool& data_served,
                                       std::vector<Atom>& in_pieces) {
  Display* d = display_.get();
  // The pairs (target, property) as the requestor wrote them: ATOM_PAIR as the convention names
  // the type, or ATOM as some older requestors write it; 32 bits a unit, whole pairs. They go
  // back in the same type.
  std::vector<Atom> pairs;
  Atom type = None;
  {
    XErrorScope scope(d);
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, requestor, property, 0, kMostPairs * 2, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
    if (status == Success && !scope.first_error() && (type == atom_pair_ || type == XA_ATOM) && format == 32 &&
        count > 0 && count % 2 == 0 && after == 0) {
      const auto* units = reinterpret_cast<const unsigned long*>(data);
      pairs.assign(units, units + count);
    }
    if (data) XFree(data);
  }
  if (pairs.empty()) return false;

  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const Atom target = pairs[i];
    Atom& into = pairs[i + 1];
    // Each pair needs a property of its own (not the list's), and no MULTIPLE nests in another.
    if (into == None || into == property || target == multiple_) {
      into = None;
      continue;
    }
    // A pair's own error (a property that is no atom) refuses that pair alone.
    XErrorScope scope(d);
    const Conversion done = convert(requestor, target, into, item, taken_at);
    if (done.served && !scope.sync()) {
      if (done.in_pieces) in_pieces.push_back(into);
      data_served = data_served || done.data;
      continue;
    }
    if (done.in_pieces) drop_transfer_of(requestor, into);
    into = None;
  }
  XErrorScope scope(d);
  XChangeProperty(d, requestor, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  return !scope.sync();
}

void ClipboardServer::start_piecewise(Window requestor, Atom property, Atom type, int format, std::string data) {
  Display* d = display_.get();
  // A second request for the same property replaces the first transfer; those into the
  // requestor's other properties go on beside it.
  drop_transfer_of(requestor, property);
  // The pieces start when the requestor deletes the announcement.
  XSelectInput(d, requestor, PropertyChangeMask);
  const long size = static_cast<long>(data.size());
  XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  transfers_.push_back(Transfer{requestor, property, type, format, std::move(data), 0, false,
                                SteadyClock::now() + limits_.piece_timeout});
}

void ClipboardServer::next_piece(Window requestor, Atom property) {
  auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (found == transfers_.end()) return;
  const auto index = static_cast<std::size_t>(found - transfers_.begin());
  Transfer& t = *found;
  if (t.ended) {
    // The requestor has taken the closing piece.
    drop_transfer(index);
    return;
  }
  Display* d = display_.get();
  XErrorScope scope(d);
  // Whole units only (the piece size is a multiple of four bytes).
  const std::size_t left = t.data.size() - t.sent;
  const std::size_t n = std::min(piece_bytes_, left - left % static_cast<std::size_t>(t.format / 8));
  put_property(d, requestor, property, t.type, t.format, t.data.data() + t.sent, n);
  t.sent += n;
  t.ended = n == 0;
  t.deadline = SteadyClock::now() + limits_.piece_timeout;
  if (scope.sync()) drop_transfer(index);
}

void ClipboardServer::drop_transfer(std::size_t index) {
  const Window requestor = transfers_[index].requestor;
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
  const bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const Transfer& t) { return t.requestor == requestor; });
  if (still_used) return;
  Display* d = display_.get();
  XErrorScope scope(d);
  XSelectInput(d, requestor, NoEventMask);
  scope.sync();
}

void ClipboardServer::drop_transfer_of(Window requestor, Atom property) {
  auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == requestor && t.property == property;
  });
  if (found != transfers_.end()) drop_transfer(static_cast<std::size_t>(found - transfers_.begin()));
}

void ClipboardServer::drop_expired() {
  const auto now = SteadyClock::now();
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    if (transfers_[i].deadline <= now) drop_transfer(i);
  }
}

bool ClipboardServer::start_hand_over() {
  auto ours = items();
  if (!ours || ours->empty()) return false;
  Display* d = display_.get();
  XErrorScope scope(d);
  if (XGetSelectionOwner(d, clipboard_) != owner_window_) return false;
  if (XGetSelectionOwner(d, manager_) == None) return false;
  // The targets the manager should save: what TARGETS offers, bar itself.
  std::vector<Atom> list;
  for (const auto& name : offered_targets(ours->front())) list.push_back(atom(name.c_str()));
  XChangeProperty(d, owner_window_, save_property_, atom_type_, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  XConvertSelection(d, manager_, save_targets_, save_property_, owner_window_, CurrentTime);
  if (scope.sync()) return false;
  hand_over_deadline_ = SteadyClock::now() + limits_.hand_over_timeout;
  return true;
}

}  // namespace kivo::platform
