// Inside the evaluator: the parsed tree and the values it computes with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/dates.h"
#include "platform/expr/expr.h"
#include "platform/regex/regex.h"

namespace expr {

// One value during evaluation, small and cheap to copy. Texts and lists of the parameters and of
// the tree are borrowed (the tree and the parameter map outlive every evaluation); texts and
// values made during the evaluation are shared.
class Operand {
 public:
  enum class Kind : unsigned char { Null, Bool, Number, Text, Date, Other };

  static Operand Boolean(bool b) {
    Operand o;
    o.kind = Kind::Bool;
    o.b = b;
    return o;
  }
  static Operand Num(double n) {
    Operand o;
    o.kind = Kind::Number;
    o.n = n;
    return o;
  }
  static Operand OwnText(std::string s) {
    Operand o;
    o.kind = Kind::Text;
    o.owner = std::make_shared<const yaml::Value>(std::move(s));
    o.textRef = &o.owner->AsString();
    return o;
  }
  static Operand TextRef(const std::string& s) {
    Operand o;
    o.kind = Kind::Text;
    o.textRef = &s;
    return o;
  }
  static Operand DateOf(Date d) {
    Operand o;
    o.kind = Kind::Date;
    o.date = d;
    return o;
  }
  // A value of the parameters (borrowed) or of a function (owned).
  static Operand FromValue(const yaml::Value& v);
  static Operand FromValue(yaml::Value&& v);

  std::string_view Text() const { return *textRef; }
  const yaml::Value& Other() const { return *valueRef; }
  yaml::Value ToValue() const;
  // The name of the kind for messages: "null", "boolean", "number", "text", "date", "list", ...
  const char* KindName() const;

  Kind kind = Kind::Null;
  bool b = false;
  double n = 0;
  Date date;

 private:
  const std::string* textRef = nullptr;   // Text
  const yaml::Value* valueRef = nullptr;  // Other
  std::shared_ptr<const yaml::Value> owner;
};

enum class Op {
  Literal, Param, Call,
  Neg, Not, BitNot,
  Add, Sub, Mul, Div, Mod, Pow,
  BitAnd, BitOr, BitXor, Shl, Shr,
  Eq, Ne, Gt, Ge, Lt, Le, Match, NotMatch, In,
  And, Or, Ternary, Coalesce,
};

// The operator's text, for messages.
const char* OpText(Op op);

struct Expression::Node {
  Op op = Op::Literal;
  std::string name;              // Param and Call: the name; Literal text: the text itself
  Operand literal;               // Literal (a text literal refers to `name`)
  Function function;             // Call
  std::optional<regex::Regexp> pattern;  // Match/NotMatch with a literal pattern, compiled once
  std::vector<std::unique_ptr<Node>> kids;
  int depth = 1;  // of the tree below and including this node
};

zp::Result<Operand> Eval(const Expression::Node& node, const yaml::Map& params);

}  // namespace expr
