// The X11 CLIPBOARD behind the pasteboard interface: our contents through the
// serving thread, other clients' contents through a reader connection.

#include "kivo/platform/x11_pasteboard.hpp"

#include <array>

#include "x11_clipboard_server.hpp"
#include "x11_display.hpp"
#include "x11_selection_reader.hpp"

namespace kivo::platform {

namespace {

// Names under which the plain text of an item is looked for.
constexpr std::array<std::string_view, 3> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                          "TEXT"};

std::optional<std::string> text_of(const PasteboardItem& item) {
  for (auto name : kTextTargets) {
    for (const auto& entry : item) {
      if (entry.type == name) return entry.data;
    }
  }
  return std::nullopt;
}

}  // namespace

struct X11Pasteboard::Impl {
  Impl(const char* display, const X11PasteboardLimits& limits)
      : server(open_display(display), ClipboardServeLimits{limits.serve_piece_timeout,
                                                           limits.hand_over_timeout}),
        reader(open_display(display),
               SelectionReadLimits{limits.read_step_timeout, limits.read_total_timeout,
                                   limits.max_read_bytes}) {
    if (server.ok() && reader.ok()) clipboard = reader.atom("CLIPBOARD");
  }

  bool available() const { return clipboard != None; }
  // One type's data: ours from the server, another client's through the reader.
  std::optional<std::string> data(std::size_t item, std::string_view type,
                                  std::optional<std::chrono::milliseconds> within);
  // Asked of the server each time: another client may have taken it.
  bool we_own_clipboard() { return reader.owner(clipboard) == server.owner_window(); }

  ClipboardServer server;
  SelectionReader reader;
  Atom clipboard = None;
};

X11Pasteboard::X11Pasteboard(const char* display, X11PasteboardLimits limits)
    : impl_(std::make_unique<Impl>(display, limits)) {}

X11Pasteboard::~X11Pasteboard() = default;

bool X11Pasteboard::is_available() { return impl_->available(); }

std::int64_t X11Pasteboard::change_count() { return impl_->server.change_count(); }

std::int64_t X11Pasteboard::fetch_count() { return impl_->server.fetch_count(); }

std::int64_t X11Pasteboard::fetch_count_of(std::int64_t pid) { return impl_->server.fetch_count_of(pid); }

std::optional<std::int64_t> X11Pasteboard::clear_own_contents(std::int64_t count) {
  Impl& p = *impl_;
  if (!p.available()) return std::nullopt;
  // Asked of the X server, not taken from our count: another program's copy that the serving
  // thread has not heard of yet still wins. Our ownership is kept as it is (never taken anew), so
  // a copy that comes after this question takes the clipboard from us as usual.
  std::lock_guard lock(p.reader.mutex);
  if (!p.we_own_clipboard()) return std::nullopt;
  return p.server.clear_if_unchanged(count);
}

std::int64_t X11Pasteboard::clear_contents() {
  Impl& p = *impl_;
  if (!p.available()) return p.server.change_count();
  auto count = p.server.take_ownership();
  std::lock_guard lock(p.reader.mutex);
  p.server.confirm_ownership(p.we_own_clipboard());
  return count;
}

std::optional<std::vector<std::vector<std::string>>> X11Pasteboard::item_types() {
  Impl& p = *impl_;
  std::vector<std::vector<std::string>> result;
  if (!p.available()) return result;
  std::lock_guard lock(p.reader.mutex);
  if (p.we_own_clipboard()) {
    for (const auto& item : p.server.items().value_or(std::vector<PasteboardItem>{})) {
      auto& types = result.emplace_back();
      for (const auto& entry : item) types.push_back(entry.type);
    }
    return result;
  }
  if (p.reader.owner(p.clipboard) == None) return result;
  auto targets = p.reader.data_targets(p.clipboard);
  if (!targets) return std::nullopt;
  result.push_back(std::move(*targets));
  return result;
}

std::optional<std::string> X11Pasteboard::data_for_type(std::size_t item, std::string_view type) {
  return impl_->data(item, type, std::nullopt);
}

std::optional<std::string> X11Pasteboard::data_for_type_within(std::size_t item, std::string_view type,
                                                               std::chrono::milliseconds limit) {
  return impl_->data(item, type, limit);
}

std::optional<std::string> X11Pasteboard::Impl::data(std::size_t item, std::string_view type,
                                                      std::optional<std::chrono::milliseconds> within) {
  Impl& p = *this;
  if (!p.available()) return std::nullopt;
  std::lock_guard lock(p.reader.mutex);
  if (p.we_own_clipboard()) {
    auto items = p.server.items().value_or(std::vector<PasteboardItem>{});
    if (item >= items.size()) return std::nullopt;
    for (auto& entry : items[item]) {
      if (entry.type == type) return std::move(entry.data);
    }
    return std::nullopt;
  }
  if (item != 0) return std::nullopt;
  auto converted = p.reader.convert(p.clipboard, p.reader.atom(type), within);
  if (!converted) return std::nullopt;
  return std::move(converted->second);
}

std::optional<std::string> X11Pasteboard::read_string() {
  Impl& p = *impl_;
  if (!p.available()) return std::nullopt;
  std::lock_guard lock(p.reader.mutex);
  if (p.we_own_clipboard()) {
    for (const auto& item : p.server.items().value_or(std::vector<PasteboardItem>{})) {
      if (auto text = text_of(item)) return text;
    }
    return std::nullopt;
  }
  return p.reader.text(p.clipboard);
}

bool X11Pasteboard::write_items(const std::vector<PasteboardItem>& items) {
  Impl& p = *impl_;
  return p.available() && p.server.append(items);
}

bool X11Pasteboard::write_string(std::string_view text) {
  return write_items({PasteboardItem{PasteboardEntry{std::string(kX11TextType), std::string(text)}}});
}

}  // namespace kivo::platform
