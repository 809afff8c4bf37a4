#pragma once
// The one renderer of the system's message formats: %s, %d, %v, %w, %q (and %%).
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace osk {

// One argument of a message format. Holds a view: arguments must outlive the call.
class FmtArg {
 public:
  enum class Tag { Str, Int, Uint, Float, Bool, Err };

  FmtArg(std::string_view s) : tag_(Tag::Str), str_(s) {}
  FmtArg(const char* s) : tag_(Tag::Str), str_(s) {}
  FmtArg(const std::string& s) : tag_(Tag::Str), str_(s) {}
  // Any other class that reads as a string_view (the syntax tree's strings).
  template <class T>
  requires(std::is_class_v<T>&& std::is_convertible_v<const T&, std::string_view>)
      FmtArg(const T& s)
      : tag_(Tag::Str), str_(s) {}
  FmtArg(bool b) : tag_(Tag::Bool), int_(b) {}
  FmtArg(double d) : tag_(Tag::Float), float_(d) {}
  FmtArg(const Error& e) : tag_(Tag::Err), err_(&e) {}
  template <std::signed_integral T>
  FmtArg(T v) : tag_(Tag::Int), int_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FmtArg(T v)
      : tag_(Tag::Uint), uint_(static_cast<std::uint64_t>(v)) {}

  Tag tag() const { return tag_; }
  std::string_view str() const { return str_; }
  std::int64_t i64() const { return int_; }
  std::uint64_t u64() const { return uint_; }
  double f64() const { return float_; }
  const Error* err() const { return err_; }

 private:
  Tag tag_;
  std::string_view str_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  const Error* err_ = nullptr;
};

// Renders `format`. %s and %v print an argument's text (an error's message, a number in
// decimal), %d a decimal integer, %q a double-quoted escaped string, %w an error's text.
// A missing argument renders as "%!v(MISSING)", a surplus one is appended as "%!(EXTRA ...)".
std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args);

// Sprintf as an Error; the first %w argument becomes the wrapped cause.
Error Errorf(std::string_view format, std::initializer_list<FmtArg> args);

// Double-quoted with backslash escapes for '"', '\\', control and non-printable characters;
// printable UTF-8 is kept as is. Invalid bytes become \xNN.
std::string Quote(std::string_view s);

}  // namespace osk
