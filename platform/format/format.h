// printf-style formatting with the verbs and default text forms every message of the program is
// written in: %v %+v %#v %s %d %q %t %x %X %f %g %e %c %w %*s %-*s %% with flags, width and
// precision. Lists print as "[a b]", maps as "map[k:v]" with sorted keys, null as "<nil>",
// floats in their shortest form ("1e+06").
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace format {

// One argument. Anything that is not a plain value carries its own text forms.
struct Arg {
  enum class Kind { Value, Error, Record };
  Kind kind = Kind::Value;
  yaml::Value value;
  std::string text;  // Error: its message
  // Record: renders itself for %v (plus=false) and %+v (plus=true).
  std::function<std::string(bool plus)> record;
  // The Go-like type name shown in "%!d(string=x)" style complaints.
  std::string typeName;
};

// Records that want their own default text form provide `std::string FormatV(bool plus) const`.
template <class T>
concept HasFormatV = requires(const T& t) {
  { t.FormatV(true) } -> std::convertible_to<std::string>;
};

template <class T>
Arg MakeArg(const T& v) {
  Arg a;
  if constexpr (std::is_same_v<T, zp::Error>) {
    a.kind = Arg::Kind::Error;
    a.text = v.message();
    a.typeName = "error";
  } else if constexpr (std::is_same_v<T, Arg>) {
    return v;
  } else if constexpr (HasFormatV<T>) {
    a.kind = Arg::Kind::Record;
    a.record = [copy = v](bool plus) { return copy.FormatV(plus); };
    a.typeName = "struct";
  } else if constexpr (std::is_same_v<T, char>) {
    a.value = yaml::Value(static_cast<std::int64_t>(static_cast<unsigned char>(v)));
  } else if constexpr (std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
    static_assert(!std::is_pointer_v<T>, "pass the pointed-to value, or a text");
  } else {
    a.value = yaml::Value(v);
  }
  return a;
}

std::string SprintfArgs(std::string_view fmt, std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(fmt, {});
  } else {
    const Arg list[] = {MakeArg(args)...};
    return SprintfArgs(fmt, std::span<const Arg>(list, sizeof...(A)));
  }
}

// An error whose message is the formatted text.
template <class... A>
zp::Error Errorf(std::string_view fmt, const A&... args) {
  return zp::Error(Sprintf(fmt, args...));
}

// The default text form of a value ("%v"), and with field names ("%+v").
std::string Default(const yaml::Value& v);
// Go-style double-quoted text with escapes ("%q").
std::string Quote(std::string_view s);
// Outside text made safe for a terminal: control characters (C0, DEL and the C1 range, so no
// escape sequence, line break or carriage return gets through) written as "\x1b" / "\u009b";
// the C0 characters in `keep` (say "\n\t" for a server's message) stay as they are.
std::string VisibleControls(std::string_view text, std::string_view keep = {});
// Shortest text of a float in the %v / strconv 'g' -1 form ("1e+06", "0.1", "NaN", "+Inf").
std::string FormatFloatShortest(double d);
// strconv-style float formatting with a verb ('e', 'E', 'f', 'g', 'G') and precision (-1 shortest).
std::string FormatFloat(double d, char verb, int prec);

}  // namespace format
