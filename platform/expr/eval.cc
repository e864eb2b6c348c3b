// Evaluation of a parsed expression.
#include <cmath>
#include <limits>

#include "platform/expr/node.h"
#include "platform/format/format.h"

namespace expr {

// Scalars become Null, Bool, Number or Text, and every numeric kind widens to a double. Other
// kinds keep a pointer to v, so v must outlive this operand and every copy made from it.
Operand Operand::FromValue(const yaml::Value& v) {
  Operand o;
  switch (v.kind()) {
    case yaml::Kind::Null: break;
    case yaml::Kind::Bool: return Boolean(v.AsBool());
    case yaml::Kind::Int:
    case yaml::Kind::Uint:
    case yaml::Kind::Float: return Num(v.ToDouble());
    case yaml::Kind::String: return TextRef(v.AsString());
    default:
      o.kind = Kind::Other;
      o.valueRef = &v;
  }
  return o;
}

// A string is moved into owned text, and a scalar without a custom tag goes through the const
// overload. Anything else is moved into a shared holder that every copy of the operand shares,
// which keeps valueRef valid.
Operand Operand::FromValue(yaml::Value&& v) {
  if (v.IsString()) return OwnText(std::move(v.AsString()));
  if (v.IsScalar() && !v.IsCustomTag()) return FromValue(static_cast<const yaml::Value&>(v));
  Operand o;
  o.kind = Kind::Other;
  o.owner = std::make_shared<const yaml::Value>(std::move(v));
  o.valueRef = o.owner.get();
  return o;
}

// A date leaves as its RFC 3339 text, so callers receive a string rather than a date. An Other
// operand returns a copy of the value it holds.
yaml::Value Operand::ToValue() const {
  switch (kind) {
    case Kind::Null: return yaml::Value();
    case Kind::Bool: return yaml::Value(b);
    case Kind::Number: return yaml::Value(n);
    case Kind::Text: return yaml::Value(Text());
    case Kind::Date: return yaml::Value(FormatDate(date));
    case Kind::Other: break;
  }
  return Other();
}

const char* Operand::KindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::Text: return "text";
    case Kind::Date: return "date";
    case Kind::Other: break;
  }
  return yaml::KindName(Other().kind());
}

const char* OpText(Op op) {
  switch (op) {
    // Negation and subtraction share the sign; Literal, Param and Call have no operator text and
    // give an empty string.
    case Op::Neg: case Op::Sub: return "-";
    case Op::Not: return "!";
    case Op::BitNot: return "~";
    case Op::Add: return "+";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "**";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Match: return "=~";
    case Op::NotMatch: return "!~";
    case Op::In: return "in";
    case Op::And: return "&&";
    case Op::Or: return "||";
    case Op::Ternary: return "?:";
    case Op::Coalesce: return "??";
    case Op::Literal: case Op::Param: case Op::Call: break;
  }
  return "";
}

namespace {

using Node = Expression::Node;
using K = Operand::Kind;

zp::Error Mismatch(Op op, const Operand& l, const Operand& r) {
  return format::Errorf("type mismatch: cannot apply %s to %s and %s", OpText(op), l.KindName(), r.KindName());
}
zp::Error Mismatch(Op op, const Operand& v) {
  return format::Errorf("type mismatch: cannot apply %s to %s", OpText(op), v.KindName());
}

// The text a value joins with: numbers in their shortest form, dates in RFC 3339.
std::string JoinText(const Operand& o) {
  switch (o.kind) {
    case K::Text: return std::string(o.Text());
    case K::Number: return format::FormatFloatShortest(o.n);
    case K::Date: return FormatDate(o.date);
    default: return format::Default(o.ToValue());
  }
}

// Different kinds are never equal, so 1 == "1" is false. Numbers compare with ==, so NaN never
// equals itself.
bool Equal(const Operand& l, const Operand& r) {
  if (l.kind != r.kind) return false;
  switch (l.kind) {
    case K::Null: return true;
    case K::Bool: return l.b == r.b;
    case K::Number: return l.n == r.n;
    case K::Text: return l.Text() == r.Text();
    case K::Date: return l.date == r.date;
    case K::Other: break;
  }
  return l.Other() == r.Other();
}

// A float as a 64-bit integer for the bitwise operators: truncated, NaN as 0, saturated.
std::int64_t ToInt(double d) {
  // Casting a double outside the int64 range is undefined, so out-of-range values are clamped
  // first: 1e20 gives the maximum, and -3.7 gives -3.
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

zp::Result<Operand> Arithmetic(Op op, const Operand& l, const Operand& r) {
  // Plus with text on either side joins the two: "a" + 1.5 gives "a1.5", and a date joins as its
  // RFC 3339 text. Every other arithmetic operator needs two numbers.
  if (op == Op::Add && (l.kind == K::Text || r.kind == K::Text)) return Operand::OwnText(JoinText(l) + JoinText(r));
  if (l.kind != K::Number || r.kind != K::Number) return Mismatch(op, l, r);
  const double a = l.n, b = r.n;
  switch (op) {
    case Op::Add: return Operand::Num(a + b);
    case Op::Sub: return Operand::Num(a - b);
    case Op::Mul: return Operand::Num(a * b);
    case Op::Div: return Operand::Num(a / b);  // by zero: an infinity or NaN, as floats do
    case Op::Mod: return Operand::Num(std::fmod(a, b));
    case Op::Pow: return Operand::Num(std::pow(a, b));
    default: break;
  }
  // Only the bitwise and shift operators reach this point. Both operands are truncated to integers
  // first, so 5.9 & 3 is 5 & 3, which is 1.
  const std::int64_t x = ToInt(a), y = ToInt(b);
  switch (op) {
    case Op::BitAnd: return Operand::Num(static_cast<double>(x & y));
    case Op::BitOr: return Operand::Num(static_cast<double>(x | y));
    case Op::BitXor: return Operand::Num(static_cast<double>(x ^ y));
    case Op::Shl:
      // Shifting by a negative count, or by 64 or more, is undefined in C++, so such shifts give
      // 0. The shift runs on an unsigned copy so that bits moved into the sign position do not
      // overflow a signed value.
      if (y < 0 || y >= 64) return Operand::Num(0);
      return Operand::Num(static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y)));
    case Op::Shr:
      // An out-of-range right shift fills with the sign bit, as a shift by 63 would: -8 >> 100
      // gives -1, and 8 >> 100 gives 0.
      if (y < 0 || y >= 64) return Operand::Num(x < 0 ? -1 : 0);
      return Operand::Num(static_cast<double>(x >> y));
    default: break;
  }
  return Mismatch(op, l, r);
}

// Numbers, texts and dates are ordered only against their own kind. Texts compare byte by byte,
// and dates compare by seconds, then by nanoseconds.
zp::Result<Operand> Ordering(Op op, const Operand& l, const Operand& r) {
  int c;
  if (l.kind == K::Number && r.kind == K::Number) {
    // NaN is neither below, above nor equal to anything.
    if (std::isnan(l.n) || std::isnan(r.n)) return Operand::Boolean(false);
    c = l.n < r.n ? -1 : (l.n > r.n ? 1 : 0);
  } else if (l.kind == K::Text && r.kind == K::Text) {
    c = l.Text().compare(r.Text());
  } else if (l.kind == K::Date && r.kind == K::Date) {
    c = l.date < r.date ? -1 : (l.date > r.date ? 1 : 0);
  } else {
    return Mismatch(op, l, r);
  }
  switch (op) {
    case Op::Gt: return Operand::Boolean(c > 0);
    case Op::Ge: return Operand::Boolean(c >= 0);
    case Op::Lt: return Operand::Boolean(c < 0);
    default: return Operand::Boolean(c <= 0);
  }
}

zp::Result<Operand> RegexMatch(const Node& n, const Operand& l, const Operand& r) {
  if (l.kind != K::Text || r.kind != K::Text) return Mismatch(n.op, l, r);
  bool found;
  // The parser compiled the pattern when the right side was a text literal. Otherwise the right
  // operand is compiled on every evaluation, and a bad pattern fails that evaluation.
  if (n.pattern) {
    found = n.pattern->Match(l.Text());
  } else {
    auto re = regex::Regexp::Compile(r.Text());
    if (!re.ok()) return re.error();
    found = re->Match(l.Text());
  }
  // For !~ the result is inverted: a pattern that is found gives false.
  return Operand::Boolean(found == (n.op == Op::Match));
}

zp::Result<bool> Condition(Op op, const Operand& v) {
  if (v.kind != K::Bool) return format::Errorf("type mismatch: %s needs booleans, got %s", OpText(op), v.KindName());
  return v.b;
}

zp::Result<Operand> Call(const Node& n, const yaml::Map& params) {
  std::vector<yaml::Value> args;
  args.reserve(n.kids.size());
  // Arguments are evaluated left to right, and the first error stops the call before the function
  // runs.
  for (const auto& k : n.kids) {
    auto a = Eval(*k, params);
    if (!a.ok()) return a;
    args.push_back(a->ToValue());
  }
  auto r = n.function(args);
  if (!r.ok()) return r.error();
  return Operand::FromValue(std::move(*r));
}

}  // namespace

zp::Result<Operand> Eval(const Node& n, const yaml::Map& params) {
  switch (n.op) {
    case Op::Literal:
      return n.literal;
    case Op::Param: {
      const yaml::Value* v = params.Get(std::string_view(n.name));
      if (!v) return format::Errorf("unknown parameter %s", n.name);
      return Operand::FromValue(*v);
    }
    case Op::Call:
      return Call(n, params);
    case Op::Neg:
    case Op::Not:
    case Op::BitNot: {
      auto v = Eval(*n.kids[0], params);
      if (!v.ok()) return v;
      if (n.op == Op::Not) {
        if (v->kind != K::Bool) return Mismatch(n.op, *v);
        return Operand::Boolean(!v->b);
      }
      if (v->kind != K::Number) return Mismatch(n.op, *v);
      return Operand::Num(n.op == Op::Neg ? -v->n : static_cast<double>(~ToInt(v->n)));
    }
    case Op::And:
    case Op::Or: {
      auto l = Eval(*n.kids[0], params);
      if (!l.ok()) return l;
      auto lb = Condition(n.op, *l);
      if (!lb.ok()) return lb.error();
      // Short-circuit: || stops at a true left side and && at a false one, so the right side is
      // then neither evaluated nor type-checked. Otherwise the right side alone decides the
      // result.
      if (*lb == (n.op == Op::Or)) return Operand::Boolean(*lb);
      auto r = Eval(*n.kids[1], params);
      if (!r.ok()) return r;
      auto rb = Condition(n.op, *r);
      if (!rb.ok()) return rb.error();
      return Operand::Boolean(*rb);
    }
    case Op::Ternary: {
      auto c = Eval(*n.kids[0], params);
      if (!c.ok()) return c;
      if (c->kind != K::Bool) {
        return format::Errorf("type mismatch: the condition of ?: must be a boolean, got %s", c->KindName());
      }
      // Only the chosen branch is evaluated, so an error in the other branch never surfaces.
      return Eval(*n.kids[c->b ? 1 : 2], params);
    }
    case Op::Coalesce: {
      auto l = Eval(*n.kids[0], params);
      // Only a Null value falls through to the right side; an error on the left is returned as it
      // is.
      if (!l.ok() || l->kind != K::Null) return l;
      return Eval(*n.kids[1], params);
    }
    case Op::In: {
      auto l = Eval(*n.kids[0], params);
      if (!l.ok()) return l;
      for (std::size_t i = 1; i < n.kids.size(); ++i) {
        auto item = Eval(*n.kids[i], params);
        if (!item.ok()) return item;
        // With exactly one item that evaluates to a list, membership is tested among its elements,
        // as in x in ([tags]). With two or more items, a list item is compared as a whole, so x in
        // ([tags], 1) compares x with the list itself.
        if (n.kids.size() == 2 && item->kind == K::Other && item->Other().IsList()) {
          // One list in the parentheses (a parameter, a function's result): its elements.
          for (const auto& e : item->Other().AsList()) {
            if (Equal(*l, Operand::FromValue(e))) return Operand::Boolean(true);
          }
          return Operand::Boolean(false);
        }
        if (Equal(*l, *item)) return Operand::Boolean(true);
      }
      return Operand::Boolean(false);
    }
    default:
      break;
  }
  // Every remaining operator evaluates both sides, left first, so an error on the left is the one
  // reported.
  auto l = Eval(*n.kids[0], params);
  if (!l.ok()) return l;
  auto r = Eval(*n.kids[1], params);
  if (!r.ok()) return r;
  switch (n.op) {
    case Op::Eq: return Operand::Boolean(Equal(*l, *r));
    case Op::Ne: return Operand::Boolean(!Equal(*l, *r));
    case Op::Gt:
    case Op::Ge:
    case Op::Lt:
    case Op::Le: return Ordering(n.op, *l, *r);
    case Op::Match:
    case Op::NotMatch: return RegexMatch(n, *l, *r);
    default: return Arithmetic(n.op, *l, *r);
  }
}

}  // namespace expr
