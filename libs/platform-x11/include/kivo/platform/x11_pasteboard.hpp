#pragma once
// The X11 CLIPBOARD as the general pasteboard. What we put there is served by
// a selection thread of our own; the change count moves on every change of the
// selection's owner, as XFixes reports it, and on our own clears.
//
// Every item of ours is kept; other clients see the first one (the X
// clipboard holds one item), with each of its types as a conversion target.

#include <memory>

#include "kivo/platform/pasteboard.hpp"

namespace kivo::platform {

// The type identifier of plain UTF-8 text on the X11 clipboard.
inline constexpr std::string_view kX11TextType = "UTF8_STRING";

class X11Pasteboard final : public Pasteboard {
 public:
  // Opens two connections to the display named by DISPLAY (or `display`): one
  // for the selection thread, one for reading the clipboard.
  explicit X11Pasteboard(const char* display = nullptr);
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  bool is_available() override;
  std::int64_t change_count() override;
  std::int64_t clear_contents() override;
  std::vector<std::vector<std::string>> item_types() override;
  std::optional<std::string> data_for_type(std::size_t item, std::string_view type) override;
  std::optional<std::string> read_string() override;
  bool write_items(const std::vector<PasteboardItem>& items) override;
  bool write_string(std::string_view text) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::platform
