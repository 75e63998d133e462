#pragma once
// Attributes of log records: a key and a value. Values are cheap views of the caller's data
// (texts are not copied), so building an attribute for a record that turns out to be disabled
// costs next to nothing. An attribute must not outlive the data it views: build attributes in
// the logging call itself.
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace quorvin::slog {

class Value;

// A type that knows its own log form, e.g. a group of its fields. It is asked only when a
// record is actually written.
template <class T>
concept LogValuer = requires(const T& t) {
  { t.LogValue() } -> std::convertible_to<Value>;
};

struct Attr;

class Value {
 public:
  enum class Kind { Null, String, Int64, Uint64, Float64, Bool, Group, Valuer };

  Value() : uint_(0) {}  // null
  Value(const char* text) : kind_(Kind::String), str_(text) {}
  Value(std::string_view text) : kind_(Kind::String), str_(text) {}
  Value(const std::string& text) : kind_(Kind::String), str_(text) {}
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  template <std::signed_integral T>
  Value(T i) : kind_(Kind::Int64), int_(i) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T u) : kind_(Kind::Uint64), uint_(u) {}
  template <std::floating_point T>
  Value(T f) : kind_(Kind::Float64), float_(static_cast<double>(f)) {}
  // An error is written as its message; no error is written as null.
  Value(const Error& err) : Value(err ? Value(std::string_view(err.message())) : Value()) {}
  template <LogValuer T>
  Value(const T& object) : kind_(Kind::Valuer), valuer_{&object, &logValueOf<T>} {}

  static Value Group(std::vector<Attr> attrs);

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  std::int64_t int64() const { return int_; }
  std::uint64_t uint64() const { return uint_; }
  double float64() const { return float_; }
  bool boolean() const { return bool_; }
  // A group's members; empty for any other kind.
  const std::vector<Attr>& group() const;
  // The log form of a LogValuer.
  Value resolve() const { return valuer_.get(valuer_.object); }

 private:
  struct Valuer {
    const void* object;
    Value (*get)(const void*);
  };
  template <class T>
  static Value logValueOf(const void* object) {
    return static_cast<const T*>(object)->LogValue();
  }

  Kind kind_ = Kind::Null;
  union {
    std::string_view str_;
    std::int64_t int_;
    std::uint64_t uint_;
    double float_;
    bool bool_;
    Valuer valuer_;
  };
  // Shared, not owned inline: a Value inside an Attr cannot hold a vector of Attr by value, as
  // Attr is incomplete here. Copies of a group share its members, which never change.
  std::shared_ptr<const std::vector<Attr>> group_;
};

struct Attr {
  Attr(std::string_view k, Value v) : key(k), value(std::move(v)) {}
  std::string_view key;
  Value value;
};

inline Value Value::Group(std::vector<Attr> attrs) {
  Value v;
  v.kind_ = Kind::Group;
  v.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}

inline const std::vector<Attr>& Value::group() const {
  static const std::vector<Attr> kNone;
  return group_ ? *group_ : kNone;
}

// A nested object. A group without members is left out of the record; a group with an empty
// key writes its members in place.
template <std::same_as<Attr>... A>
Attr Group(std::string_view key, A... attrs) {
  return Attr(key, Value::Group({std::move(attrs)...}));
}

}  // namespace quorvin::slog
