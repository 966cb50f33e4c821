/*
 * Reads and writes records and enums from run-time descriptions, either straight from text through
 * TextReader or from a value that is already parsed. A record arrives as an object matched by key
 * or as an array matched by position, and both forms hand over to the per-field readers, which
 * fill the caller's untyped object. The text path leaves its error in the reader, the value path
 * in the string passed in. Keys map to positions in the field list, so that list and the key table
 * must grow together.
 */
#include "kivo/json/record.hpp"

namespace kivo::json {

RecordSpec::RecordSpec(std::string name) : expected_("struct " + std::move(name)) {}

// With the name "Point" and two fields this gives "struct Point with 2 elements", used when an
// array is too short.
std::string RecordSpec::positional() const {
  return expected_ + " with " + std::to_string(fields_.size()) + " elements";
}

// The index is taken before push_back, so the first field maps to 0. The order matters twice:
// afterwards the size would be one too high and the key already moved away.
void RecordSpec::add(FieldSpec field) {
  keys_.emplace(field.key, fields_.size());
  fields_.push_back(std::move(field));
}

// Belongs to the field added last, so at least one add() must come first; on an empty list the
// index would wrap around.
void RecordSpec::add_alias(std::string key) {
  keys_.emplace(key, fields_.size() - 1);
  fields_.back().aliases.push_back(std::move(key));
}

std::size_t RecordSpec::find(std::string_view key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? npos : it->second;
}

bool RecordSpec::read_text(TextReader& r, void* obj) const {
  const int c = r.peek();
  if (c < 0) return r.fail(Syntax::eof_value, true);
  if (c == '[') {
    if (!r.begin()) return false;
    bool first = true, more = false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!r.next_element(first, more)) return false;
      if (!more) {
        // The array ended: the rest keep their defaults unless one is needed.
        for (std::size_t j = i; j < fields_.size(); ++j) {
          // Stricter than the object form below: by position, anything not marked defaulted must
          // be present, while by key only a required field must be.
          if (fields_[j].presence != Presence::defaulted) {
            return r.fail_record(invalid_length(i, positional()), ']');
          }
        }
        break;
      }
      if (!fields_[i].read_text(r, obj)) return false;
    }
    return r.end_array();  // a longer array stops at its next element: trailing characters
  }
  if (c == '{') {
    if (!r.begin()) return false;
    std::vector<bool> seen(fields_.size(), false);
    bool first = true, more = false;
    std::string key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      const std::size_t i = find(key);
      if (i == npos) {
        // An unknown key is ignored, yet its value still has to be valid JSON.
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      // An alias resolves to the same index as its key, so giving both is a duplicate. Checking
      // before the value is read keeps the first value from being overwritten.
      if (seen[i]) return r.fail_record(duplicate_field(fields_[i].key), '}');
      if (!r.colon() || !fields_[i].read_text(r, obj)) return false;
      seen[i] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required) {
        return r.fail_record(missing_field(fields_[i].key), '}');
      }
    }
    return r.end_object();
  }
  return r.fail_invalid_type(expected_);
}

// Same rules as read_text on a parsed value, without positions. Fields read before a failure stay
// written in the object.
bool RecordSpec::read_value(const nlohmann::json& v, std::string& error, void* obj) const {
  if (v.is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= v.size()) {
        if (fields_[i].presence != Presence::defaulted) {
          error = invalid_length(v.size(), positional());
          return false;
        }
        continue;
      }
      if (!fields_[i].read_value(v[i], error, obj)) return false;
    }
    // Surplus elements are noticed only after the known fields were read: three elements for two
    // fields report length 3, where the text path reports trailing characters.
    if (v.size() > fields_.size()) {
      error = invalid_length(v.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  if (v.is_object()) {
    // A parsed object holds each key once, in ascending byte order; a field can still be
    // named twice through an alias.
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::size_t i = find(it.key());
      if (i == npos) continue;
      if (seen[i]) {
        error = duplicate_field(fields_[i].key);
        return false;
      }
      if (!fields_[i].read_value(*it, error, obj)) return false;
      seen[i] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required) {
        error = missing_field(fields_[i].key);
        return false;
      }
    }
    return true;
  }
  error = invalid_type(found_value(v), expected_);
  return false;
}

// Writes fields in the order they were added and under their main key; aliases matter for reading
// only.
void RecordSpec::write(Writer& w, const void* obj) const {
  w.begin_object();
  for (const auto& f : fields_) {
    w.key(f.key);
    f.write(w, obj);
  }
  w.end_object();
}

// The position in names_ is the enum's index; on a miss, index keeps its old value.
bool EnumSpec::lookup(std::string_view name, std::size_t& index) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      index = i;
      return true;
    }
  }
  return false;
}

// Accepts a variant as "A" or as {"A":null}; the object form must hold exactly that one member.
bool EnumSpec::read_text(TextReader& r, std::size_t& index) const {
  const int c = r.peek();
  if (c == '"') {
    std::string name;
    if (!r.read_string(name)) return false;
    if (!lookup(name, index)) return r.fail_data(unknown_variant(name, names_));
    return true;
  }
  if (c == '{') {
    if (!r.begin()) return false;
    const int k = r.peek();
    if (k < 0) return r.fail(Syntax::eof_value, true);
    if (k != '"') return r.fail_invalid_type("variant identifier");
    std::string name;
    if (!r.read_string(name)) return false;
    if (!lookup(name, index)) return r.fail_data(unknown_variant(name, names_));
    if (!r.colon()) return false;
    const int u = r.peek();
    if (u < 0) return r.fail(Syntax::eof_value, true);
    // The value is read for the message, so a malformed one gives its own syntax error instead of
    // the type error.
    if (u != 'n') return r.fail_invalid_type("unit");
    if (!r.read_null()) return false;
    const int e = r.peek();
    if (e == '}') {
      // end_object() also leaves the nesting level entered above.
      return r.end_object();
    }
    // A second member lands here too: after the null, a comma is reported as an expected value.
    return r.fail(e < 0 ? Syntax::eof_object : Syntax::expected_value, false);
  }
  if (c < 0) return r.fail(Syntax::eof_value, true);
  return r.fail(Syntax::expected_value, true);
}

bool EnumSpec::read_value(const nlohmann::json& v, std::string& error, std::size_t& index) const {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (!lookup(name, index)) {
      error = unknown_variant(name, names_);
      return false;
    }
    return true;
  }
  if (v.is_object()) {
    // Checked first because begin() of an empty object has no key to look at.
    if (v.size() != 1) {
      error = invalid_value(found_map(), "map with a single key");
      return false;
    }
    auto it = v.begin();
    if (!lookup(it.key(), index)) {
      error = unknown_variant(it.key(), names_);
      return false;
    }
    if (!it->is_null()) {
      error = invalid_type(found_value(*it), "unit");
      return false;
    }
    return true;
  }
  error = invalid_type(found_value(v), "string or map");
  return false;
}

}  // namespace kivo::json
