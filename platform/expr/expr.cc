// The scanner and the recursive-descent parser; evaluation is in eval.cc.
#include "platform/expr/expr.h"

#include <algorithm>
#include <cstdlib>

#include "platform/expr/node.h"
#include "platform/format/format.h"

namespace expr {
namespace {

using Node = Expression::Node;
using NodePtr = std::unique_ptr<Node>;

enum class Tok { End, Number, Text, Name, Bracket, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // the punctuation, the name, or the text with escapes resolved
  double number = 0;
  std::size_t pos = 0;
};

// Any byte with its high bit set can start or continue a name, so multi-byte UTF-8 letters work in
// names without quoting.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first entry that matches at the current position wins, so two-character operators must come
// before their one-character prefixes; otherwise "**" would scan as two "*" tokens. A lone "="
// matches nothing and is refused.
const char* const kPunct[] = {"**", "&&", "||", "??", "==", "!=", ">=", "<=", "=~", "!~", "<<", ">>", "+", "-",
                              "*",  "/",  "%",  "&",  "|",  "^",  "~",  "!",  ">",  "<",  "?",  ":",  "(", ")", ","};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Skips spaces, tabs and line breaks, then decides the token by its first character. At the end
  // of input it returns an End token that holds the end position.
  zp::Result<Token> Next() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    Token t;
    t.pos = pos_;
    if (pos_ == s_.size()) return t;
    char c = s_[pos_];
    if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) return ScanNumber(t);
    if (c == '\'' || c == '"') return ScanText(t, c);
    if (c == '[') return ScanBracket(t);
    if (IsNameStart(c)) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
      t.kind = Tok::Name;
      t.text = std::string(s_.substr(start, pos_ - start));
      return t;
    }
    for (const char* p : kPunct) {
      std::string_view pv(p);
      if (s_.substr(pos_, pv.size()) == pv) {
        pos_ += pv.size();
        t.kind = Tok::Punct;
        t.text = std::string(pv);
        return t;
      }
    }
    return format::Errorf("unexpected character %q at position %d", std::string(1, c), pos_);
  }

 private:
  zp::Result<Token> ScanNumber(Token& t) {
    std::size_t start = pos_;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t save = pos_++;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ < s_.size() && IsDigit(s_[pos_])) {
        while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      } else {
        pos_ = save;  // "2e" is the number 2 followed by the name e
      }
    }
    std::string_view num = s_.substr(start, pos_ - start);
    // A number may not run straight into a letter, an underscore or a dot: "3x" and "1.2.3" are
    // errors rather than two tokens. The message shows the text up to and including the offending
    // character.
    if (pos_ < s_.size() && (IsNameChar(s_[pos_]) || s_[pos_] == '.')) {
      return format::Errorf("invalid number %s at position %d", s_.substr(start, pos_ + 1 - start), start);
    }
    // strtod gives infinity or zero for numbers out of range, as the float type would.
    t.number = std::strtod(std::string(num).c_str(), nullptr);
    t.kind = Tok::Number;
    return t;
  }

  // Reads up to the next quote of the same kind, so 'say "hi"' needs no escape, and 'it\'s' gives
  // it's.
  zp::Result<Token> ScanText(Token& t, char quote) {
    std::size_t start = pos_++;
    while (pos_ < s_.size() && s_[pos_] != quote) {
      char c = s_[pos_++];
      // A backslash as the very last character is kept as it is; the loop then ends and the text
      // is reported as unclosed.
      if (c != '\\' || pos_ == s_.size()) {
        t.text += c;
        continue;
      }
      char e = s_[pos_++];
      switch (e) {
        case 'n': t.text += '\n'; break;
        case 't': t.text += '\t'; break;
        case 'r': t.text += '\r'; break;
        case '\\': case '\'': case '"': t.text += e; break;
        default:
          // Other escapes stay as written, so that regular expressions such as '\d+' work.
          t.text += '\\';
          t.text += e;
      }
    }
    if (pos_ == s_.size()) return format::Errorf("unclosed text starting at position %d", start);
    ++pos_;
    t.kind = Tok::Text;
    return t;
  }

  // A backslash makes the next character literal, so [a\]b] names the parameter a]b. No escape
  // sequences such as \n are decoded here.
  zp::Result<Token> ScanBracket(Token& t) {
    std::size_t start = pos_++;
    while (pos_ < s_.size() && s_[pos_] != ']') {
      if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
      t.text += s_[pos_++];
    }
    if (pos_ == s_.size()) return format::Errorf("unclosed [ starting at position %d", start);
    ++pos_;
    t.kind = Tok::Bracket;
    return t;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

NodePtr MakeNode(Op op) {
  auto n = std::make_unique<Node>();
  n->op = op;
  return n;
}

// Deep trees would exhaust the stack when evaluated (and freed): chains such as 1+1+...+1 are
// refused past this depth, and so are parentheses and unary operators nested past kMaxNesting.
constexpr int kMaxDepth = 500;
constexpr int kMaxNesting = 200;

void Adopt(Node& parent, NodePtr kid) {
  parent.depth = std::max(parent.depth, kid->depth + 1);
  parent.kids.push_back(std::move(kid));
}

NodePtr Binary(Op op, NodePtr l, NodePtr r) {
  auto n = MakeNode(op);
  Adopt(*n, std::move(l));
  Adopt(*n, std::move(r));
  return n;
}

class Parser {
 public:
  Parser(std::string_view text, const Functions& fns) : scanner_(text), fns_(fns) {}

  // The parser keeps one token of lookahead in tok_: each Parse method starts with tok_ on its
  // first token and returns with tok_ on the first token it did not use. Input of only whitespace
  // reports an empty expression, and leftover tokens, such as the ")" in "1)", are unexpected.
  zp::Result<NodePtr> ParseAll() {
    if (auto s = Advance(); !s.ok()) return s.error();
    if (tok_.kind == Tok::End) return format::Errorf("empty expression");
    auto n = ParseTernary();
    if (!n.ok()) return n;
    if (tok_.kind != Tok::End) return Unexpected();
    // Level checks depth as it builds, but ternary and unary nodes do not, so the whole tree is
    // checked once more here.
    if ((*n)->depth > kMaxDepth) return TooDeep();
    return n;
  }

 private:
  zp::Status Advance() {
    auto t = scanner_.Next();
    if (!t.ok()) return t.error();
    tok_ = std::move(*t);
    return {};
  }

  bool IsPunct(std::string_view p) const { return tok_.kind == Tok::Punct && tok_.text == p; }

  zp::Error Unexpected() const {
    if (tok_.kind == Tok::End) return format::Errorf("unexpected end of expression");
    std::string what = tok_.kind == Tok::Text ? format::Quote(tok_.text)
                       : tok_.kind == Tok::Bracket ? "[" + tok_.text + "]"
                       : tok_.kind == Tok::Number  ? format::FormatFloatShortest(tok_.number)
                                                   : tok_.text;
    return format::Errorf("unexpected %s at position %d", what, tok_.pos);
  }

  zp::Status Expect(std::string_view p) {
    if (!IsPunct(p)) return Unexpected();
    return Advance();
  }

  // One left-associative level: operands from `next`, operators from the table.
  template <class Next>
  zp::Result<NodePtr> Level(std::initializer_list<std::pair<const char*, Op>> ops, Next next) {
    // Calling through the member pointer lets each precedence level name the next tighter one.
    // Operators are left associative: 10 - 4 - 3 builds (10 - 4) - 3, which is 3.
    auto left = (this->*next)();
    if (!left.ok()) return left;
    NodePtr l = std::move(*left);
    while (true) {
      const std::pair<const char*, Op>* found = nullptr;
      for (const auto& o : ops) {
        if (IsPunct(o.first)) found = &o;
      }
      if (!found) return l;
      Op op = found->second;
      if (auto s = Advance(); !s.ok()) return s.error();
      auto right = (this->*next)();
      if (!right.ok()) return right;
      l = Binary(op, std::move(l), std::move(*right));
      if (l->depth > kMaxDepth) return TooDeep();
    }
  }

  static zp::Error TooDeep() { return format::Errorf("expression nested too deeply"); }

  // Counts the recursion of the parser itself (parentheses, arguments, unary operators).
  struct Nesting {
    explicit Nesting(int& n) : n_(n) { ++n_; }
    ~Nesting() { --n_; }
    int& n_;
  };

  zp::Result<NodePtr> ParseTernary() {
    // Parentheses and argument lists both re-enter here, and a parenthesised expression adds no
    // node of its own, so depth alone would not bound this recursion; the counter does.
    Nesting guard(nesting_);
    if (nesting_ > kMaxNesting) return TooDeep();
    auto cond = ParseCoalesce();
    if (!cond.ok() || !IsPunct("?")) return cond;
    if (auto s = Advance(); !s.ok()) return s.error();
    // Both branches recurse into ParseTernary, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
    auto yes = ParseTernary();
    if (!yes.ok()) return yes;
    if (auto s = Expect(":"); !s.ok()) return s.error();
    auto no = ParseTernary();
    if (!no.ok()) return no;
    auto n = MakeNode(Op::Ternary);
    Adopt(*n, std::move(*cond));
    Adopt(*n, std::move(*yes));
    Adopt(*n, std::move(*no));
    return n;
  }
  zp::Result<NodePtr> ParseCoalesce() { return Level({{"??", Op::Coalesce}}, &Parser::ParseOr); }
  zp::Result<NodePtr> ParseOr() { return Level({{"||", Op::Or}}, &Parser::ParseAnd); }
  zp::Result<NodePtr> ParseAnd() { return Level({{"&&", Op::And}}, &Parser::ParseComparison); }

  zp::Result<NodePtr> ParseComparison() {
    static const std::pair<const char*, Op> ops[] = {{"==", Op::Eq}, {"!=", Op::Ne}, {">=", Op::Ge},
                                                     {"<=", Op::Le}, {">", Op::Gt},  {"<", Op::Lt},
                                                     {"=~", Op::Match}, {"!~", Op::NotMatch}};
    auto left = ParseBitOr();
    if (!left.ok()) return left;
    NodePtr l = std::move(*left);
    // Comparisons chain left to right, so a < b < c becomes (a < b) < c, and evaluating it orders
    // a boolean, which fails with a type mismatch.
    while (true) {
      // The scanner reads in as a name, not as punctuation, so it is recognised here by its text.
      if (tok_.kind == Tok::Name && tok_.text == "in") {
        auto in = ParseIn(std::move(l));
        if (!in.ok()) return in;
        l = std::move(*in);
        if (l->depth > kMaxDepth) return TooDeep();
        continue;
      }
      const std::pair<const char*, Op>* found = nullptr;
      for (const auto& o : ops) {
        if (IsPunct(o.first)) {
          found = &o;
          break;
        }
      }
      if (!found) return l;
      if (auto s = Advance(); !s.ok()) return s.error();
      auto right = ParseBitOr();
      if (!right.ok()) return right;
      l = Binary(found->second, std::move(l), std::move(*right));
      if (l->depth > kMaxDepth) return TooDeep();
      // The pattern is compiled at parse time, so a bad literal pattern fails Parse rather than
      // every evaluation.
      if (l->op == Op::Match || l->op == Op::NotMatch) {
        if (auto s = CompileLiteralPattern(*l); !s.ok()) return s.error();
      }
    }
  }

  // A pattern written as a text is compiled here, once.
  zp::Status CompileLiteralPattern(Node& n) {
    const Node& pat = *n.kids[1];
    // A text that reads as a date became a Date literal and is skipped here. The pattern text is
    // taken from the node's name, which is where ParsePrimary stores literal text.
    if (pat.op != Op::Literal || pat.literal.kind != Operand::Kind::Text) return {};
    auto re = regex::Regexp::Compile(pat.name);
    if (!re.ok()) return re.error();
    n.pattern = std::move(*re);
    return {};
  }

  // Called with tok_ on the in name. The list needs at least one item, so x in () fails on the
  // ")".
  zp::Result<NodePtr> ParseIn(NodePtr left) {
    if (auto s = Advance(); !s.ok()) return s.error();
    if (auto s = Expect("("); !s.ok()) return s.error();
    auto n = MakeNode(Op::In);
    Adopt(*n, std::move(left));
    if (auto s = ParseItems(*n); !s.ok()) return s.error();
    return n;
  }

  // Comma-separated expressions up to and including the closing parenthesis.
  zp::Status ParseItems(Node& into) {
    while (true) {
      auto item = ParseTernary();
      if (!item.ok()) return item.error();
      Adopt(into, std::move(*item));
      if (IsPunct(")")) return Advance();
      // A trailing comma, as in (1, 2,), sends ")" to ParseTernary, which fails there.
      if (auto s = Expect(","); !s.ok()) return s;
    }
  }

  zp::Result<NodePtr> ParseBitOr() { return Level({{"|", Op::BitOr}}, &Parser::ParseBitXor); }
  zp::Result<NodePtr> ParseBitXor() { return Level({{"^", Op::BitXor}}, &Parser::ParseBitAnd); }
  zp::Result<NodePtr> ParseBitAnd() { return Level({{"&", Op::BitAnd}}, &Parser::ParseShift); }
  zp::Result<NodePtr> ParseShift() { return Level({{"<<", Op::Shl}, {">>", Op::Shr}}, &Parser::ParseAdditive); }
  zp::Result<NodePtr> ParseAdditive() { return Level({{"+", Op::Add}, {"-", Op::Sub}}, &Parser::ParseMultiplicative); }
  zp::Result<NodePtr> ParseMultiplicative() {
    return Level({{"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}}, &Parser::ParseUnary);
  }

  zp::Result<NodePtr> ParseUnary() {
    Op op;
    if (IsPunct("-")) {
      op = Op::Neg;
    } else if (IsPunct("!")) {
      op = Op::Not;
    } else if (IsPunct("~")) {
      op = Op::BitNot;
    } else {
      return ParsePower();
    }
    if (auto s = Advance(); !s.ok()) return s.error();
    Nesting guard(nesting_);
    if (nesting_ > kMaxNesting) return TooDeep();
    auto operand = ParseUnary();
    if (!operand.ok()) return operand;
    auto n = MakeNode(op);
    Adopt(*n, std::move(*operand));
    return n;
  }

  // Right-associative and tighter than a unary minus on its left: -2 ** 2 is -4, 2 ** -1 is 0.5.
  zp::Result<NodePtr> ParsePower() {
    auto base = ParsePrimary();
    if (!base.ok() || !IsPunct("**")) return base;
    if (auto s = Advance(); !s.ok()) return s.error();
    // The exponent recurses: a long 2 ** 2 ** ... chain counts as nesting.
    Nesting guard(nesting_);
    if (nesting_ > kMaxNesting) return TooDeep();
    // The exponent is parsed by ParseUnary, which leads back here, so ** is right associative: 2
    // ** 3 ** 2 is 2 ** 9, which is 512.
    auto exp = ParseUnary();
    if (!exp.ok()) return exp;
    return Binary(Op::Pow, std::move(*base), std::move(*exp));
  }

  zp::Result<NodePtr> ParsePrimary() {
    switch (tok_.kind) {
      case Tok::Number: {
        auto n = MakeNode(Op::Literal);
        n->literal = Operand::Num(tok_.number);
        if (auto s = Advance(); !s.ok()) return s.error();
        return n;
      }
      case Tok::Text: {
        auto n = MakeNode(Op::Literal);
        // Any quoted text in a date layout becomes a Date literal, so '2024-05-01' compares with
        // other dates rather than as text. All other texts become Text literals.
        if (auto d = ParseDate(tok_.text)) {
          n->literal = Operand::DateOf(*d);
        } else {
          // The literal is built over the node's name, which is also where CompileLiteralPattern
          // finds the text.
          n->name = std::move(tok_.text);
          n->literal = Operand::TextRef(n->name);
        }
        if (auto s = Advance(); !s.ok()) return s.error();
        return n;
      }
      case Tok::Bracket: {
        auto n = MakeNode(Op::Param);
        n->name = std::move(tok_.text);
        if (auto s = Advance(); !s.ok()) return s.error();
        return n;
      }
      case Tok::Name:
        return ParseName();
      case Tok::Punct:
        if (IsPunct("(")) {
          if (auto s = Advance(); !s.ok()) return s.error();
          auto inner = ParseTernary();
          if (!inner.ok()) return inner;
          if (auto s = Expect(")"); !s.ok()) return s.error();
          // The inner node is returned as it is, so parentheses leave no node in the tree.
          return inner;
        }
        return Unexpected();
      case Tok::End:
        break;
    }
    return Unexpected();
  }

  // A bare name becomes a boolean literal, a parameter or a function call, decided by its text and
  // the token that follows it.
  zp::Result<NodePtr> ParseName() {
    std::string name = std::move(tok_.text);
    std::size_t pos = tok_.pos;
    if (name == "true" || name == "false") {
      auto n = MakeNode(Op::Literal);
      n->literal = Operand::Boolean(name == "true");
      if (auto s = Advance(); !s.ok()) return s.error();
      return n;
    }
    if (name == "in") {
      // The name was moved out of tok_, so it is put back for the error message.
      tok_.text = name;
      return Unexpected();
    }
    if (auto s = Advance(); !s.ok()) return s.error();
    // Any other name not followed by "(" is read as a parameter, exactly like [name].
    if (!IsPunct("(")) {
      auto n = MakeNode(Op::Param);
      n->name = std::move(name);
      return n;
    }
    auto fn = fns_.find(name);
    // Functions are resolved at parse time, so an unknown function fails Parse, and the error
    // gives the position of its name.
    if (fn == fns_.end()) return format::Errorf("unknown function %s at position %d", name, pos);
    auto n = MakeNode(Op::Call);
    n->name = std::move(name);
    n->function = fn->second;
    if (auto s = Advance(); !s.ok()) return s.error();
    if (IsPunct(")")) {
      if (auto s = Advance(); !s.ok()) return s.error();
      return n;
    }
    if (auto s = ParseItems(*n); !s.ok()) return s.error();
    return n;
  }

  Scanner scanner_;
  // The function table is held by reference, so it must outlive the parser; Parse uses it only
  // during the call.
  const Functions& fns_;
  Token tok_;
  int nesting_ = 0;
};

}  // namespace

zp::Result<Expression> Expression::Parse(std::string_view text, const Functions& functions) {
  Parser p(text, functions);
  auto root = p.ParseAll();
  if (!root.ok()) return root.error();
  Expression e;
  e.text_ = std::string(text);
  // The tree is shared and const, so copies of an Expression share one tree instead of rebuilding
  // it.
  e.root_ = std::shared_ptr<const Node>(std::move(*root));
  return e;
}

// The result is converted to a yaml value, so a date result comes out as its RFC 3339 text.
zp::Result<yaml::Value> Expression::Evaluate(const yaml::Map& parameters) const {
  auto r = Eval(*root_, parameters);
  if (!r.ok()) return r.error();
  return r->ToValue();
}

}  // namespace expr
