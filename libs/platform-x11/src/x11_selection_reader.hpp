#pragma once
// Reading an X selection (CLIPBOARD or PRIMARY) that another client owns: the
// conversion request, the reply in one property or in INCR pieces, with a cap
// on the size of one type and a bound on the time one conversion may take.
// Each request carries a server time of its own, and only the answer that
// names that request (requestor, selection, target, property or None, time)
// is taken for it: a late answer to a request given up on never is.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "x11_display.hpp"

namespace kivo::platform {

struct SelectionReadLimits {
  // How long the owner gets to answer one request or send the next piece.
  std::chrono::milliseconds step_timeout{1000};
  // How long one whole conversion may take, pieces included.
  std::chrono::milliseconds total_timeout{5000};
  // The largest value of one type we accept; a larger one counts as unreadable.
  std::size_t max_bytes = 64u << 20;
};

// One conversion's outcome: the value with its property type and format (data of 16 or 32 bits
// a unit held as that many bits a unit), a refusal (the owner answered it has no such data), or
// nothing that came (too slow, over the cap, no owner).
struct Conversion {
  enum class Outcome { Converted, Refused, Failed };
  Outcome outcome = Outcome::Failed;
  Atom type = None;
  int format = 8;
  std::string data{};
  bool converted() const { return outcome == Outcome::Converted; }
};

class SelectionReader {
 public:
  // Takes a connection of its own; its requestor window is made here.
  explicit SelectionReader(DisplayPtr display, SelectionReadLimits limits = {});
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  bool ok() const { return requestor_ != 0; }
  Display* display() const { return display_.get(); }
  Atom atom(std::string_view name);
  // The atom's name; empty when it is no atom at all.
  std::string atom_name(Atom atom);
  Window owner(Atom selection);
  // The X server's time now, as a request may carry it in place of CurrentTime: from the notice
  // of an empty append to a property of a window of ours. None when the notice did not come
  // within one step's limit.
  std::optional<Time> server_time();

  // Watching who owns `selection` across several requests: from owner_mark on, the server tells
  // this connection of every change of its owner (an owner that sets it again with the same
  // window included), in order with the answers to our requests. owner_kept(mark), after the last
  // of them, makes a round trip, so every change the server made before it has been seen, says
  // whether none came since the mark, and ends the watch. One watch at a time: a check with no
  // watch running, or where the server tells no owner changes (no mark), says it changed.
  std::optional<std::uint64_t> owner_mark(Atom selection);
  bool owner_kept(Atom selection, std::optional<std::uint64_t> mark);

  // The owner's value for the target; refused, or failed when it is too slow (for the limits,
  // or for `within` when that is shorter), sends more than the cap, or there is no owner.
  Conversion convert(Atom selection, Atom target, std::optional<std::chrono::milliseconds> within = std::nullopt);
  // The data targets the owner offers, without the ones that describe the
  // selection itself (TARGETS, MULTIPLE, ...), in its order, without repeats;
  // none when the owner does not answer TARGETS. The ones that name the
  // owner's X resources (see names_client_resources) are listed: the owner
  // offers them, and what stands for them elsewhere is the caller's to judge.
  std::optional<std::vector<std::string>> data_targets(Atom selection);
  // The selection's text (UTF8_STRING, then text/plain;charset=utf-8).
  std::optional<std::string> text(Atom selection);

  // Guards the reader for one caller at a time.
  std::mutex mutex;

 private:
  struct Taken {
    Atom type = None;
    int format = 8;
    std::string data;
    bool over_cap = false;  // more than the room left; data is then empty
  };
  std::optional<Taken> take_property(std::size_t room);
  // The server's time for the next request, past the last request's when the server's clock has
  // not moved since; none when the server did not tell its time.
  std::optional<Time> request_time();
  void count_owner_changes();
  bool wait_for(Window window, int type, XEvent& event, std::chrono::steady_clock::time_point deadline);
  void rotate_transfer_property();

  DisplayPtr display_;
  SelectionReadLimits limits_;
  Window requestor_ = 0;
  Window clock_window_ = 0;  // its property changes tell the server's time
  Atom incr_ = None;
  Atom transfer_ = None;
  Atom clock_property_ = None;
  int transfer_index_ = 0;
  Time last_request_time_ = CurrentTime;
  int fixes_event_base_ = -1;  // none: the server tells no owner changes
  bool watching_owner_ = false;
  std::uint64_t owner_changes_ = 0;  // told while a watch ran
};

// Whether the data of a target, by its name or by the type of the property it comes in, names X
// resources of the owner's (PIXMAP, BITMAP, DRAWABLE, WINDOW, COLORMAP) rather than holding data:
// kept and served back later, it may name resources gone by then, and a requestor that uses one
// gets an X error, which ends it under Xlib's default handler.
bool names_client_resources(std::string_view name);

}  // namespace kivo::platform
