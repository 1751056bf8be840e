// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What a call of the client layer answers: its value, or the error that
// stopped it, as the code the library returned and that code's message. An
// error is a value the caller looks at (a Result is [[nodiscard]]), never an
// exception. Result<void> is a bare success or error.
//
// Thread safety: plain values.
#ifndef CLIENT_RESULT_H_
#define CLIENT_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvalis::client {

// A failed call: the library's code and its message.
class Error {
 public:
  Error(uint32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  uint32_t code_;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit, so that a call returns its value or its error as they are.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `other` after a failure.
  T value_or(T other) const& { return ok() ? value() : std::move(other); }
  T value_or(T other) && { return ok() ? std::move(*this).value() : std::move(other); }

  // REQUIRES: !ok().
  const Error& error() const { return std::get<1>(state_); }
  // 0 after a success, else the error's code.
  uint32_t code() const { return ok() ? 0 : error().code(); }
  // "" after a success, else the error's message.
  std::string message() const { return ok() ? std::string() : error().message(); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  // REQUIRES: !ok().
  const Error& error() const { return *error_; }
  uint32_t code() const { return ok() ? 0 : error_->code(); }
  std::string message() const { return ok() ? std::string() : error_->message(); }

 private:
  std::optional<Error> error_;
};

}  // namespace orvalis::client

#endif  // CLIENT_RESULT_H_
