// The language's own functions (and, or, not, len, index, slice, print, printf, println, eq, ne,
// lt, le, gt, ge, html, js, urlquery, call), and helpers that every function uses to check and
// convert its arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/template/template.h"

namespace tmpl {

inline constexpr const char* kArgErrorCode = "tmpl.arg";

const FuncMap& Builtins();

// Argument checks; each returns an ArgError.
zp::Status WantArgs(std::string_view name, std::span<const Value> args, std::size_t n);
zp::Status WantArgsAtLeast(std::string_view name, std::span<const Value> args, std::size_t n);
zp::Result<std::string> ArgString(const Value& v);
zp::Result<std::int64_t> ArgInt(const Value& v);
zp::Result<bool> ArgBool(const Value& v);

// Lenient conversions authors rely on in the library: any value as text (nil is ""), and as
// a number (texts are read, anything unreadable is 0).
std::string StrVal(const Value& v);
std::int64_t ToInt64(const Value& v);
double ToFloat64(const Value& v);

// The value as a list: lists as they are, nil as empty; anything else is an error.
zp::Result<yaml::Value::List> ToList(std::string_view fn, const Value& v);

// Equality used by has, uniq, without, deepEqual.
bool DeepEqual(const yaml::Value& a, const yaml::Value& b);

// The data of a value, times as their text.
yaml::Value ToData(const Value& v);

// Query escaping of a URL part ("a b" -> "a+b").
std::string QueryEscape(const std::string& s);

// Go's fmt.Sprint of the arguments: blanks only between two operands that are not texts.
std::string Sprint(std::span<const Value> args);

}  // namespace tmpl
