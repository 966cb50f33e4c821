#pragma once
// Writer: appends one JSON document, in the pretty layout (files) or the compact layout
// (command replies and events). Writing never fails.
//
//   kivo::json::Writer w(kivo::json::Layout::pretty);
//   w.begin_object();
//   w.key("name").string("Mail");
//   w.key("scale").f64(1.0);           // 1.0
//   w.key("tags").begin_array().end_array();  // []
//   w.end_object();
//   std::string text = w.take();       // {\n  "name": "Mail",\n  "scale": 1.0,\n  "tags": []\n}
//
// Pretty: each member or element on its own line, indented two spaces per level; an empty
// object or array is {} or []; nothing after the last closing bracket. Compact: no whitespace.
// A writer made with a depth writes as if it stood at that nesting level (a record nested inside
// another document, written separately, keeps the indentation it would have there).
// Strings: only ", \ and U+0000-U+001F are escaped (\b \t \n \f \r or \u00xx); all other text,
// "/" and non-ASCII included, is written as UTF-8; ill-formed UTF-8 is replaced by U+FFFD.
// Numbers: see number.hpp; a non-finite double or float is written null.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kivo::json {

enum class Layout { compact, pretty };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact, int depth = 0);

  Writer& null();
  Writer& boolean(bool v);
  Writer& u64(std::uint64_t v);
  Writer& i64(std::int64_t v);
  Writer& f64(double v);
  Writer& f32(float v);
  Writer& string(std::string_view v);
  // Any parsed value, objects in their key order (byte order for nlohmann::json).
  Writer& value(const nlohmann::json& v);

  // Inside an object: the key of the next value.
  Writer& key(std::string_view k);
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();

  Layout layout() const { return layout_; }
  bool pretty() const { return layout_ == Layout::pretty; }
  // The nesting level where the next value goes.
  int depth() const { return base_depth_ + static_cast<int>(frames_.size()); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    std::size_t count;
  };
  void before_value();
  void newline_indent(int level);
  void open(bool object, char bracket);
  void close(char bracket);
  void quoted(std::string_view s);

  Layout layout_;
  int base_depth_;
  std::vector<Frame> frames_;
  std::string out_;
};

// Appends `s` as a quoted JSON string (the Writer's escaping, ill-formed UTF-8 replaced).
void append_quoted(std::string& out, std::string_view s);

// Writes an object of a map in ascending byte order of its keys, whatever the map's own order;
// `write_value(writer, value)` writes each value.
template <typename Map, typename F>
void write_map(Writer& w, const Map& map, F write_value) {
  std::vector<const typename Map::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  w.begin_object();
  for (const auto* item : items) {
    w.key(item->first);
    write_value(w, item->second);
  }
  w.end_object();
}

}  // namespace kivo::json
