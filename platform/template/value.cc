/*
 * Answers how a template value is named, judged and printed. Each function checks for no value
 * first, then times and method objects, and only then switches on the kind of the data node. Names
 * follow Go's spelling, so error messages match those the tests expect.
 */
#include "platform/template/value.h"

#include "platform/format/format.h"
#include "platform/template/gotime.h"

namespace tmpl {

// No value and a null node both give "<nil>". The final return is reached only if a kind outside
// the switch appears.
std::string TypeName(const Value& v) {
  if (!v.IsValid()) return "<nil>";
  if (v.IsTime()) return "time.Time";
  if (v.IsObject()) return v.object().TypeName();
  switch (v.data().kind()) {
    case yaml::Kind::Null: return "<nil>";
    case yaml::Kind::Bool: return "bool";
    case yaml::Kind::Int: return "int";
    case yaml::Kind::Uint: return "uint64";
    case yaml::Kind::Float: return "float64";
    case yaml::Kind::String: return "string";
    case yaml::Kind::CustomTag: return "yaml.CustomTag";
    case yaml::Kind::List: return "[]interface {}";
    case yaml::Kind::Map: return "map[string]interface {}";
    case yaml::Kind::MapSlice: return "yaml.MapSlice";
  }
  return "?";
}

// Times and CustomTag count as "struct", objects as "ptr", and both List and MapSlice as "slice".
std::string KindName(const Value& v) {
  if (!v.IsValid()) return "invalid";
  if (v.IsTime()) return "struct";
  if (v.IsObject()) return "ptr";
  switch (v.data().kind()) {
    case yaml::Kind::Null: return "invalid";
    case yaml::Kind::Bool: return "bool";
    case yaml::Kind::Int: return "int";
    case yaml::Kind::Uint: return "uint64";
    case yaml::Kind::Float: return "float64";
    case yaml::Kind::String: return "string";
    case yaml::Kind::CustomTag: return "struct";
    case yaml::Kind::List: return "slice";
    case yaml::Kind::Map: return "map";
    case yaml::Kind::MapSlice: return "slice";
  }
  return "?";
}

// Times, objects and CustomTag nodes are always true. A float counts as false only at zero, so
// both 0.0 and -0.0 are false.
bool IsTrue(const Value& v) {
  if (!v.IsValid()) return false;
  if (v.IsTime() || v.IsObject()) return true;
  const yaml::Value& d = v.data();
  switch (d.kind()) {
    case yaml::Kind::Null: return false;
    case yaml::Kind::Bool: return d.AsBool();
    case yaml::Kind::Int: return d.AsInt() != 0;
    case yaml::Kind::Uint: return d.AsUint() != 0;
    case yaml::Kind::Float: return d.AsFloat() != 0;
    case yaml::Kind::String: return !d.AsString().empty();
    case yaml::Kind::CustomTag: return true;
    case yaml::Kind::List: return !d.AsList().empty();
    case yaml::Kind::Map: return !d.AsMap().empty();
    case yaml::Kind::MapSlice: return !d.AsMapSlice().empty();
  }
  return false;
}

std::string ToText(const Value& v) {
  if (v.IsTime()) return TimeString(v.time());
  if (v.IsObject()) return v.object().Text();
  return format::Default(v.data());
}

// The layout follows Go's reference-time convention, so FormatTime reads each field in it as a
// placeholder for that part of the time.
std::string TimeString(const Time& t) { return FormatTime(t, "2006-01-02 15:04:05.999999999 -0700 MST"); }

}  // namespace tmpl
