/*
 * Drives the YAML scanner token by token over small inputs and checks the token kinds, values,
 * marks and error reports it produces. ScanAll asks the parser to fetch tokens and takes each one
 * off the head of its queue until the stream end or a failure. Kinds turns the collected tokens
 * into a space-separated notation that table rows can compare as one string. The error tests read
 * the parser's error, context, problem and marks after a failed scan. Marks are written as {index,
 * line, column}, each counted from zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/yaml-events/event_notation.h"
#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {
namespace {

// Kinds indexes this array directly by a token's typ, so the entries must follow the order of the
// token type enumeration. Flow brackets, block entries and flow entries are shown by their
// indicator characters.
const char* kTokenNames[] = {"NONE",   "STREAM-START", "STREAM-END", "VERSION", "TAG-DIR", "DOC-START",
                             "DOC-END", "BSEQ",        "BMAP",       "BEND",    "[",       "]",
                             "{",      "}",            "-",          ",",       "KEY",     "VALUE",
                             "ALIAS",  "ANCHOR",       "TAG",        "SCALAR"};

// Collects one scan's tokens together with the parser that made them. ok turns false at the first
// failed fetch, and the parser then holds the error fields that the tests read.
struct Scan {
  std::vector<yaml_token_t> tokens;
  yaml_parser_t parser;
  bool ok = true;
};

// Pulls every token the way the event parser does.
void ScanAll(std::string_view in, Scan* out) {
  yaml_parser_set_input_string(&out->parser, in);
  yaml_parser_t& p = out->parser;
  for (;;) {
    // A failed fetch ends the scan at once and leaves the error in the parser. Tokens taken before
    // the failure stay in out->tokens.
    if (!yaml_parser_fetch_more_tokens(&p)) {
      out->ok = false;
      return;
    }
    // Moving the head token out and then advancing the head and the counters consumes it the way
    // the event parser does, so the next fetch continues past it.
    yaml_token_t t = std::move(p.tokens[p.tokens_head]);
    p.token_available = false;
    p.tokens_parsed++;
    p.tokens_head++;
    out->tokens.push_back(std::move(t));
    // The loop has no other exit on success, so each successful scan ends with a STREAM-END token
    // as its last entry.
    if (out->tokens.back().typ == token_stream_end) return;
  }
}

// EXPECT_TRUE only records a failure, so a failed scan still returns the partial notation and the
// row comparison shows where it stopped. Scalars, aliases and anchors append their value in
// parentheses; tags append handle|suffix, so "!foo a" gives TAG(!|foo).
std::string Kinds(std::string_view in) {
  Scan s;
  ScanAll(in, &s);
  EXPECT_TRUE(s.ok) << s.parser.problem;
  std::string out;
  for (const yaml_token_t& t : s.tokens) {
    if (!out.empty()) out += " ";
    out += kTokenNames[t.typ];
    if (t.typ == token_scalar || t.typ == token_alias || t.typ == token_anchor) out += "(" + t.value + ")";
    if (t.typ == token_tag) out += "(" + t.value + "|" + t.suffix + ")";
  }
  return out;
}

// The rows pin down edge cases. "-1", "?x" and ":x" stay plain scalars because no space follows
// the indicator, while in flow context "[?x, :y]" yields KEY and VALUE. "[!!str, a]" keeps the
// comma in the tag suffix "str,". "a#b" keeps the # inside the scalar, but after "]" the "#b" is
// dropped as a comment.
TEST(Scanner, TokenStreams) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "STREAM-START STREAM-END"},
      {"a: 1", "STREAM-START BMAP KEY SCALAR(a) VALUE SCALAR(1) BEND STREAM-END"},
      {"- a\n- b: c",
       "STREAM-START BSEQ - SCALAR(a) - BMAP KEY SCALAR(b) VALUE SCALAR(c) BEND BEND STREAM-END"},
      {"key:\n- a\n- b", "STREAM-START BMAP KEY SCALAR(key) VALUE - SCALAR(a) - SCALAR(b) BEND STREAM-END"},
      {"-1", "STREAM-START SCALAR(-1) STREAM-END"},
      {"?x", "STREAM-START SCALAR(?x) STREAM-END"},
      {":x", "STREAM-START SCALAR(:x) STREAM-END"},
      {"[?x, :y]", "STREAM-START [ KEY SCALAR(x) , VALUE SCALAR(y) ] STREAM-END"},
      {"&a1_-x *a]", "STREAM-START ANCHOR(a1_-x) ALIAS(a) ] STREAM-END"},
      {"!<tag:x> a", "STREAM-START TAG(|tag:x) SCALAR(a) STREAM-END"},
      {"!%C3%A9 a", "STREAM-START TAG(!|\xC3\xA9) SCALAR(a) STREAM-END"},
      {"[!!str, a]", "STREAM-START [ TAG(!!|str,) SCALAR(a) ] STREAM-END"},
      {"!foo a", "STREAM-START TAG(!|foo) SCALAR(a) STREAM-END"},
      {"!e!x a", "STREAM-START TAG(!e!|x) SCALAR(a) STREAM-END"},
      {"! a", "STREAM-START TAG(|!) SCALAR(a) STREAM-END"},
      {"]", "STREAM-START ] STREAM-END"},
      {"key: value # note", "STREAM-START BMAP KEY SCALAR(key) VALUE SCALAR(value) BEND STREAM-END"},
      {"a#b", "STREAM-START SCALAR(a#b) STREAM-END"},
      {"[a]#b", "STREAM-START [ SCALAR(a) ] STREAM-END"},
      {"key:\tv", "STREAM-START BMAP KEY SCALAR(key) VALUE SCALAR(v) BEND STREAM-END"},
  };
  // Streaming r.in names the failing row, because the table is checked in one loop.
  for (const Row& r : rows) EXPECT_EQ(Kinds(r.in), r.want) << r.in;
}

TEST(Scanner, StreamEndAndBlockEndMoveToANewLine) {
  Scan s;
  ScanAll("a: 1", &s);
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.tokens.size(), 8u);
  EXPECT_EQ(s.tokens[6].typ, token_block_end);
  EXPECT_EQ(s.tokens[6].start_mark, (yaml_mark_t{4, 1, 0}));
  EXPECT_EQ(s.tokens[7].start_mark, (yaml_mark_t{4, 1, 0}));
  // The stream-start token carries the input encoding, here UTF-8.
  EXPECT_EQ(s.tokens[0].encoding, encoding_utf8);
}

TEST(Scanner, ByteOrderMarkAtTheStartOfALineIsDropped) {
  Scan s;
  // The string literal is split so the hex escape ends before "b" and does not absorb it.
  ScanAll("a: 1\n\xEF\xBB\xBF" "b: 2", &s);
  ASSERT_TRUE(s.ok) << s.parser.problem;
  // b stands at column 1 and opens a mapping there.
  ASSERT_GT(s.tokens.size(), 8u);
  EXPECT_EQ(s.tokens[6].typ, token_block_mapping_start);
  // The index counts characters, not bytes. The byte order mark is one character at index 5, so b
  // is at index 6 and column 1, even though no token is made for the mark.
  EXPECT_EQ(s.tokens[6].start_mark, (yaml_mark_t{6, 1, 1}));
}

// Token 1 follows STREAM-START. For %YAML it holds the major and minor numbers; for %TAG it holds
// the handle in value and the prefix, which may contain a comma, and the trailing comment is not
// part of the prefix.
TEST(Scanner, VersionDirectiveNumbers) {
  Scan s;
  ScanAll("%YAML 1.1\n---", &s);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.tokens[1].typ, token_version_directive);
  EXPECT_EQ(s.tokens[1].major, 1);
  EXPECT_EQ(s.tokens[1].minor, 1);
  Scan t;
  ScanAll("%TAG !e! tag:e.com,2000: # c\n---", &t);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.tokens[1].value, "!e!");
  EXPECT_EQ(t.tokens[1].prefix, "tag:e.com,2000:");
}

// A key of 1024 characters is still a simple key, but one of 1025 is not. At the top level no key
// is required, so the candidate is dropped and the later ':' is rejected as a mapping value. After
// "a: 1" a key at column 0 is required, so the error names the missing ':' and the context mark
// points at the key's start.
TEST(Scanner, SimpleKeyMayBeUpTo1024CharactersLong) {
  std::string k1024(1024, 'k');
  EXPECT_EQ(Kinds(k1024 + ": v"), "STREAM-START BMAP KEY SCALAR(" + k1024 + ") VALUE SCALAR(v) BEND STREAM-END");
  Scan s;
  ScanAll(std::string(1025, 'k') + ": v", &s);
  ASSERT_FALSE(s.ok);
  EXPECT_EQ(s.parser.problem, "mapping values are not allowed in this context");
  // Inside a mapping the too long key is required, so the key error comes.
  Scan t;
  ScanAll("a: 1\n" + std::string(1025, 'k') + ": v", &t);
  ASSERT_FALSE(t.ok);
  EXPECT_EQ(t.parser.problem, "could not find expected ':'");
  EXPECT_EQ(t.parser.context_mark, (yaml_mark_t{5, 1, 0}));
}

// The error must come at column kMaxNestingDepth, the first bracket beyond the limit, whether the
// input overshoots by one or by 90000. The expected message hard-codes 10000, so it relies on
// kMaxNestingDepth having that value.
TEST(Scanner, NestingDeeperThanTheLimitFails) {
  for (std::string in : {std::string(100000, '['), std::string(kMaxNestingDepth + 1, '{')}) {
    Scan s;
    ScanAll(in, &s);
    ASSERT_FALSE(s.ok);
    EXPECT_EQ(s.parser.problem, "exceeded maximum nesting depth of 10000");
    EXPECT_EQ(s.parser.context, "while scanning a flow collection");
    EXPECT_EQ(s.parser.problem_mark.column, kMaxNestingDepth);
  }
  // Exactly kMaxNestingDepth brackets, all closed again, must still scan.
  std::string ok(kMaxNestingDepth, '[');
  ok += std::string(kMaxNestingDepth, ']');
  Scan s;
  ScanAll(ok, &s);
  EXPECT_TRUE(s.ok) << s.parser.problem;

  // Each "- " one column deeper opens one more block sequence.
  std::string nested;
  // Running i from 0 through kMaxNestingDepth inclusive makes kMaxNestingDepth + 1 entries, one
  // more than the limit.
  for (int i = 0; i <= kMaxNestingDepth; i++) nested += "- ";
  Scan b;
  ScanAll(nested + "x", &b);
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(b.parser.problem, "exceeded maximum nesting depth of 10000");
  EXPECT_EQ(b.parser.context, "while scanning a block collection");
}

// An expected scanner failure. An empty context means the parser reports none, as for the "not
// allowed in this context" rows.
struct ErrorRow {
  const char* in;
  const char* context;
  const char* problem;
  yaml_mark_t context_mark;
  yaml_mark_t problem_mark;
};

// The row for "[[[" holds only the messages; its input is replaced by a deep one and its marks are
// skipped. A tab at column 0 cannot start a token, while a tab after a block scalar's indentation
// space or inside a plain scalar's continuation gets its own message.
TEST(Scanner, ErrorTable) {
  const ErrorRow rows[] = {
      {"a: 1\nb\nc: 2", "while scanning a simple key", "could not find expected ':'", {5, 1, 0}, {7, 2, 0}},
      {"key: `x", "while scanning for the next token", "found character that cannot start any token", {5, 0, 5},
       {5, 0, 5}},
      {"\tkey: v", "while scanning for the next token", "found character that cannot start any token", {0, 0, 0},
       {0, 0, 0}},
      {"a: - b", "", "block sequence entries are not allowed in this context", {3, 0, 3}, {3, 0, 3}},
      {"a: ? b", "", "mapping keys are not allowed in this context", {3, 0, 3}, {3, 0, 3}},
      {"a: b: c", "", "mapping values are not allowed in this context", {4, 0, 4}, {4, 0, 4}},
      {"% x", "while scanning a directive", "could not find expected directive name", {0, 0, 0}, {1, 0, 1}},
      {"%YAML: 1.1", "while scanning a directive", "found unexpected non-alphabetical character", {0, 0, 0},
       {5, 0, 5}},
      {"%FOO bar", "while scanning a directive", "found unknown directive name", {0, 0, 0}, {4, 0, 4}},
      {"%YAML 1.1 x", "while scanning a directive", "did not find expected comment or line break", {0, 0, 0},
       {10, 0, 10}},
      {"%YAML x", "while scanning a %YAML directive", "did not find expected version number", {0, 0, 0},
       {6, 0, 6}},
      {"%YAML 1.100", "while scanning a %YAML directive", "found extremely long version number", {0, 0, 0},
       {10, 0, 10}},
      {"%YAML 1-1", "while scanning a %YAML directive", "did not find expected digit or '.' character", {0, 0, 0},
       {7, 0, 7}},
      {"%TAG !a!x y", "while scanning a %TAG directive", "did not find expected whitespace", {0, 0, 0},
       {8, 0, 8}},
      {"%TAG ! tag:x<", "while scanning a %TAG directive", "did not find expected whitespace or line break",
       {0, 0, 0}, {12, 0, 12}},
      {"%TAG x y", "while parsing a %TAG directive", "did not find expected '!'", {0, 0, 0}, {5, 0, 5}},
      {"%TAG !a y", "while parsing a %TAG directive", "did not find expected '!'", {0, 0, 0}, {7, 0, 7}},
      {"%TAG ! \n", "while parsing a %TAG directive", "did not find expected tag URI", {0, 0, 0}, {7, 0, 7}},
      {"%TAG ! %4", "while parsing a %TAG directive", "did not find URI escaped octet", {0, 0, 0}, {7, 0, 7}},
      {"!!", "while parsing a tag", "did not find expected tag URI", {0, 0, 0}, {2, 0, 2}},
      {"!%C3", "while parsing a tag", "did not find URI escaped octet", {0, 0, 0}, {4, 0, 4}},
      {"!%FF", "while parsing a tag", "found an incorrect leading UTF-8 octet", {0, 0, 0}, {1, 0, 1}},
      {"!%C3%41", "while parsing a tag", "found an incorrect trailing UTF-8 octet", {0, 0, 0}, {4, 0, 4}},
      {"&a.b", "while scanning an anchor", "did not find expected alphabetic or numeric character", {0, 0, 0},
       {2, 0, 2}},
      {"- *", "while scanning an alias", "did not find expected alphabetic or numeric character", {2, 0, 2},
       {3, 0, 3}},
      {"!<tag:x", "while scanning a tag", "did not find the expected '>'", {0, 0, 0}, {7, 0, 7}},
      {"a: !b<", "while scanning a tag", "did not find expected whitespace or line break", {3, 0, 3},
       {5, 0, 5}},
      {"[[[", "while scanning a flow collection", "exceeded maximum nesting depth of 10000", {}, {}},
      // Scalars.
      {"|0", "while scanning a block scalar", "found an indentation indicator equal to 0", {0, 0, 0}, {1, 0, 1}},
      {"|+0", "while scanning a block scalar", "found an indentation indicator equal to 0", {0, 0, 0},
       {2, 0, 2}},
      {"| x", "while scanning a block scalar", "did not find expected comment or line break", {0, 0, 0},
       {2, 0, 2}},
      {"k: |\n \tx", "while scanning a block scalar", "found a tab character where an indentation space is expected",
       {3, 0, 3}, {6, 1, 1}},
      {"'a\n--- b'", "while scanning a quoted scalar", "found unexpected document indicator", {0, 0, 0},
       {3, 1, 0}},
      {"\"abc", "while scanning a quoted scalar", "found unexpected end of stream", {0, 0, 0}, {4, 0, 4}},
      {"\"a\\/\"", "while parsing a quoted scalar", "found unknown escape character", {0, 0, 0}, {2, 0, 2}},
      {"\"\\q\"", "while parsing a quoted scalar", "found unknown escape character", {0, 0, 0}, {1, 0, 1}},
      {"\"\\x4\"", "while parsing a quoted scalar", "did not find expected hexdecimal number", {0, 0, 0},
       {3, 0, 3}},
      {"\"\\ud800\"", "while parsing a quoted scalar", "found invalid Unicode character escape code", {0, 0, 0},
       {3, 0, 3}},
      {"\"\\U00110000\"", "while parsing a quoted scalar", "found invalid Unicode character escape code",
       {0, 0, 0}, {3, 0, 3}},
      {"key: a\n\tb", "while scanning a plain scalar", "found a tab character that violates indentation",
       {5, 0, 5}, {7, 1, 0}},
  };
  for (const ErrorRow& r : rows) {
    std::string in = r.in;
    // Depth rows are recognized by their problem text, because a literal input of 10001 brackets
    // would not fit the table.
    bool depth = std::string(r.problem).find("depth") != std::string::npos;
    if (depth) in = std::string(kMaxNestingDepth + 1, '[');
    Scan s;
    ScanAll(in, &s);
    ASSERT_FALSE(s.ok) << r.in;
    EXPECT_EQ(s.parser.error, error_scanner) << r.in;
    EXPECT_EQ(s.parser.context, r.context) << r.in;
    EXPECT_EQ(s.parser.problem, r.problem) << r.in;
    // The deep input gives marks that the row does not spell out, so only the messages are
    // compared.
    if (depth) continue;
    EXPECT_EQ(s.parser.context_mark, r.context_mark) << r.in;
    EXPECT_EQ(s.parser.problem_mark, r.problem_mark) << r.in;
  }
}

}  // namespace
}  // namespace yaml
