// Reading another client's X selection, INCR transfers included.

#include "x11_selection_reader.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "x11_errors.hpp"

namespace kivo::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Targets that describe the selection or its owner rather than hold its data. CLIENT_WINDOW (the
// owner's window, which programs built on the X Toolkit, xterm among them, offer beside their
// text) names a resource of the owner's, but no picture: it is nothing of the user's copy.
constexpr std::array<std::string_view, 8> kMetaTargets = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
    "INSERT_PROPERTY", "CLIENT_WINDOW"};

// Targets and property types whose data names the owner's X resources.
constexpr std::array<std::string_view, 5> kResourceTypes = {"PIXMAP", "BITMAP", "DRAWABLE", "WINDOW",
                                                            "COLORMAP"};

constexpr unsigned long kOwnerChanges = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                        XFixesSelectionClientCloseNotifyMask;

// An abandoned transfer may still deliver pieces into its property; the next
// conversion then uses another one of these.
constexpr int kTransferProperties = 4;

// Waits until fd is readable or the deadline passes (in short steps).
void wait_readable(int fd, SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return;
  pollfd pfd{fd, POLLIN, 0};
  poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50)));
}

}  // namespace

bool names_client_resources(std::string_view name) {
  return std::find(kResourceTypes.begin(), kResourceTypes.end(), name) != kResourceTypes.end();
}

SelectionReader::SelectionReader(DisplayPtr display, SelectionReadLimits limits)
    : display_(std::move(display)), limits_(limits) {
  if (!display_) return;
  Display* d = display_.get();
  requestor_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, requestor_, PropertyChangeMask);
  clock_window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, clock_window_, PropertyChangeMask);
  clock_property_ = atom("KIVO_SERVER_TIME");
  int fixes_error_base = 0;
  if (!XFixesQueryExtension(d, &fixes_event_base_, &fixes_error_base)) fixes_event_base_ = -1;
  incr_ = atom("INCR");
  rotate_transfer_property();
  XSync(d, False);
}

void SelectionReader::rotate_transfer_property() {
  transfer_index_ = (transfer_index_ + 1) % kTransferProperties;
  transfer_ = atom("KIVO_SELECTION_TRANSFER_" + std::to_string(transfer_index_));
}

Atom SelectionReader::atom(std::string_view name) {
  return XInternAtom(display_.get(), std::string(name).c_str(), False);
}

std::string SelectionReader::atom_name(Atom value) {
  if (value == None) return {};
  // A non-atom gives BadAtom, which the connection's trap turns into null.
  char* name = XGetAtomName(display_.get(), value);
  std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

Window SelectionReader::owner(Atom selection) { return XGetSelectionOwner(display_.get(), selection); }

std::optional<Time> SelectionReader::server_time() {
  if (!ok()) return std::nullopt;
  Display* d = display_.get();
  // Notices of earlier asks that were given up on are stale.
  XEvent event;
  while (XCheckTypedWindowEvent(d, clock_window_, PropertyNotify, &event)) {
  }
  const unsigned char nothing = 0;
  XChangeProperty(d, clock_window_, clock_property_, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XFlush(d);
  if (!wait_for(clock_window_, PropertyNotify, event, SteadyClock::now() + limits_.step_timeout)) return std::nullopt;
  return event.xproperty.time;
}

std::optional<Time> SelectionReader::request_time() {
  const std::optional<Time> now = server_time();
  if (!now) return std::nullopt;
  // Server times are 32 bits that wrap, compared by their difference.
  auto time = static_cast<std::uint32_t>(*now);
  const auto last = static_cast<std::uint32_t>(last_request_time_);
  if (last_request_time_ != CurrentTime && static_cast<std::int32_t>(time - last) <= 0) {
    time = last + 1;
    if (time == CurrentTime) time = 1;
  }
  last_request_time_ = time;
  return last_request_time_;
}

void SelectionReader::count_owner_changes() {
  XEvent event;
  while (XCheckTypedWindowEvent(display_.get(), requestor_, fixes_event_base_ + XFixesSelectionNotify, &event)) {
    ++owner_changes_;
  }
}

std::optional<std::uint64_t> SelectionReader::owner_mark(Atom selection) {
  if (!ok() || fixes_event_base_ < 0) return std::nullopt;
  Display* d = display_.get();
  XFixesSelectSelectionInput(d, requestor_, selection, kOwnerChanges);
  watching_owner_ = true;
  // Changes told before the watch began (an earlier watch's) are before the mark.
  XSync(d, False);
  count_owner_changes();
  return owner_changes_;
}

bool SelectionReader::owner_kept(Atom selection, std::optional<std::uint64_t> mark) {
  if (!ok() || fixes_event_base_ < 0 || !watching_owner_) return false;
  Display* d = display_.get();
  XSync(d, False);
  count_owner_changes();
  XFixesSelectSelectionInput(d, requestor_, selection, 0);
  XFlush(d);
  watching_owner_ = false;
  return mark && owner_changes_ == *mark;
}

std::optional<SelectionReader::Taken> SelectionReader::take_property(std::size_t room) {
  Display* d = display_.get();
  Taken taken;
  long offset = 0;
  for (;;) {
    Atom actual = None;
    int format = 0;
    unsigned long count_items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(d, requestor_, transfer_, offset, 1 << 20, False, AnyPropertyType,
                           &actual, &format, &count_items, &after, &bytes) != Success) {
      return std::nullopt;
    }
    if (actual == None) {
      if (bytes) XFree(bytes);
      return std::nullopt;
    }
    taken.type = actual;
    taken.format = format;
    // As the server holds it: a unit of 32 bits is four bytes, though Xlib hands each in a long.
    const std::size_t size = count_items * static_cast<std::size_t>(format / 8);
    const bool fits = taken.data.size() + size + after <= room;
    if (bytes) {
      if (fits && format == 32) {
        const auto* units = reinterpret_cast<const long*>(bytes);
        for (unsigned long i = 0; i < count_items; ++i) {
          const auto unit = static_cast<std::uint32_t>(units[i]);
          taken.data.append(reinterpret_cast<const char*>(&unit), sizeof unit);
        }
      } else if (fits) {
        taken.data.append(reinterpret_cast<const char*>(bytes), size);
      }
      XFree(bytes);
    }
    if (!fits) {
      XDeleteProperty(d, requestor_, transfer_);
      taken.data.clear();
      taken.over_cap = true;
      return taken;
    }
    if (after == 0) break;
    offset += static_cast<long>(count_items * static_cast<unsigned long>(format) / 32);
  }
  XDeleteProperty(d, requestor_, transfer_);
  XFlush(d);
  return taken;
}

bool SelectionReader::wait_for(Window window, int type, XEvent& event, SteadyClock::time_point deadline) {
  Display* d = display_.get();
  for (;;) {
    if (XCheckTypedWindowEvent(d, window, type, &event)) return true;
    if (SteadyClock::now() >= deadline) return false;
    wait_readable(ConnectionNumber(d), deadline);
    XPending(d);
  }
}

Conversion SelectionReader::convert(Atom selection, Atom target, std::optional<std::chrono::milliseconds> within) {
  Conversion failed;
  if (!ok() || owner(selection) == None) return failed;
  Display* d = display_.get();
  const auto started = SteadyClock::now();
  const auto overall = started + std::min(limits_.total_timeout, within.value_or(limits_.total_timeout));
  auto step_deadline = [&] { return std::min(SteadyClock::now() + limits_.step_timeout, overall); };
  auto abandon = [&] {
    rotate_transfer_property();
    return failed;
  };

  // Never CurrentTime (ICCCM): the time tells this request's answer from a late one to a request
  // given up on, which may be a refusal for the same target.
  const std::optional<Time> when = request_time();
  if (!when) return failed;
  XDeleteProperty(d, requestor_, transfer_);
  XConvertSelection(d, selection, target, transfer_, requestor_, *when);
  XFlush(d);
  XEvent event;
  for (;;) {
    if (!wait_for(requestor_, SelectionNotify, event, step_deadline())) return abandon();
    const XSelectionEvent& answer = event.xselection;
    if (answer.requestor == requestor_ && answer.selection == selection && answer.target == target &&
        answer.time == *when && (answer.property == transfer_ || answer.property == None)) {
      break;
    }
  }
  if (event.xselection.property == None) return Conversion{Conversion::Outcome::Refused};
  auto first = take_property(limits_.max_bytes);
  if (!first) return failed;
  if (first->over_cap) return abandon();
  if (first->type != incr_) {
    return Conversion{Conversion::Outcome::Converted, first->type, first->format, std::move(first->data)};
  }
  // The announced size is a lower bound of what would come.
  std::uint32_t announced = 0;
  if (first->data.size() >= sizeof announced) std::memcpy(&announced, first->data.data(), sizeof announced);
  if (announced > limits_.max_bytes) return abandon();

  // Large data comes in pieces: each new value of the property is the next
  // piece and an empty one ends the transfer. A notice whose property is
  // already gone is a stale one (our own deletes make some), so it is skipped.
  Conversion whole{Conversion::Outcome::Converted};
  for (;;) {
    XEvent change;
    do {
      if (!wait_for(requestor_, PropertyNotify, change, step_deadline())) return abandon();
    } while (change.xproperty.atom != transfer_ || change.xproperty.state != PropertyNewValue);
    auto piece = take_property(limits_.max_bytes - whole.data.size());
    if (!piece) continue;
    if (piece->over_cap) return abandon();
    if (piece->data.empty()) break;
    whole.type = piece->type;
    whole.format = piece->format;
    whole.data += piece->data;
  }
  return whole;
}

std::optional<std::vector<std::string>> SelectionReader::data_targets(Atom selection) {
  std::vector<std::string> names;
  auto list = convert(selection, atom("TARGETS"));
  if (!list.converted() || list.format != 32) return std::nullopt;
  const std::size_t n = list.data.size() / sizeof(std::uint32_t);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, list.data.data() + i * sizeof value, sizeof value);
    auto name = atom_name(static_cast<Atom>(value));
    if (name.empty()) continue;
    if (std::find(kMetaTargets.begin(), kMetaTargets.end(), name) != kMetaTargets.end()) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> SelectionReader::text(Atom selection) {
  if (owner(selection) == None) return std::nullopt;
  for (auto name : {std::string_view("UTF8_STRING"), std::string_view("text/plain;charset=utf-8")}) {
    if (auto converted = convert(selection, atom(name)); converted.converted()) return std::move(converted.data);
  }
  return std::nullopt;
}

}  // namespace kivo::platform
