#pragma once
// Declaring the JSON form of a record or of an enum of names; see json.hpp for a walk-through.

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/json/codec.hpp"

namespace kivo::json {

// The argument of the json_form() hook that a record or enum type declares (found by ADL).
template <typename T>
struct Tag {};

// When a field's key (object form) or position (array form) is absent:
//   defaulted          - the field keeps the record's default value;
//   required           - "missing field `key`" / "invalid length n, expected struct X with N elements";
//   required_in_array  - defaulted when the key is absent, required in the array form.
enum class Presence { defaulted, required, required_in_array };

// One field, type-erased: the record object is passed as void*.
struct FieldSpec {
  std::string key;                   // written key, named in messages
  std::vector<std::string> aliases;  // further keys accepted when reading
  Presence presence = Presence::defaulted;
  std::function<bool(TextReader&, void*)> read_text;
  std::function<bool(const nlohmann::json&, std::string&, void*)> read_value;
  std::function<void(Writer&, const void*)> write;
};

// The reading rule and writer of records, shared by every record type.
class RecordSpec {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit RecordSpec(std::string name);

  void add(FieldSpec field);
  void add_alias(std::string key);
  FieldSpec& last() { return fields_.back(); }

  const std::string& expected() const { return expected_; }  // "struct Settings"
  std::string positional() const;                             // "struct Settings with 35 elements"
  std::size_t size() const { return fields_.size(); }
  const FieldSpec& field(std::size_t i) const { return fields_[i]; }
  // The field that a key names (its written key or an alias), or npos.
  std::size_t find(std::string_view key) const;

  // The record object `obj` holds the defaults when these are called; on failure it may hold a
  // partly read record, which the typed readers drop.
  bool read_text(TextReader& r, void* obj) const;
  bool read_value(const nlohmann::json& v, std::string& error, void* obj) const;
  void write(Writer& w, const void* obj) const;

 private:
  std::string expected_;
  std::vector<FieldSpec> fields_;
  std::map<std::string, std::size_t, std::less<>> keys_;
};

template <typename T>
class Record {
 public:
  // `name` as messages name the record ("Settings" gives "struct Settings"); `make_default`
  // gives the record whose values absent keys keep (by default T{}).
  explicit Record(std::string name, std::function<T()> make_default = [] { return T{}; })
      : spec_(std::move(name)), make_(std::move(make_default)) {}

  // A field stored in a data member; its type needs a Codec.
  template <typename M>
  Record& field(std::string key, M T::*member) {
    FieldSpec f;
    f.key = std::move(key);
    f.read_text = [member](TextReader& r, void* obj) {
      return Codec<M>::read_text(r, static_cast<T*>(obj)->*member);
    };
    f.read_value = [member](const nlohmann::json& v, std::string& error, void* obj) {
      return Codec<M>::read_value(v, error, static_cast<T*>(obj)->*member);
    };
    f.write = [member](Writer& w, const void* obj) {
      Codec<M>::write(w, static_cast<const T*>(obj)->*member);
    };
    spec_.add(std::move(f));
    return *this;
  }

  // A field reached through functions: get(const T&) -> M (or const M&), set(T&, M&&).
  template <typename M, typename Get, typename Set>
  Record& field_with(std::string key, Get get, Set set) {
    FieldSpec f;
    f.key = std::move(key);
    f.read_text = [set](TextReader& r, void* obj) {
      M value{};
      if (!Codec<M>::read_text(r, value)) return false;
      set(*static_cast<T*>(obj), std::move(value));
      return true;
    };
    f.read_value = [set](const nlohmann::json& v, std::string& error, void* obj) {
      M value{};
      if (!Codec<M>::read_value(v, error, value)) return false;
      set(*static_cast<T*>(obj), std::move(value));
      return true;
    };
    f.write = [get](Writer& w, const void* obj) {
      Codec<M>::write(w, get(*static_cast<const T*>(obj)));
    };
    spec_.add(std::move(f));
    return *this;
  }

  // Modifiers of the field declared last.
  Record& alias(std::string key) {
    spec_.add_alias(std::move(key));
    return *this;
  }
  Record& required() {
    spec_.last().presence = Presence::required;
    return *this;
  }
  Record& required_in_array() {
    spec_.last().presence = Presence::required_in_array;
    return *this;
  }

  const RecordSpec& spec() const { return spec_; }
  T make() const { return make_(); }

 private:
  RecordSpec spec_;
  std::function<T()> make_;
};

// A value out of a fixed set of names, written as its name; read from the name, or from an
// object whose one key is the name and whose value is null.
class EnumSpec {
 public:
  explicit EnumSpec(std::vector<std::string> names) : names_(std::move(names)) {}
  const std::vector<std::string>& names() const { return names_; }
  bool read_text(TextReader& r, std::size_t& index) const;
  bool read_value(const nlohmann::json& v, std::string& error, std::size_t& index) const;

 private:
  bool lookup(std::string_view name, std::size_t& index) const;
  std::vector<std::string> names_;
};

template <typename E>
class Enum {
 public:
  Enum(std::initializer_list<std::pair<E, const char*>> values) : spec_(names_of(values)) {
    for (const auto& v : values) values_.push_back(v.first);
  }
  const EnumSpec& spec() const { return spec_; }
  E at(std::size_t i) const { return values_[i]; }
  const std::string& name(E value) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i] == value) return spec_.names()[i];
    }
    return spec_.names().front();
  }

 private:
  static std::vector<std::string> names_of(std::initializer_list<std::pair<E, const char*>> vs) {
    std::vector<std::string> names;
    for (const auto& v : vs) names.emplace_back(v.second);
    return names;
  }
  EnumSpec spec_;
  std::vector<E> values_;
};

template <typename T>
concept RecordType = requires {
  { json_form(Tag<T>{}) } -> std::same_as<const Record<T>&>;
};

template <typename T>
concept EnumType = requires {
  { json_form(Tag<T>{}) } -> std::same_as<const Enum<T>&>;
};

template <RecordType T>
struct Codec<T> {
  static bool read_text(TextReader& r, T& out) {
    const Record<T>& form = json_form(Tag<T>{});
    T value = form.make();
    if (!form.spec().read_text(r, &value)) return false;
    out = std::move(value);
    return true;
  }
  static bool read_value(const nlohmann::json& v, std::string& error, T& out) {
    const Record<T>& form = json_form(Tag<T>{});
    T value = form.make();
    if (!form.spec().read_value(v, error, &value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(Writer& w, const T& v) { json_form(Tag<T>{}).spec().write(w, &v); }
};

template <EnumType E>
struct Codec<E> {
  static bool read_text(TextReader& r, E& out) {
    const Enum<E>& form = json_form(Tag<E>{});
    std::size_t i = 0;
    if (!form.spec().read_text(r, i)) return false;
    out = form.at(i);
    return true;
  }
  static bool read_value(const nlohmann::json& v, std::string& error, E& out) {
    const Enum<E>& form = json_form(Tag<E>{});
    std::size_t i = 0;
    if (!form.spec().read_value(v, error, i)) return false;
    out = form.at(i);
    return true;
  }
  static void write(Writer& w, const E& v) { w.string(json_form(Tag<E>{}).name(v)); }
};

}  // namespace kivo::json
