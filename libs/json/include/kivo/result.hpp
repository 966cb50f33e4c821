#pragma once
// Errors are values: an operation gives either its result or one error.
// A small stand-in for std::expected (C++23), which our C++20 toolchain lacks.

#include <cassert>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

// Result<T, E>: holds a T on success or an E on failure.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, Result> &&
                                                    !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <typename G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return checked(), std::get<0>(v_); }
  const T& value() const& { return checked(), std::get<0>(v_); }
  T&& value() && { return checked(), std::move(std::get<0>(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return errchecked(), std::get<1>(v_); }
  const E& error() const& { return errchecked(), std::get<1>(v_); }
  E&& error() && { return errchecked(), std::move(std::get<1>(v_)); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void checked() const {
    if (!ok()) throw std::logic_error("kivo::Result: value() on an error");
  }
  void errchecked() const {
    if (ok()) throw std::logic_error("kivo::Result: error() on a value");
  }
  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing. The error is held only on
// failure, so error types without a default constructor work too.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename G>
  Result(Unexpected<G> u) : err_(E(std::move(u.error))) {}

  bool ok() const noexcept { return !err_.has_value(); }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }
  void value() const {
    if (err_) throw std::logic_error("kivo::Result: value() on an error");
  }
  const E& error() const& {
    if (!err_) throw std::logic_error("kivo::Result: error() on a value");
    return *err_;
  }
  E&& error() && {
    if (!err_) throw std::logic_error("kivo::Result: error() on a value");
    return std::move(*err_);
  }

 private:
  std::optional<E> err_;
};

}  // namespace kivo
