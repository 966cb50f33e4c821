#pragma once
// Reading an X selection (CLIPBOARD or PRIMARY) that another client owns: the
// conversion request, the reply in one property or in INCR pieces, with a cap
// on the size of one type and a bound on the time one conversion may take.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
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

  // The owner's value for the target; refused, or failed when it is too slow (for the limits,
  // or for `within` when that is shorter), sends more than the cap, or there is no owner.
  Conversion convert(Atom selection, Atom target, std::optional<std::chrono::milliseconds> within = std::nullopt);
  // The data targets the owner offers, without the ones that describe the
  // selection itself (TARGETS, MULTIPLE, ...), in its order, without repeats;
  // none when the owner does not answer TARGETS.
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
};

}  // namespace kivo::platform
