// The values a template works on: a node of the data tree (shared with the execution, so that
// `set` on a map is seen by every holder, as authors expect), a point in time (dates), or "no
// value" (a missing map key, printed as "<no value>").
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace tmpl {

// A point in time with the zone it is shown in.
struct Time {
  std::int64_t Unix = 0;     // seconds since 1970-01-01 UTC
  std::int32_t Nanos = 0;    // 0..999999999
  std::int32_t Offset = 0;   // seconds east of UTC
  std::string Zone = "UTC";  // abbreviation shown by "MST" layouts
  bool operator==(const Time&) const = default;
};

class Value;

// A value that answers named methods, as template authors call them: `.String`, `.Major`,
// `.LessThan (semver "2.0.0")`. A missing method is an execution error.
class Object {
 public:
  virtual ~Object() = default;
  // As errors and typeOf show it, e.g. "*semver.Version".
  virtual std::string TypeName() const = 0;
  // The "%v" form.
  virtual std::string Text() const = 0;
  // How many arguments the method takes; no value when there is no such method.
  virtual std::optional<int> Arity(std::string_view method) const = 0;
  virtual zp::Result<Value> Call(std::string_view method, std::span<const Value> args) const = 0;
};

class Value {
 public:
  // No value.
  Value() = default;
  // An owned value.
  Value(yaml::Value v) : data_(std::make_shared<yaml::Value>(std::move(v))) {}
  Value(const char* s) : Value(yaml::Value(s)) {}
  Value(std::string s) : Value(yaml::Value(std::move(s))) {}
  Value(bool b) : Value(yaml::Value(b)) {}
  Value(std::int64_t n) : Value(yaml::Value(n)) {}
  Value(int n) : Value(yaml::Value(n)) {}
  Value(double d) : Value(yaml::Value(d)) {}
  Value(Time t) : time_(std::make_shared<Time>(std::move(t))) {}
  Value(std::shared_ptr<const Object> o) : obj_(std::move(o)) {}

  // A tree owned by the caller, who keeps it alive and unchanged while the value is used.
  static Value Borrow(const yaml::Value& tree) {
    Value v;
    v.data_ = std::shared_ptr<yaml::Value>(std::shared_ptr<yaml::Value>(), const_cast<yaml::Value*>(&tree));
    return v;
  }
  // A node inside a tree kept alive by `owner`.
  static Value Ref(const Value& owner, const yaml::Value* node) {
    Value v;
    v.data_ = std::shared_ptr<yaml::Value>(owner.data_, const_cast<yaml::Value*>(node));
    return v;
  }

  bool IsValid() const { return data_ != nullptr || time_ != nullptr || obj_ != nullptr; }
  bool IsTime() const { return time_ != nullptr; }
  bool IsObject() const { return obj_ != nullptr; }
  const Object& object() const { return *obj_; }
  bool IsData() const { return data_ != nullptr; }
  // Null for no value, times and objects.
  const yaml::Value& data() const { return data_ ? *data_ : yaml::NullValue(); }
  // The shared node, for the few functions that change a map in place.
  yaml::Value* Mutable() const { return data_.get(); }
  const Time& time() const { return *time_; }

  // Convenience views of data().
  bool IsNil() const { return !IsValid() || (IsData() && data_->IsNull()); }
  bool IsString() const { return IsData() && data_->IsString(); }
  bool IsList() const { return IsData() && data_->IsList(); }
  bool IsMap() const { return IsData() && data_->IsMap(); }

 private:
  std::shared_ptr<yaml::Value> data_;
  std::shared_ptr<Time> time_;
  std::shared_ptr<const Object> obj_;
};

// Go-style type names ("string", "int", "[]interface {}", "map[string]interface {}", "time.Time",
// "<nil>") and kind names ("string", "int", "slice", "map", "struct", "invalid").
std::string TypeName(const Value& v);
std::string KindName(const Value& v);

// Truth as conditions see it: false, zero, empty text, list or map, nil and no value are false.
bool IsTrue(const Value& v);

// The default text form ("%v"), "<no value>" aside.
std::string ToText(const Value& v);

// The "%v" form of a time ("2006-01-02 15:04:05.999999999 -0700 MST").
std::string TimeString(const Time& t);

}  // namespace tmpl
