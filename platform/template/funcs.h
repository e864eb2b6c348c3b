// Internal: the pieces the function library is assembled from, and the small helpers that keep
// each function a one-liner (argument checks throw inside a function and come back out as its
// error).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/template/builtins.h"
#include "platform/template/library.h"

namespace tmpl::lib {

using Args = std::span<const Value>;

struct FnError {
  zp::Error err;
};

[[noreturn]] inline void Fail(std::string msg) { throw FnError{zp::Error(std::move(msg))}; }

inline std::string S(const Value& v) {
  auto r = ArgString(v);
  if (!r.ok()) throw FnError{r.error()};
  return *r;
}
inline std::int64_t I(const Value& v) {
  auto r = ArgInt(v);
  if (!r.ok()) throw FnError{r.error()};
  return *r;
}
inline bool B(const Value& v) {
  auto r = ArgBool(v);
  if (!r.ok()) throw FnError{r.error()};
  return *r;
}
inline yaml::Value::List L(std::string_view fn, const Value& v) {
  auto r = ToList(fn, v);
  if (!r.ok()) throw FnError{r.error()};
  return std::move(r).value();
}
// The map of a value (nil is an empty map); anything else fails.
const yaml::Map& M(std::string_view fn, const Value& v);

// A function with `min`..`max` arguments (max < 0: any number).
Func Fn(std::string name, int min, int max, std::function<Value(Args)> body);

// Emptiness as `default` and `empty` see it.
bool IsEmpty(const Value& v);

// Where maps changed in place keep their old contents during one execution.
void SetGraveyard(std::vector<yaml::Value>* g);
// The codec set by SetYamlCodec.
YamlCodec CurrentYamlCodec();

void AddStrings(FuncMap& m);
void AddLists(FuncMap& m);
void AddDicts(FuncMap& m);
void AddFlowAndTypes(FuncMap& m, const LibraryOptions& opts);
void AddEncodings(FuncMap& m);
void AddDates(FuncMap& m, const LibraryOptions& opts);
void AddMath(FuncMap& m);
void AddRegexAndVersions(FuncMap& m);
void AddPathsAndUrls(FuncMap& m);
void AddDigests(FuncMap& m, const LibraryOptions& opts);

}  // namespace tmpl::lib
