/*
 * Tests parsing and evaluation of expressions through the public Parse and Evaluate calls, against
 * one fixture of functions and parameters. Table cases are parsed with the fixture's function
 * table and evaluated against its parameter map, and results are compared as yaml values, so a
 * number must come back as a double and a count from length as a text. Separate tests pin
 * short-circuiting, the exact messages of parse and evaluation errors, the depth limit, reuse of
 * one parsed expression, and local-time dates under a changed TZ.
 */
#include "platform/expr/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/format/format.h"

namespace {

using expr::Expression;
using yaml::Value;

// Functions as blueprint code supplies them.
struct Fixture {
  // Counts calls of fail; the short-circuit test expects it to stay zero while each skipped branch
  // holds a call.
  int calls = 0;
  expr::Functions fns;
  yaml::Map params;

  // fail captures this, so a Fixture must stay where it was built: a copy would keep functions
  // that count into the original's calls.
  Fixture() {
    // length answers with a text, not a number, so it equals '3' but cannot be ordered against 2
    // (see EvaluationErrors).
    fns["length"] = [](const std::vector<Value>& args) -> zp::Result<Value> {
      if (args.size() != 1 || !args[0].IsList()) return zp::Error("length: expected a list");
      return Value(std::to_string(args[0].AsList().size()));
    };
    fns["strlen"] = [](const std::vector<Value>& args) -> zp::Result<Value> {
      if (args.size() != 1 || !args[0].IsString()) return zp::Error("strlen: expected a text");
      // std::string size counts bytes, so the two-byte UTF-8 'é' gives 2.
      return Value(static_cast<double>(args[0].AsString().size()));
    };
    fns["fail"] = [this](const std::vector<Value>&) -> zp::Result<Value> {
      ++calls;
      return zp::Error("fail was called");
    };
    fns["names"] = [](const std::vector<Value>&) -> zp::Result<Value> {
      return Value(Value::List{Value("a"), Value("b"), Value("c")});
    };
    // Hands back its arguments as a list, showing how evaluated values reach a function: the
    // number 1 arrives as 1.0.
    fns["args"] = [](const std::vector<Value>& args) -> zp::Result<Value> { return Value(Value::List(args)); };
    fns["nothing"] = [](const std::vector<Value>&) -> zp::Result<Value> { return Value(); };
    params.Set("n", 5.0);
    // These int parameters must act as numbers: i + 1 is 8.0 and i == 7 is true.
    params.Set("i", 7);  // integers from YAML count as numbers
    params.Set("s", "abc");
    params.Set("t", true);
    params.Set("f", false);
    params.Set("empty", Value());
    params.Set("odd-name", "odd");
    params.Set("list", Value(Value::List{Value("x"), Value("y")}));
  }
};

struct Case {
  const char* expr;
  Value want;
};

// The date cases fold offsets into instants: 12:00+02:00 equals 10:00Z, a date alone is midnight
// and so equals the same day at 00:00:00, 2024-02-30 is no real day and stays a text, and a date
// result comes back in UTC with the fraction trimmed (.250+01:00 becomes 09:00:00.25Z).
TEST(Expr, Results) {
  // in (list) compares with the list's elements, while list in (list, 1) has two items and
  // compares the whole list, equal to the first.
  Fixture fx;
  // Worked bindings: 2 ** 3 ** 2 groups to the right as 2 ** 9 = 512; ** binds tighter than unary
  // minus, so -2 ** 2 is -(4); + binds tighter than <<, so 1 + 1 << 2 is 2 << 2 = 8; shifts by 64
  // or more give 0 to the left and the sign to the right (-8 >> 70 is -1).
  const Case cases[] = {
      // Precedence and associativity.
      {"1 + 2 * 3", 7.0},
      {"(1 + 2) * 3", 9.0},
      {"10 - 4 - 3", 3.0},
      {"2 ** 3 ** 2", 512.0},
      {"-2 ** 2", -4.0},
      {"2 ** -1", 0.5},
      {"7 % 3", 1.0},
      {"1 + 2 == 3", true},
      {"1 < 2 && 2 < 3 || false", true},
      {"true || false && false", true},
      {"!f && t", true},
      {"6 & 3 | 8", 10.0},
      {"6 ^ 3", 5.0},
      {"1 << 4 >> 2", 4.0},
      {"1 + 1 << 2", 8.0},
      {"~5", -6.0},
      {"-n", -5.0},
      {"1 << 64", 0.0},
      {"-8 >> 70", -1.0},
      {"1.5e3 + .5", 1500.5},
      // Division by zero follows floating point.
      {"1 / 0", std::numeric_limits<double>::infinity()},
      {"-1 / 0", -std::numeric_limits<double>::infinity()},
      // Parameters.
      {"n * 2", 10.0},
      {"i + 1", 8.0},
      {"[odd-name] + '!'", "odd!"},
      {"i == 7", true},
      // Text joins.
      {"'a' + \"b\"", "ab"},
      {"s + 1", "abc1"},
      {"1.5 + s", "1.5abc"},
      {"s + t", "abctrue"},
      {"'x' + 1e6", "x1e+06"},
      {"'it\\'s' + \"\\t\\\\\"", "it's\t\\"},
      {"'\\d+'", "\\d+"},
      // Equality across kinds is false, never an error.
      {"1 == '1'", false},
      {"1 != '1'", true},
      {"empty == empty", true},
      {"t == 1", false},
      {"'b' > 'a'", true},
      {"'B' < 'a'", true},
      // Membership.
      {"s in ('x', 'abc')", true},
      {"n in (1, 2, 3)", false},
      {"n in (5)", true},
      {"'5' in (5)", false},
      // Regular expressions (linear-time, anywhere in the text).
      {"s =~ '^a.c$'", true},
      {"s =~ 'b'", true},
      {"s !~ '^\\d+$'", true},
      {"'123' =~ '^\\d+$'", true},
      {"s =~ ('^' + 'a')", true},
      // Null coalescing and the ternary.
      {"empty ?? 'dflt'", "dflt"},
      {"s ?? 'dflt'", "abc"},
      {"nothing() ?? 1", 1.0},
      {"t ? 'yes' : 'no'", "yes"},
      {"f ? 1 : f ? 2 : 3", 3.0},
      {"n > 3 ? n * 2 : 0", 10.0},
      // Dates compare as instants, whatever the layout.
      {"'2024-01-01T00:00:00Z' < '2024-01-01T00:00:01Z'", true},
      {"'2024-01-01T12:00:00+02:00' == '2024-01-01T10:00:00Z'", true},
      {"'2024-01-01T12:00:00.5Z' > '2024-01-01T12:00:00Z'", true},
      {"'2024-01-02' > '2024-01-01 23:59:59'", true},
      {"'2024-01-01' == '2024-01-01 00:00:00'", true},
      {"'2024-01-01T10:00:00Z' + ''", "2024-01-01T10:00:00Z"},
      {"'2024-02-30' == '2024-02-30'", true},  // no such day: a text
      {"'2024-01-01T10:00:00.250+01:00'", "2024-01-01T09:00:00.25Z"},
      // Functions.
      {"strlen('é')", 2.0},
      {"length(names()) == '3'", true},
      {"length(list)", "2"},
      {"args(1, 'a', true)", Value(Value::List{Value(1.0), Value("a"), Value(true)})},
      {"args()", Value(Value::List{})},
      {"'x' in (names())", false},
      {"'b' in (names())", true},
      {"'y' in (list)", true},
      {"list in (list, 1)", true},
  };
  for (const auto& c : cases) {
    auto e = Expression::Parse(c.expr, fx.fns);
    ASSERT_TRUE(e.ok()) << c.expr << ": " << e.error().message();
    auto r = e->Evaluate(fx.params);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.expr << " gave " << format::Default(*r);
  }
  // Parsed with no function table and evaluated with no parameters: NaN equals nothing, not even
  // itself, and % by zero gives NaN rather than an error, hence isnan instead of EXPECT_EQ.
  auto nan = Expression::Parse("0 / 0 == 0 / 0")->Evaluate({});
  EXPECT_EQ(*nan, Value(false));
  auto mod = Expression::Parse("5 % 0")->Evaluate({});
  EXPECT_TRUE(std::isnan(mod->AsFloat()));
}

TEST(Expr, ShortCircuit) {
  Fixture fx;
  // Each case holds a call of fail on the side that must be skipped; running it would fail the
  // evaluation and raise calls.
  const Case cases[] = {
      {"false && fail()", false},
      {"true || fail()", true},
      {"t ? 1 : fail()", 1.0},
      {"f ? fail() : 2", 2.0},
      {"s ?? fail()", "abc"},
      {"n > 9 && fail() == 1", false},
  };
  for (const auto& c : cases) {
    auto r = Expression::Parse(c.expr, fx.fns)->Evaluate(fx.params);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.expr;
  }
  EXPECT_EQ(fx.calls, 0);
  // When it is needed, the right side runs and its failure comes back unchanged.
  auto r = Expression::Parse("true && fail()", fx.fns)->Evaluate(fx.params);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "fail was called");
  EXPECT_EQ(fx.calls, 1);
}

TEST(Expr, EvaluationErrors) {
  Fixture fx;
  struct ErrCase {
    const char* expr;
    const char* message;
  } cases[] = {
      {"missing + 1", "unknown parameter missing"},
      {"[no such] == 1", "unknown parameter no such"},
      {"length(names()) > 2", "type mismatch: cannot apply > to text and number"},
      {"s < 1", "type mismatch: cannot apply < to text and number"},
      {"'2024-01-01' < 'abc'", "type mismatch: cannot apply < to date and text"},
      {"t > f", "type mismatch: cannot apply > to boolean and boolean"},
      {"n - s", "type mismatch: cannot apply - to number and text"},
      {"t * 2", "type mismatch: cannot apply * to boolean and number"},
      {"list & 1", "type mismatch: cannot apply & to list and number"},
      {"-s", "type mismatch: cannot apply - to text"},
      {"!n", "type mismatch: cannot apply ! to number"},
      {"~t", "type mismatch: cannot apply ~ to boolean"},
      {"n && t", "type mismatch: && needs booleans, got number"},
      {"f || s", "type mismatch: || needs booleans, got text"},
      {"n ? 1 : 2", "type mismatch: the condition of ?: must be a boolean, got number"},
      {"n =~ '5'", "type mismatch: cannot apply =~ to number and text"},
      {"s =~ ('(' + s)", "error parsing regexp: missing ): (abc"},
      {"strlen(n)", "strlen: expected a text"},
  };
  // Every case parses, so its error comes from evaluation; a pattern joined from texts is compiled
  // only then, unlike a literal pattern, which ParseErrors shows failing at parse.
  for (const auto& c : cases) {
    auto e = Expression::Parse(c.expr, fx.fns);
    ASSERT_TRUE(e.ok()) << c.expr << ": " << e.error().message();
    auto r = e->Evaluate(fx.params);
    ASSERT_FALSE(r.ok()) << c.expr << " gave " << format::Default(*r);
    EXPECT_EQ(r.error().message(), c.message) << c.expr;
  }
}

TEST(Expr, ParseErrors) {
  Fixture fx;
  struct ErrCase {
    const char* expr;
    const char* message;
  } cases[] = {
      {"unknownFn(1)", "unknown function unknownFn at position 0"},
      {"1 + nope()", "unknown function nope at position 4"},
      {"", "empty expression"},
      {"   ", "empty expression"},
      {"1 +", "unexpected end of expression"},
      {"(1 + 2", "unexpected end of expression"},
      {"1 2", "unexpected 2 at position 2"},
      {"'abc", "unclosed text starting at position 0"},
      {"[abc", "unclosed [ starting at position 0"},
      {"1 # 2", "unexpected character \"#\" at position 2"},
      {"t ? 1", "unexpected end of expression"},
      {"s in 'a'", "unexpected \"a\" at position 5"},
      {"s in ()", "unexpected ) at position 6"},
      {"12abc", "invalid number 12a at position 0"},
      {"1.2.3", "invalid number 1.2. at position 0"},
      {"strlen(1,)", "unexpected ) at position 9"},
      {"s =~ '('", "error parsing regexp: missing ): ("},
      {"in", "unexpected in at position 0"},
  };
  // Positions are zero-based offsets into the text (nope in 1 + nope() is at 4), and an invalid
  // number is quoted up to the first character that spoils it, as 12a and 1.2.
  for (const auto& c : cases) {
    auto e = Expression::Parse(c.expr, fx.fns);
    ASSERT_FALSE(e.ok()) << "parsed: " << c.expr;
    EXPECT_EQ(e.error().message(), c.message) << c.expr;
  }
}

TEST(Expr, DeepExpressionsRefused) {
  // Long chains and deep nesting are refused before they could exhaust the stack.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The refused and accepted sizes bracket the depth limit: 400 additions and 100 nested
  // parentheses pass, 1000 comparisons and 10000 powers do not.
  const std::string refused[] = {
      "1" + repeat(" + 1", 100000),
      repeat("(", 100000) + "1" + repeat(")", 100000),
      repeat("-", 100000) + "1",
      "1" + repeat(" == 1", 1000),
      "2" + repeat(" ** 2", 10000),
      "2" + repeat("**-2", 10000),
  };
  for (const auto& text : refused) {
    auto e = Expression::Parse(text);
    ASSERT_FALSE(e.ok()) << text.substr(0, 20);
    EXPECT_EQ(e.error().message(), "expression nested too deeply");
  }
  auto ok = Expression::Parse("1" + repeat(" + 1", 400));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok->Evaluate({}), Value(401.0));
  EXPECT_TRUE(Expression::Parse(repeat("(", 100) + "1" + repeat(")", 100)).ok());
  // A power chain of 100 passes, and 1 raised to the right-grouped rest is 1.
  auto power = Expression::Parse("1" + repeat(" ** 2", 100));
  ASSERT_TRUE(power.ok());
  EXPECT_EQ(*power->Evaluate({}), Value(1.0));
}

TEST(Expr, ParseOnceEvaluateMany) {
  Fixture fx;
  auto e = Expression::Parse("n > 3 ? s + '-' + n : 'small'", fx.fns);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e->Evaluate(fx.params), Value("abc-5"));
  // The same parsed tree gives a new result when the map changes; n is now the int 1, so n > 3 is
  // false.
  fx.params.Set("n", 1);
  EXPECT_EQ(*e->Evaluate(fx.params), Value("small"));
  EXPECT_EQ(e->String(), "n > 3 ? s + '-' + n : 'small'");
  // The function table may go away after parsing.
  std::optional<Expression> kept;
  {
    // The table is copied and dropped before evaluation, yet the call still works, so the parsed
    // call keeps its own function, not a reference into the table.
    expr::Functions local = fx.fns;
    kept = *Expression::Parse("strlen(s)", local);
  }
  EXPECT_EQ(*kept->Evaluate(fx.params), Value(3.0));
}

TEST(Expr, LocalDates) {
  // Dates without an offset are local time; with one they are absolute.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // POSIX TZ reverses the offset sign, so UTC-02:00 is two hours ahead of UTC; tzset makes the C
  // library reread it.
  setenv("TZ", "UTC-02:00", 1);  // two hours east of UTC
  tzset();
  auto r = Expression::Parse("'2024-06-01 12:00:00' == '2024-06-01T10:00:00Z'")->Evaluate({});
  auto day = Expression::Parse("'2024-06-01' + ''")->Evaluate({});
  // TZ is restored before any ASSERT, which would return early and leave the zone changed for
  // later tests.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, Value(true));
  // A date alone is local midnight: 00:00 at +02:00 is 22:00 the day before in UTC.
  EXPECT_EQ(*day, Value("2024-05-31T22:00:00Z"));
}

}  // namespace
