/*
 * Turns template text into parse trees in two passes. Lexer first splits the whole text into a
 * token vector, drops comments and applies "{{- " and " -}}" trimming to the text tokens. Parser
 * then walks that vector by index, with lookahead and Backup, and builds one Tree for the text and
 * one for each define or block. It reports the first problem by throwing ParseError. ParseText
 * drives both passes: it copies the text into a shared string that every tree keeps, parses into a
 * copy of the caller's TreeSet, and replaces the caller's set only when the whole parse succeeded.
 */
#include "platform/template/parse.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/format/format.h"
#include "platform/template/utf8.h"

namespace tmpl {

namespace {

// Keywords are recognised only after a whole word is read, so "ifx" stays an Identifier.
enum class Tok {
  Text, LeftDelim, RightDelim, Space, Identifier, Field, Variable, Dot, String, RawString, Char,
  Number, Bool, Nil, Pipe, LeftParen, RightParen, Declare, Assign, Comma, EOF_,
  // keywords
  Block, Break, Continue, Define, Else, End, If, Range, Template, With,
};

// pos is the byte offset of the token's first character; val keeps the source text, quotes
// included for strings and characters.
struct Token {
  Tok type;
  int pos;
  std::string val;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as word characters, so UTF-8 letters in identifiers and field names
// pass through as they are.
bool IsAlnum(unsigned char c) { return c == '_' || std::isalnum(c) || c >= 0x80; }

struct LexError {
  int pos;
  std::string msg;
};

// Splits the whole text into tokens; trim markers are applied to the text tokens here.
class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}

  // Alternates between literal text and actions until no "{{" remains; on success out holds the
  // tokens in source order, ending with one EOF_ token.
  bool Run(std::vector<Token>& out, LexError& err) {
    out_ = &out;
    std::size_t pos = 0;
    bool trimLeft = false;
    while (true) {
      std::size_t idx = in_.find("{{", pos);
      std::size_t end = idx == std::string_view::npos ? in_.size() : idx;
      std::size_t ts = pos, te = end;
      // A " -}}" that closed the previous action strips the blanks at the start of this text.
      if (trimLeft)
        while (ts < te && IsSpace(in_[ts])) ++ts;
      trimLeft = false;
      // Left trimming needs "{{-" followed by a blank, so "{{-3}}" stays an action that starts
      // with the number -3; the idx+3 test keeps that look inside the text.
      bool leftTrim = idx != std::string_view::npos && idx + 3 < in_.size() && in_[idx + 2] == '-' &&
                      IsSpace(in_[idx + 3]);
      if (leftTrim)
        while (te > ts && IsSpace(in_[te - 1])) --te;
      // Text that trimming emptied produces no token.
      if (te > ts) Emit(Tok::Text, static_cast<int>(ts), std::string(in_.substr(ts, te - ts)));
      if (idx == std::string_view::npos) break;
      // p starts after "{{" and, when trimming, after the "- " too.
      std::size_t p = idx + 2 + (leftTrim ? 2 : 0);
      if (in_.substr(p, 2) == "/*") {
        std::size_t close = in_.find("*/", p + 2);
        if (close == std::string_view::npos) return Fail(err, static_cast<int>(idx), "unclosed comment");
        p = close + 2;
        if (in_.substr(p, 4) == " -}}") {
          trimLeft = true;
          p += 4;
        } else if (in_.substr(p, 2) == "}}") {
          p += 2;
        } else {
          return Fail(err, static_cast<int>(p), "comment ends before closing delimiter");
        }
        pos = p;
        continue;
      }
      Emit(Tok::LeftDelim, static_cast<int>(idx), "{{");
      // Action moves p past the closing delimiter and sets trimLeft for the next text.
      if (!Action(p, trimLeft, err)) return false;
      pos = p;
    }
    // Parser relies on this last token: its Next never moves past it.
    Emit(Tok::EOF_, static_cast<int>(in_.size()), "");
    return true;
  }

 private:
  void Emit(Tok t, int pos, std::string val) { out_->push_back(Token{t, pos, std::move(val)}); }
  bool Fail(LexError& err, int pos, std::string msg) {
    err = LexError{pos, std::move(msg)};
    return false;
  }
  // " -}}" or "}}" at p: returns its length, 0 when neither.
  std::size_t RightDelimAt(std::size_t p, bool& trim) const {
    if (in_.substr(p, 4) == " -}}") {
      trim = true;
      return 4;
    }
    if (in_.substr(p, 2) == "}}") {
      trim = false;
      return 2;
    }
    return 0;
  }

  // Reads one action's tokens up to its right delimiter; parens counts open parentheses, so a "}}"
  // inside an unclosed "(" is refused here and never reaches the parser.
  bool Action(std::size_t& p, bool& trimNext, LexError& err) {
    int parens = 0;
    while (true) {
      bool trim = false;
      if (std::size_t n = RightDelimAt(p, trim)) {
        if (parens > 0) return Fail(err, static_cast<int>(p), "unclosed left paren");
        Emit(Tok::RightDelim, static_cast<int>(p), "}}");
        p += n;
        trimNext = trim;
        return true;
      }
      // The delimiter test above already handled a closed action, so reaching the end of the text
      // here means the action never closed.
      if (p >= in_.size()) return Fail(err, static_cast<int>(p), "unclosed action");
      int start = static_cast<int>(p);
      char c = in_[p];
      if (IsSpace(c)) {
        // Leave the blank of a " -}}" to the delimiter.
        std::size_t q = p;
        bool t2;
        while (q < in_.size() && IsSpace(in_[q]) && RightDelimAt(q, t2) != 4) ++q;
        // A run of blanks becomes one Space token; ParseCommand needs them to separate operands,
        // and the parser skips them everywhere else.
        Emit(Tok::Space, start, std::string(in_.substr(p, q - p)));
        p = q;
        continue;
      }
      switch (c) {
        case '=': Emit(Tok::Assign, start, "="); ++p; continue;
        case ':':
          // A lone ':' is an error; only ":=" declares.
          if (in_.substr(p, 2) != ":=") return Fail(err, start, "expected :=");
          Emit(Tok::Declare, start, ":=");
          p += 2;
          continue;
        case '|': Emit(Tok::Pipe, start, "|"); ++p; continue;
        case ',': Emit(Tok::Comma, start, ","); ++p; continue;
        case '(': ++parens; Emit(Tok::LeftParen, start, "("); ++p; continue;
        case ')':
          // A ')' with no open '(' in this action fails at once.
          if (--parens < 0) return Fail(err, start, "unexpected right paren");
          Emit(Tok::RightParen, start, ")");
          ++p;
          continue;
        // A backslash skips the byte after it, so \" does not end the string; a raw newline or the
        // end of the text does. The token keeps its quotes for Unquote.
        case '"': {
          std::size_t q = p + 1;
          while (true) {
            if (q >= in_.size() || in_[q] == '\n') return Fail(err, start, "unterminated quoted string");
            if (in_[q] == '\\') {
              q += 2;
              continue;
            }
            if (in_[q] == '"') break;
            ++q;
          }
          Emit(Tok::String, start, std::string(in_.substr(p, q + 1 - p)));
          p = q + 1;
          continue;
        }
        // Raw strings end at the next backtick and may span lines.
        case '`': {
          std::size_t q = in_.find('`', p + 1);
          if (q == std::string_view::npos) return Fail(err, start, "unterminated raw quoted string");
          Emit(Tok::RawString, start, std::string(in_.substr(p, q + 1 - p)));
          p = q + 1;
          continue;
        }
        // Character constants are scanned like strings; ParseNumber later checks that exactly one
        // character is inside.
        case '\'': {
          std::size_t q = p + 1;
          while (true) {
            if (q >= in_.size() || in_[q] == '\n') return Fail(err, start, "unterminated character constant");
            if (in_[q] == '\\') {
              q += 2;
              continue;
            }
            if (in_[q] == '\'') break;
            ++q;
          }
          Emit(Tok::Char, start, std::string(in_.substr(p, q + 1 - p)));
          p = q + 1;
          continue;
        }
        // A lone "$" is a variable too; the parser declares it at the start of every template
        // body.
        case '$': {
          std::size_t q = p + 1;
          while (q < in_.size() && IsAlnum(in_[q])) ++q;
          Emit(Tok::Variable, start, std::string(in_.substr(p, q - p)));
          p = q;
          continue;
        }
        case '.':
          // A dot followed by a digit is a number such as .5, which the number branch below reads.
          if (p + 1 < in_.size() && std::isdigit(static_cast<unsigned char>(in_[p + 1]))) break;  // number
          {
            std::size_t q = p + 1;
            while (q < in_.size() && IsAlnum(in_[q])) ++q;
            // ".a.b" yields two Field tokens because '.' ends a word; the parser joins adjacent
            // fields into one chain.
            if (q == p + 1) Emit(Tok::Dot, start, ".");
            else Emit(Tok::Field, start, std::string(in_.substr(p, q - p)));
            p = q;
            // A word must be followed by a terminator, so ".a!" fails on the '!'.
            if (!AtTerminator(p)) return Fail(err, static_cast<int>(p), BadChar(p));
          }
          continue;
        default: break;
      }
      // Signs and leading dots start numbers; a lone '+' or '-' is still scanned as a number
      // token, and ParseNumber refuses it.
      if (c == '.' || c == '+' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t q = ScanNumber(p);
        // A number running into letters is refused with one extra byte in the quote: for "12ab"
        // the message shows "12a".
        if (q == p || (q < in_.size() && IsAlnum(in_[q])))
          return Fail(err, start, format::Sprintf("bad number syntax: %q", std::string(in_.substr(p, q + 1 - p))));
        Emit(Tok::Number, start, std::string(in_.substr(p, q - p)));
        p = q;
        continue;
      }
      if (IsAlnum(c)) {
        std::size_t q = p;
        while (q < in_.size() && IsAlnum(in_[q])) ++q;
        std::string word(in_.substr(p, q - p));
        // Keywords become their own token kinds; any other word is an Identifier that the parser
        // must find among the functions.
        Tok t = Keyword(word);
        Emit(t, start, word);
        p = q;
        if (!AtTerminator(p)) return Fail(err, static_cast<int>(p), BadChar(p));
        continue;
      }
      return Fail(err, start, format::Sprintf("unrecognized character in action: %q", std::string(1, c)));
    }
  }

  std::string BadChar(std::size_t p) const { return format::Sprintf("bad character %q", std::string(1, in_[p])); }

  // Characters allowed directly after a field or word: blanks, punctuation that starts the next
  // token, or the right delimiter.
  bool AtTerminator(std::size_t p) const {
    if (p >= in_.size()) return true;
    char c = in_[p];
    if (IsSpace(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(' || c == '=') return true;
    return in_.substr(p, 2) == "}}";
  }

  // Finds where a number ends without judging its value: an optional sign, a base prefix, digits
  // with '_' separators, a fraction and an exponent. ParseNumber decides whether the text is
  // valid.
  std::size_t ScanNumber(std::size_t p) const {
    std::size_t q = p;
    auto accept = [&](std::string_view set) {
      if (q < in_.size() && set.find(in_[q]) != std::string_view::npos) {
        ++q;
        return true;
      }
      return false;
    };
    auto run = [&](std::string_view set) {
      while (accept(set)) {}
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) digits = "0123456789abcdefABCDEF_";
      else if (accept("oO")) digits = "01234567_";
      else if (accept("bB")) digits = "01_";
    }
    run(digits);
    if (accept(".")) run(digits);
    // digits has 11 characters only for the decimal set, so an 'e' exponent follows decimal
    // numbers only; hex numbers, whose digits include 'e', take a 'p' exponent, recognised by the
    // 23-character hex set.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      run("0123456789_");
    }
    return q;
  }

  // nil, true and false are looked up here as well, so they never reach the parser as identifiers.
  static Tok Keyword(const std::string& w) {
    static const std::map<std::string, Tok, std::less<>> kw = {
        {"block", Tok::Block}, {"break", Tok::Break}, {"continue", Tok::Continue}, {"define", Tok::Define},
        {"else", Tok::Else},   {"end", Tok::End},     {"if", Tok::If},             {"range", Tok::Range},
        {"template", Tok::Template}, {"with", Tok::With}, {"nil", Tok::Nil},       {"true", Tok::Bool},
        {"false", Tok::Bool}};
    auto it = kw.find(w);
    return it == kw.end() ? Tok::Identifier : it->second;
  }

  std::string_view in_;
  std::vector<Token>* out_ = nullptr;
};

// Thrown by Parser::Errorf and caught only in ParseText; pos is a byte offset into the text.
struct ParseError {
  int pos;
  std::string msg;
};

// Go-style unquoting of "..." and '...' bodies.
bool Unquote(std::string_view q, std::string& out) {
  // Takes the token with its quotes and strips them; returns false on a malformed escape, leaving
  // out partly filled, and callers turn that into a syntax error.
  out.clear();
  // Raw strings keep their body as written, except that carriage returns are removed.
  if (q.size() >= 2 && q.front() == '`') {
    out = std::string(q.substr(1, q.size() - 2));
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return true;
  }
  std::string_view s = q.substr(1, q.size() - 2);
  auto putRune = [&](std::uint32_t r) { AppendUtf8(out, r); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return false;
    char e = s[i];
    // Reads exactly n hex digits after the escape letter, leaving i on the last one read.
    auto hex = [&](int n, std::uint32_t& v) {
      v = 0;
      for (int k = 0; k < n; ++k) {
        if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        char h = s[i];
        v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      }
      return true;
    };
    std::uint32_t v;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x':
        if (!hex(2, v)) return false;
        out += static_cast<char>(v);
        break;
      case 'u':
        if (!hex(4, v)) return false;
        putRune(v);
        break;
      case 'U':
        if (!hex(8, v) || v > 0x10FFFF) return false;
        putRune(v);
        break;
      default:
        // Octal escapes take exactly three digits with a value up to 255: "\101" gives 'A' (65),
        // and "\400" is refused. The loop leaves i one past the last digit, hence the --i before
        // the outer loop's ++i.
        if (e >= '0' && e <= '7') {
          v = 0;
          for (int k = 0; k < 3; ++k, ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
            v = v * 8 + static_cast<std::uint32_t>(s[i] - '0');
          }
          --i;
          if (v > 255) return false;
          out += static_cast<char>(v);
          break;
        }
        return false;
    }
  }
  return true;
}

// Fills op with every numeric form the token fits (int64, uint64, double), so a value can go to
// whichever form a function needs; on failure err holds the message and false is returned.
bool ParseNumber(const Token& t, Operand& op, std::string& err) {
  op.kind = Operand::Kind::Number;
  op.text = t.val;
  if (t.type == Tok::Char) {
    std::string body;
    // A character constant must hold exactly one UTF-8 character after unquoting; 'A' gives 65 in
    // all three forms.
    if (!Unquote(t.val, body) || body.empty()) {
      err = format::Sprintf("malformed character constant: %s", t.val);
      return false;
    }
    std::size_t len;
    std::uint32_t r = DecodeRune(body, 0, len);
    if (len != body.size()) {
      err = format::Sprintf("malformed character constant: %s", t.val);
      return false;
    }
    op.isInt = op.isUint = op.isFloat = true;
    op.i = r;
    op.u = r;
    op.f = r;
    return true;
  }
  std::string s;
  // Underscores are digit separators and are dropped before conversion.
  for (char c : t.val)
    if (c != '_') s += c;
  bool neg = false;
  std::string body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  int base = 10;
  std::string digits = body;
  // A leading 0 picks the base: the 0x, 0o and 0b prefixes, or a 0 followed by a digit for octal,
  // so "017" is 15.
  if (body.size() > 1 && body[0] == '0') {
    char b = static_cast<char>(std::tolower(body[1]));
    if (b == 'x') base = 16, digits = body.substr(2);
    else if (b == 'o') base = 8, digits = body.substr(2);
    else if (b == 'b') base = 2, digits = body.substr(2);
    else if (std::isdigit(static_cast<unsigned char>(b))) base = 8, digits = body.substr(1);
  }
  // Integer text has no fraction and no exponent; for hex only '.' and 'p' count, since 'e' is a
  // hex digit there.
  bool isIntText = !digits.empty() && digits.find_first_of(base == 16 ? ".pP" : ".eEpP") == std::string::npos;
  if (isIntText) {
    errno = 0;
    char* end = nullptr;
    unsigned long long u = std::strtoull(digits.c_str(), &end, base);
    if (errno == 0 && end && *end == '\0') {
      // A positive value always fits uint64 and also fits int64 up to INT64_MAX.
      if (!neg) {
        op.isUint = true;
        op.u = u;
        if (u <= static_cast<unsigned long long>(INT64_MAX)) {
          op.isInt = true;
          op.i = static_cast<std::int64_t>(u);
        }
      } else if (u <= static_cast<unsigned long long>(INT64_MAX) + 1ULL) {
        op.isInt = true;
        op.i = u == static_cast<unsigned long long>(INT64_MAX) + 1ULL ? INT64_MIN : -static_cast<std::int64_t>(u);
        if (u == 0) {
          op.isUint = true;
          op.u = 0;
        }
      }
      // Every integer also gets a double, which is rounded for magnitudes above 2^53.
      if (op.isInt) {
        op.isFloat = true;
        op.f = static_cast<double>(op.i);
      } else if (op.isUint) {
        op.isFloat = true;
        op.f = static_cast<double>(op.u);
      }
      if (op.isInt || op.isUint) return true;
    }
    // Integer text that did not convert: in a non-decimal base it is a syntax error (the 9 in "09"
    // is no octal digit), and in decimal it is reported as overflow, as for 18446744073709551616.
    if (base != 10 || digits.empty()) {
      err = format::Sprintf("illegal number syntax: %q", t.val);
      return false;
    }
    err = format::Sprintf("integer overflow: %q", t.val);
    return false;
  }
  if (base == 8 && body.size() > 1 && std::isdigit(static_cast<unsigned char>(body[1]))) base = 10;
  errno = 0;
  char* end = nullptr;
  // strtod reads s, which still holds the sign but no underscores, and must consume all of it, so
  // "-1.5e3" converts whole.
  double f = std::strtod(s.c_str(), &end);
  if (end == nullptr || *end != '\0' || s.empty()) {
    err = format::Sprintf("illegal number syntax: %q", t.val);
    return false;
  }
  op.isFloat = true;
  op.f = f;
  // A float with an integral value below 9.2e18 in magnitude also fits int64, and uint64 when not
  // negative, so 1e3 can go where an int is wanted.
  if (std::isfinite(f) && f == std::floor(f) && std::fabs(f) < 9.2e18) {
    op.isInt = true;
    op.i = static_cast<std::int64_t>(f);
    if (f >= 0) {
      op.isUint = true;
      op.u = static_cast<std::uint64_t>(f);
    }
  }
  return true;
}

// Deeper nesting of blocks or parentheses is refused, so that neither the parser nor the
// executor can run out of stack.
const int kMaxNesting = 200;

// Recursive-descent parser over the token vector. i_ is the current token and vars_ lists the
// variables in scope, with "$" first. Every error throws ParseError, so no half-built tree ever
// reaches the caller's set.
class Parser {
 public:
  Parser(std::string_view name, std::shared_ptr<const std::string> text, std::vector<Token> toks,
         const std::function<bool(std::string_view)>& isFunc, TreeSet& trees)
      : name_(name), text_(std::move(text)), toks_(std::move(toks)), isFunc_(isFunc), trees_(trees) {}

  // Top-level defines become their own trees and never appear in the main tree; any other item
  // goes into the main tree, which is added after all the defines of the text.
  void Run() {
    auto tree = NewTree(name_);
    vars_ = {"$"};
    while (Peek().type != Tok::EOF_) {
      if (Peek().type == Tok::LeftDelim) {
        // Looks past "{{" for define and rewinds when it is not one, so TextOrAction reads the
        // action from its delimiter.
        std::size_t save = i_;
        Next();
        if (NextNonSpace().type == Tok::Define) {
          ParseDefinition();
          continue;
        }
        i_ = save;
      }
      Node* end = nullptr;
      auto n = TextOrAction(end);
      // A top-level {{end}} or {{else}} has nothing to close; Errorf throws, so no null node is
      // stored.
      if (end) Errorf(format::Sprintf("unexpected %s", endText_));
      tree->root.push_back(std::move(n));
    }
    Add(std::move(tree));
  }

 private:
  // Every tree of one parse shares the same source string and records this parse's name.
  std::shared_ptr<Tree> NewTree(std::string_view name) {
    auto t = std::make_shared<Tree>();
    t->name = std::string(name);
    t->parseName = name_;
    t->source = text_;
    return t;
  }

  // A body of nothing but blank text counts as empty, so such a define never displaces a real
  // body.
  static bool IsEmptyList(const NodeList& l) {
    for (const auto& n : l) {
      if (n->type != Node::Type::Text) return false;
      for (char c : n->text)
        if (!IsSpace(c)) return false;
    }
    return true;
  }

  // An earlier parse's definition may be replaced; within one text, two non-empty bodies for one
  // name (define twice, or define and block) cannot both hold.
  void Add(std::shared_ptr<Tree> t) {
    // added_ holds the names already added in this parse: a real body replaces a missing or empty
    // one, an empty body never replaces a real one, and a second real body is an error only when
    // the first came from this same parse.
    bool seen = !added_.insert(t->name).second;
    auto it = trees_.find(t->name);
    if (it == trees_.end() || IsEmptyList(it->second->root)) {
      trees_[t->name] = std::move(t);
      return;
    }
    if (IsEmptyList(t->root)) return;
    if (seen) Errorf(format::Sprintf("template: multiple definition of template %q", t->name));
    it->second = std::move(t);
  }

  const Token& Peek() const { return toks_[i_]; }
  // Never steps past the final EOF_ token, so reading beyond the end keeps returning EOF_; last_
  // remembers the token for error positions.
  const Token& Next() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    last_ = &t;
    return t;
  }
  // Undoes one advancing Next; callers use it only right after consuming a token.
  void Backup() { --i_; }
  const Token& NextNonSpace() {
    while (Peek().type == Tok::Space) Next();
    return Next();
  }
  const Token& PeekNonSpace() {
    while (Peek().type == Tok::Space) Next();
    return Peek();
  }

  // Errors point at the last consumed token, or at the current one before any was read.
  [[noreturn]] void Errorf(std::string msg) {
    int pos = last_ ? last_->pos : Peek().pos;
    throw ParseError{pos, std::move(msg)};
  }

  // Keywords print as <if> and the like; other values are quoted, and cut to ten characters
  // followed by "..." when longer.
  static std::string TokText(const Token& t) {
    switch (t.type) {
      case Tok::EOF_: return "EOF";
      case Tok::Block: case Tok::Break: case Tok::Continue: case Tok::Define: case Tok::Else:
      case Tok::End: case Tok::If: case Tok::Range: case Tok::Template: case Tok::With:
        return "<" + t.val + ">";
      default: break;
    }
    if (t.val.size() > 10) return format::Sprintf("%.10q...", t.val);
    return format::Quote(t.val);
  }

  [[noreturn]] void Unexpected(const Token& t, std::string_view context) {
    last_ = &t;
    Errorf(format::Sprintf("unexpected %s in %s", TokText(t), context));
  }

  const Token& Expect(Tok type, std::string_view context) {
    const Token& t = NextNonSpace();
    if (t.type != type) Unexpected(t, context);
    return t;
  }

  // Called after "{{ define"; the name must be a quoted or raw string. The body starts with only
  // "$" in scope, and the outer scope comes back afterwards, so variables never cross between a
  // define and its surroundings.
  void ParseDefinition() {
    const Token& nameTok = NextNonSpace();
    if (nameTok.type != Tok::String && nameTok.type != Tok::RawString) Unexpected(nameTok, "define clause");
    std::string name;
    if (!Unquote(nameTok.val, name)) Errorf("malformed string " + nameTok.val);
    Expect(Tok::RightDelim, "define clause");
    auto tree = NewTree(name);
    auto savedVars = vars_;
    vars_ = {"$"};
    Node* end = nullptr;
    tree->root = ItemList(end);
    // The body must end with {{end}}; an {{else}} at this level is refused.
    if (end != &endMarker_) Errorf(format::Sprintf("unexpected %s in define clause", endText_));
    vars_ = savedVars;
    Add(std::move(tree));
  }

  // Reads nodes up to an {{end}} or {{else}}; `end` tells which ("Text" marks end, "Action" else).
  NodeList ItemList(Node*& end) {
    // Space tokens are skipped; reaching EOF before an end marker is an error, so every block
    // needs its {{end}}.
    NodeList list;
    while (PeekNonSpace().type != Tok::EOF_) {
      Node* e = nullptr;
      auto n = TextOrAction(e);
      if (e) {
        end = e;
        return list;
      }
      list.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
  }

  // Returns a node, or sets `end` to a marker for {{end}} / {{else}}.
  std::unique_ptr<Node> TextOrAction(Node*& end) {
    const Token& t = NextNonSpace();
    if (t.type == Tok::Text) {
      auto n = std::make_unique<Node>();
      n->type = Node::Type::Text;
      n->pos = t.pos;
      n->text = t.val;
      return n;
    }
    if (t.type == Tok::LeftDelim) return Action(end);
    Unexpected(t, "input");
  }

  // Dispatches on the action's first word; end and else return nullptr and set `end` to a marker
  // whose address tells the caller which one closed the list.
  std::unique_ptr<Node> Action(Node*& end) {
    const Token& t = NextNonSpace();
    switch (t.type) {
      case Tok::Block: return BlockControl();
      case Tok::Break:
      case Tok::Continue: {
        bool isBreak = t.type == Tok::Break;
        int pos = t.pos;
        const Token& r = NextNonSpace();
        if (r.type != Tok::RightDelim) Unexpected(r, isBreak ? "{{break}}" : "{{continue}}");
        // break and continue are refused unless an enclosing range body is open; a block or define
        // body resets that count to zero.
        if (rangeDepth_ == 0) Errorf(isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
        auto n = std::make_unique<Node>();
        n->type = isBreak ? Node::Type::Break : Node::Type::Continue;
        n->pos = pos;
        return n;
      }
      case Tok::Else: {
        const Token& p = PeekNonSpace();
        // For "else if" and "else with" the keyword stays in place for Control to read; any other
        // else must stand alone.
        if (p.type != Tok::If && p.type != Tok::With) Expect(Tok::RightDelim, "else");
        end = &elseMarker_;
        endText_ = "{{else}}";
        return nullptr;
      }
      case Tok::End:
        Expect(Tok::RightDelim, "end");
        end = &endMarker_;
        endText_ = "{{end}}";
        return nullptr;
      case Tok::If: return Control(Node::Type::If, "if");
      case Tok::Range: return Control(Node::Type::Range, "range");
      case Tok::With: return Control(Node::Type::With, "with");
      case Tok::Template: return TemplateControl();
      default: break;
    }
    // Not a keyword: the first token goes back so it becomes the first operand of the action's
    // pipeline.
    Backup();
    int pos = PeekNonSpace().pos;
    auto n = std::make_unique<Node>();
    n->type = Node::Type::Action;
    n->pos = pos;
    n->pipe = Pipeline("command", Tok::RightDelim);
    return n;
  }

  // Parses an if, range or with: its pipeline, its body and an optional else part.
  std::unique_ptr<Node> Control(Node::Type type, const char* context) {
    // depth_ counts open controls and pipelines together against kMaxNesting.
    if (++depth_ > kMaxNesting) Errorf("nesting too deep");
    auto n = std::make_unique<Node>();
    n->type = type;
    // Variables declared in the pipeline or body are dropped at the end; they stay visible in the
    // else part, because the truncation comes after both lists.
    std::size_t mark = vars_.size();
    n->pipe = Pipeline(context, Tok::RightDelim);
    n->pos = n->pipe->pos;
    // Only the main body counts as inside a range; the else part of a range does not allow break
    // or continue.
    if (type == Node::Type::Range) ++rangeDepth_;
    Node* end = nullptr;
    n->list = ItemList(end);
    if (type == Node::Type::Range) --rangeDepth_;
    if (end == &elseMarker_) {
      // "else if" and "else with" nest a second node of the same kind as the whole else list, and
      // that node consumes the final {{end}}, so the chain needs only one. Another keyword after
      // else is left for ItemList, which rejects it.
      if ((type == Node::Type::If && Peek().type == Tok::If) || (type == Node::Type::With && Peek().type == Tok::With)) {
        Next();
        n->elseList.push_back(Control(type, context));
      } else {
        Node* end2 = nullptr;
        n->elseList = ItemList(end2);
        // A further {{else}} after a plain else is refused.
        if (end2 != &endMarker_) Errorf("expected end; found {{else}}");
      }
    }
    vars_.resize(mark);
    --depth_;
    return n;
  }

  std::string TemplateName(const Token& t, std::string_view context) {
    if (t.type != Tok::String && t.type != Tok::RawString) Unexpected(t, context);
    std::string name;
    if (!Unquote(t.val, name)) Errorf("malformed string " + t.val);
    return name;
  }

  // {{template "name"}} passes no data unless a pipeline follows the name; pipe stays null in that
  // case.
  std::unique_ptr<Node> TemplateControl() {
    const Token& t = NextNonSpace();
    auto n = std::make_unique<Node>();
    n->type = Node::Type::Template;
    n->pos = t.pos;
    n->text = TemplateName(t, "template clause");
    if (NextNonSpace().type != Tok::RightDelim) {
      // Backup returns to the token NextNonSpace just read, so the pipeline starts with it.
      Backup();
      n->pipe = Pipeline("template clause", Tok::RightDelim);
    }
    return n;
  }

  // {{block "name" pipeline}} defines name with the body that follows and calls it like template
  // does; here the pipeline is required.
  std::unique_ptr<Node> BlockControl() {
    const Token& t = NextNonSpace();
    auto n = std::make_unique<Node>();
    n->type = Node::Type::Template;
    n->pos = t.pos;
    n->text = TemplateName(t, "block clause");
    n->pipe = Pipeline("block clause", Tok::RightDelim);
    // The body gets a fresh scope and range depth, as a define does, and the outer state comes
    // back afterwards.
    auto tree = NewTree(n->text);
    auto savedVars = vars_;
    int savedRange = rangeDepth_;
    vars_ = {"$"};
    rangeDepth_ = 0;
    Node* end = nullptr;
    tree->root = ItemList(end);
    if (end != &endMarker_) Errorf(format::Sprintf("unexpected %s in block clause", endText_));
    vars_ = savedVars;
    rangeDepth_ = savedRange;
    Add(std::move(tree));
    return n;
  }

  // Reads an optional declaration, then commands separated by "|" up to `end` ("}}" or ")");
  // declared names join vars_ at once, so later commands of the same pipeline can use them.
  std::shared_ptr<Pipe> Pipeline(std::string_view context, Tok end) {
    if (++depth_ > kMaxNesting) Errorf("nesting too deep");
    auto pipe = std::make_shared<Pipe>();
    pipe->pos = PeekNonSpace().pos;
    while (true) {
      // Declarations are "$x :=", "$x =" or, in range only, "$i, $e :=".
      if (PeekNonSpace().type != Tok::Variable) break;
      std::size_t save = i_;
      const Token& v = Next();
      const Token& nx = PeekNonSpace();
      if (nx.type == Tok::Assign || nx.type == Tok::Declare) {
        pipe->isAssign = nx.type == Tok::Assign;
        NextNonSpace();
        pipe->decl.push_back(v.val);
        vars_.push_back(v.val);
        break;
      }
      if (nx.type == Tok::Comma) {
        NextNonSpace();
        pipe->decl.push_back(v.val);
        vars_.push_back(v.val);
        // After the first name and its comma the loop reads the second variable; with two names
        // already declared, another comma fails as too many declarations.
        if (context == "range" && pipe->decl.size() < 2) {
          Tok p = PeekNonSpace().type;
          if (p == Tok::Variable || p == Tok::RightDelim || p == Tok::RightParen) continue;
          Errorf("range can only initialize variables");
        }
        Errorf(format::Sprintf("too many declarations in %s", context));
      }
      // Not a declaration: read the variable again as an operand.
      i_ = save;
      break;
    }
    while (true) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        // An empty pipeline is an error, and every stage after the first must be callable: in "{{
        // .x | 1 }}" the constant 1 is refused as stage 2.
        if (pipe->cmds.empty()) Errorf(format::Sprintf("missing value for %s", context));
        for (std::size_t k = 1; k < pipe->cmds.size(); ++k) {
          switch (pipe->cmds[k].args[0].kind) {
            case Operand::Kind::Bool: case Operand::Kind::Dot: case Operand::Kind::Nil:
            case Operand::Kind::Number: case Operand::Kind::String:
              Errorf(format::Sprintf("non executable command in pipeline stage %d", static_cast<int>(k + 1)));
            default: break;
          }
        }
        // depth_ is decremented only on return; an error throws and ends the whole parse, so no
        // count needs restoring.
        --depth_;
        return pipe;
      }
      switch (t.type) {
        case Tok::Bool: case Tok::Char: case Tok::Dot: case Tok::Field: case Tok::Identifier:
        case Tok::Number: case Tok::Nil: case Tok::RawString: case Tok::String: case Tok::Variable:
        case Tok::LeftParen:
          Backup();
          pipe->cmds.push_back(ParseCommand());
          break;
        default: Unexpected(t, context);
      }
    }
  }

  // Collects operands separated by blanks until "|", "}}" or ")". A "|" is consumed here; a
  // closing delimiter is put back for Pipeline, which checks it against the one it expects.
  Command ParseCommand() {
    Command cmd;
    cmd.pos = PeekNonSpace().pos;
    while (true) {
      PeekNonSpace();
      Operand op;
      // A token that is no operand stays in place and is checked just below.
      if (ParseOperand(op)) cmd.args.push_back(std::move(op));
      const Token& t = Next();
      if (t.type == Tok::Space) continue;
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) Backup();
      else if (t.type != Tok::Pipe) Unexpected(t, "operand");
      break;
    }
    if (cmd.args.empty()) Errorf("empty command");
    return cmd;
  }

  // A term may take a chain of fields from adjacent Field tokens; only Peek is used here, so a
  // blank ends the chain and "$x .a" is two operands.
  bool ParseOperand(Operand& op) {
    if (!Term(op)) return false;
    if (Peek().type == Tok::Field) {
      switch (op.kind) {
        case Operand::Kind::Bool: case Operand::Kind::String: case Operand::Kind::Number:
        case Operand::Kind::Nil: case Operand::Kind::Dot:
          Errorf(format::Sprintf("unexpected . after term %q", op.String()));
        case Operand::Kind::Identifier: {
          // A function result with fields: make it a parenthesised pipeline.
          auto pipe = std::make_shared<Pipe>();
          pipe->pos = op.pos;
          Command c;
          c.pos = op.pos;
          c.args.push_back(op);
          pipe->cmds.push_back(std::move(c));
          Operand chain;
          chain.kind = Operand::Kind::Pipe;
          chain.pos = op.pos;
          chain.pipe = std::move(pipe);
          op = std::move(chain);
          break;
        }
        default: break;
      }
      while (Peek().type == Tok::Field) op.fields.push_back(Next().val.substr(1));
    }
    return true;
  }

  // Reads one operand. Identifiers must name a known function and variables must be in scope at
  // the point the parse reaches them; a token that is no operand goes back and false is returned.
  bool Term(Operand& op) {
    const Token& t = NextNonSpace();
    op.pos = t.pos;
    switch (t.type) {
      case Tok::Identifier:
        if (!isFunc_(t.val)) Errorf(format::Sprintf("function %q not defined", t.val));
        op.kind = Operand::Kind::Identifier;
        op.text = t.val;
        return true;
      case Tok::Dot: op.kind = Operand::Kind::Dot; return true;
      case Tok::Nil: op.kind = Operand::Kind::Nil; return true;
      case Tok::Variable: {
        bool known = false;
        // A linear search; a redeclared name may appear in vars_ more than once.
        for (const auto& v : vars_) known = known || v == t.val;
        if (!known) Errorf(format::Sprintf("undefined variable %q", t.val));
        op.kind = Operand::Kind::Variable;
        op.text = t.val;
        return true;
      }
      case Tok::Field:
        op.kind = Operand::Kind::Field;
        // The Field token's text keeps its leading '.', which is removed here.
        op.fields.push_back(t.val.substr(1));
        return true;
      case Tok::Bool:
        op.kind = Operand::Kind::Bool;
        op.boolean = t.val == "true";
        return true;
      case Tok::Char:
      case Tok::Number: {
        std::string err;
        if (!ParseNumber(t, op, err)) Errorf(err);
        return true;
      }
      case Tok::LeftParen:
        op.kind = Operand::Kind::Pipe;
        // A parenthesised pipeline ends at ")"; the lexer has already checked that the parentheses
        // balance within the action.
        op.pipe = Pipeline("parenthesized pipeline", Tok::RightParen);
        return true;
      case Tok::String:
      case Tok::RawString:
        op.kind = Operand::Kind::String;
        if (!Unquote(t.val, op.text)) Errorf(format::Sprintf("invalid syntax: %s", t.val));
        return true;
      default: break;
    }
    Backup();
    return false;
  }

  std::string name_;
  std::shared_ptr<const std::string> text_;
  std::vector<Token> toks_;
  std::size_t i_ = 0;
  const Token* last_ = nullptr;
  // References only: ParseText keeps the function test and the staged set alive for the Parser's
  // whole life.
  const std::function<bool(std::string_view)>& isFunc_;
  TreeSet& trees_;
  // Names added during this parse, for the duplicate rule in Add.
  std::set<std::string, std::less<>> added_;
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int depth_ = 0;
  // Never read: only their addresses tell {{end}} from {{else}}, and endText_ names the one seen
  // last, for messages.
  Node endMarker_;
  Node elseMarker_;
  std::string endText_;
};

}  // namespace

void LineCol(std::string_view text, int pos, int& line, int& col) {
  line = 1;
  int lastNl = -1;
  for (int k = 0; k < pos && k < static_cast<int>(text.size()); ++k) {
    if (text[static_cast<std::size_t>(k)] == '\n') {
      ++line;
      lastNl = k;
    }
  }
  col = pos - lastNl - 1;
}

// Lexes, then parses into a copy of trees, and replaces trees only when both steps succeeded, so a
// failed parse leaves the earlier definitions untouched.
zp::Status ParseText(std::string_view name, std::string_view text,
                     const std::function<bool(std::string_view)>& isFunc, TreeSet& trees) {
  // The Lexer views this copy, and each tree keeps it alive through its source pointer, so the
  // caller's text may go away afterwards.
  auto source = std::make_shared<const std::string>(text);
  std::vector<Token> toks;
  LexError lerr;
  Lexer lex(*source);
  int line, col;
  if (!lex.Run(toks, lerr)) {
    LineCol(*source, lerr.pos, line, col);
    // Messages carry the template name and the line of the problem, not the column.
    return format::Errorf("template: %s:%d: %s", std::string(name), line, lerr.msg);
  }
  TreeSet staged = trees;
  try {
    Parser p(name, source, std::move(toks), isFunc, staged);
    p.Run();
  } catch (const ParseError& e) {
    LineCol(*source, e.pos, line, col);
    return format::Errorf("template: %s:%d: %s", std::string(name), line, e.msg);
  }
  trees = std::move(staged);
  return {};
}

}  // namespace tmpl
