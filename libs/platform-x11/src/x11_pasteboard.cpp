// The X11 CLIPBOARD behind the pasteboard interface: our contents through the
// serving thread, other clients' contents through a reader connection.

#include "kivo/platform/x11_pasteboard.hpp"

#include <array>
#include <cstdint>

#include "x11_clipboard_server.hpp"
#include "x11_display.hpp"
#include "x11_selection_reader.hpp"

namespace kivo::platform {

namespace {

// The plain text of an item: under a UTF-8 text name, or as TEXT that came as UTF-8 (or is ours).
std::optional<std::string> text_of(const PasteboardItem& item) {
  for (auto name : {std::string_view("UTF8_STRING"), std::string_view("text/plain;charset=utf-8")}) {
    for (const auto& entry : item) {
      if (entry.type == name && entry.format == 8) return entry.data;
    }
  }
  for (const auto& entry : item) {
    if (entry.type == "TEXT" && (entry.data_type.empty() || entry.data_type == kX11TextType)) return entry.data;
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
  // One type as read: ours from the server, another client's through the reader.
  TypeRead read(std::size_t item, std::string_view type, std::optional<std::chrono::milliseconds> within);
  // Asked of the server each time: another client may have taken it.
  bool we_own_clipboard() { return reader.owner(clipboard) == server.owner_window(); }
  // Takes the clipboard with these contents (the reader's lock held); the new change count, none
  // when the server gave it to another client.
  std::optional<std::int64_t> take(std::vector<PasteboardItem> items);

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

bool X11Pasteboard::taken_by_since(std::int64_t pid, std::int64_t count) {
  return impl_->server.taken_by_since(pid, count);
}

void X11Pasteboard::hand_over() { impl_->server.stop(); }

std::optional<std::int64_t> X11Pasteboard::Impl::take(std::vector<PasteboardItem> items) {
  // A take that carries the server's time, never CurrentTime: later changes are told with it.
  const std::optional<Time> now = reader.server_time();
  const std::int64_t count = server.take(std::move(items), now);
  const bool ours = we_own_clipboard();
  server.confirm_ownership(ours);
  if (!ours) return std::nullopt;
  return count;
}

std::int64_t X11Pasteboard::clear_contents() {
  Impl& p = *impl_;
  if (!p.available()) return p.server.change_count();
  std::lock_guard lock(p.reader.mutex);
  return p.take({}).value_or(p.server.change_count());
}

std::optional<std::int64_t> X11Pasteboard::replace_contents(const std::vector<PasteboardItem>& items) {
  Impl& p = *impl_;
  if (!p.available()) return std::nullopt;
  std::lock_guard lock(p.reader.mutex);
  return p.take(items);
}

std::optional<std::int64_t> X11Pasteboard::replace_with_string(std::string_view text) {
  return replace_contents({PasteboardItem{PasteboardEntry{std::string(kX11TextType), std::string(text)}}});
}

bool X11Pasteboard::still_ours(std::int64_t count) {
  Impl& p = *impl_;
  if (!p.available()) return false;
  // Asked of the X server, not taken from our count: another program's copy that the serving
  // thread has not heard of yet counts.
  std::lock_guard lock(p.reader.mutex);
  return p.we_own_clipboard() && p.server.still_taken(count);
}

std::optional<std::int64_t> X11Pasteboard::replace_own_contents(const std::vector<PasteboardItem>& items,
                                                                std::int64_t count) {
  Impl& p = *impl_;
  if (!p.available()) return std::nullopt;
  std::lock_guard lock(p.reader.mutex);
  if (!p.we_own_clipboard()) return std::nullopt;
  auto replaced = p.server.replace_if_still_taken(items, count);
  // A client that took the clipboard between the question and the replacement keeps it: the
  // server ignored our owner change, and its clear takes our contents away.
  if (!replaced || !p.we_own_clipboard()) return std::nullopt;
  return replaced;
}

// Asked of the reader's connection, which the server tells of each change of owner in order with
// the answers to the snapshot's requests: the serving thread's count may not have heard of a
// change yet.
std::int64_t X11Pasteboard::owner_mark() {
  Impl& p = *impl_;
  if (!p.available()) return 0;
  std::lock_guard lock(p.reader.mutex);
  // None where the server tells no owner changes, which owner_kept then takes for a change.
  const std::optional<std::uint64_t> mark = p.reader.owner_mark(p.clipboard);
  return mark ? static_cast<std::int64_t>(*mark) : -1;
}

bool X11Pasteboard::owner_kept(std::int64_t mark) {
  Impl& p = *impl_;
  // With no clipboard nothing was read.
  if (!p.available()) return true;
  std::lock_guard lock(p.reader.mutex);
  return p.reader.owner_kept(p.clipboard, mark < 0 ? std::nullopt : std::optional(static_cast<std::uint64_t>(mark)));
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

TypeRead X11Pasteboard::read_type(std::size_t item, std::string_view type,
                                  std::optional<std::chrono::milliseconds> within) {
  return impl_->read(item, type, within);
}

TypeRead X11Pasteboard::Impl::read(std::size_t item, std::string_view type,
                                   std::optional<std::chrono::milliseconds> within) {
  if (!available()) return {};
  std::lock_guard lock(reader.mutex);
  if (we_own_clipboard()) {
    auto items = server.items().value_or(std::vector<PasteboardItem>{});
    if (item >= items.size()) return {};
    for (auto& entry : items[item]) {
      if (entry.type == type) return TypeRead{std::move(entry), false};
    }
    return TypeRead{std::nullopt, true};
  }
  if (item != 0) return {};
  // Served back later, such data could name resources that are gone: nothing that could be put
  // back, by its target's name (never asked for) or by the type it came in.
  const TypeRead owner_held{std::nullopt, false, true};
  if (names_client_resources(type)) return owner_held;
  auto converted = reader.convert(clipboard, reader.atom(type), within);
  if (converted.outcome == Conversion::Outcome::Refused) return TypeRead{std::nullopt, true};
  if (!converted.converted()) return {};
  std::string data_type = reader.atom_name(converted.type);
  if (names_client_resources(data_type)) return owner_held;
  return TypeRead{PasteboardEntry{std::string(type), std::move(converted.data), std::move(data_type), converted.format},
                  false};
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

}  // namespace kivo::platform
