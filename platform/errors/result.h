// Errors as values. Functions return `Result<T>` (a value or an error) or `Status` (nothing or an
// error) instead of throwing across module boundaries.
#pragma once

#include <any>
#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zp {

// An error: the text a user reads, an optional code that callers can test without parsing the
// text, and an optional payload for typed errors (a list of type errors, an HTTP status, ...).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string code, std::string message) : message_(std::move(message)), code_(std::move(code)) {}

  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  bool Is(std::string_view code) const { return code_ == code; }

  template <class T>
  Error& WithPayload(T payload) {
    payload_ = std::make_shared<std::any>(std::move(payload));
    return *this;
  }
  template <class T>
  const T* Payload() const {
    return payload_ ? std::any_cast<T>(payload_.get()) : nullptr;
  }

 private:
  std::string message_;
  std::string code_;
  std::shared_ptr<std::any> payload_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                          !std::is_same_v<std::decay_t<U>, Result>,
                                      int> = 0>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T other) const { return ok() ? std::get<0>(v_) : std::move(other); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Nothing, or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error)) {}
  static Status Ok() { return Status(); }

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

}  // namespace zp
