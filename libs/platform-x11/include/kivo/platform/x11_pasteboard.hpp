#pragma once
// The X11 CLIPBOARD as the general pasteboard. What we put there is served by
// a selection thread of our own, in INCR pieces when it is larger than one
// request; the change count moves on every change of the selection's owner that
// is not ours, as XFixes reports it, and on each of our own takes and replacements.
//
// Every item of ours is kept; other clients see the first one (the X
// clipboard holds one item), with each of its types as a conversion target,
// handed out with the property type and format it came with from its owner
// (a plain text of our own also under the other text names). Every change of
// our contents is told to the clipboard's watchers as an owner change, with
// the new contents already in place.
//
// What other clients hold is read with a cap per type and a time bound, so a
// huge or silent owner cannot stall us; a type over the cap counts as
// unreadable, and a type its owner refuses as one it has not got. A type whose
// data names the owner's X resources (PIXMAP, BITMAP, DRAWABLE, WINDOW,
// COLORMAP, as the target or as the type it comes in) is left out as one that
// could not be put back, no loss either. When we
// still own the clipboard as we go away (or are told to hand it over), a running
// clipboard manager is asked to take its contents over, so quitting does not
// empty the user's clipboard.

#include <chrono>
#include <cstddef>
#include <memory>

#include "kivo/platform/pasteboard.hpp"

namespace kivo::platform {

// The type identifier of plain UTF-8 text on the X11 clipboard.
inline constexpr std::string_view kX11TextType = "UTF8_STRING";

struct X11PasteboardLimits {
  // Reading from another client: one answer or piece, one whole conversion.
  std::chrono::milliseconds read_step_timeout{1000};
  std::chrono::milliseconds read_total_timeout{5000};
  // The largest value of one type read from another client.
  std::size_t max_read_bytes = 64u << 20;
  // Serving in pieces: how long a requestor may take to ask for the next one.
  std::chrono::milliseconds serve_piece_timeout{5000};
  // How long the clipboard manager gets to take our contents at the end.
  std::chrono::milliseconds hand_over_timeout{2000};
};

class X11Pasteboard final : public Pasteboard {
 public:
  // Opens two connections to the display named by DISPLAY (or `display`): one
  // for the selection thread, one for reading the clipboard.
  explicit X11Pasteboard(const char* display = nullptr, X11PasteboardLimits limits = {});
  // Hands the contents to a clipboard manager when we own the clipboard and
  // one runs (waiting at most hand_over_timeout), then stops serving.
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  bool is_available() override;
  std::int64_t change_count() override;
  std::int64_t clear_contents() override;
  // Noted on the reader's connection, which the X server tells of every change of the
  // clipboard's owner (XFixes) in order with the answers to our requests.
  std::int64_t owner_mark() override;
  bool owner_kept(std::int64_t mark) override;
  std::optional<std::vector<std::vector<std::string>>> item_types() override;
  TypeRead read_type(std::size_t item, std::string_view type,
                     std::optional<std::chrono::milliseconds> within) override;
  std::optional<std::string> read_string() override;
  bool write_items(const std::vector<PasteboardItem>& items) override;
  std::optional<std::int64_t> replace_contents(const std::vector<PasteboardItem>& items) override;
  std::optional<std::int64_t> replace_with_string(std::string_view text) override;
  // Told to the clipboard's watchers as a new owner (XFixes): our take carried the server's
  // time, and the owner set again with that time is ignored by the server once another client
  // has taken the clipboard since.
  std::optional<std::int64_t> replace_own_contents(const std::vector<PasteboardItem>& items,
                                                   std::int64_t count) override;
  // Asks the X server who owns the clipboard now.
  bool still_ours(std::int64_t count) override;
  std::int64_t fetch_count() override;
  // The requestor window of each fetch tells its process (_NET_WM_PID, else the X Resource
  // extension); a requestor gone before it was asked counts for no process.
  std::int64_t fetch_count_of(std::int64_t pid) override;
  bool taken_by_since(std::int64_t pid, std::int64_t count) override;
  void hand_over() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::platform
