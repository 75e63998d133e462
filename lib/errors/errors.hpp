#pragma once
// Errors are values. An Error has a message, optional causes and an identity: two Errors are
// the same error when they share one node, which is how fixed errors (policy validation,
// "not found") are recognised through any wrapping.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvin {

class Error {
 public:
  Error() = default;  // no error

  // A new error with its own identity.
  static Error New(std::string message);
  // "context: inner" with inner kept as the cause.
  static Error Wrap(std::string_view context, const Error& inner);
  // A message of the caller's own making that keeps `inner` recognisable.
  static Error WithCause(std::string message, const Error& inner);
  // Messages joined by line feeds; each entry stays recognisable.
  static Error Join(const std::vector<Error>& errors);

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& message() const;
  // True when `target` is this error or any error inside it.
  bool is(const Error& target) const;
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Node> node_;
};

// A value or the error that prevented it.
template <class T>
class Result {
 public:
  // Implicit on purpose, so a function returns its value or an Error directly.
  Result(T value) : v_(std::move(value)) {}                              // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace quorvin
