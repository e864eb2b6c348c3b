/*
 * Exercises Marshal and the text helpers it relies on. It covers scalar texts and when they are
 * quoted, float, duration and time formatting, the order of map keys, records with omitempty, flow
 * and inline field tags, MapSlice order, tags, and the nesting limit. Most tests compare the exact
 * written text, and several also read it back through Unmarshal and require an equal Value.
 * TreeGen builds random trees of scalars, tagged texts, lists and maps for the round trip. The
 * death test shows that an inline map key colliding with a field name stops the process instead of
 * returning an error.
 */
#include "yaml/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "yaml/decode.h"
#include "yaml/emitterh.h"
#include "yaml/yaml.h"

namespace {

using yaml::CustomTag;
using yaml::Field;
using yaml::Map;
using yaml::MapItem;
using yaml::MapSlice;
using yaml::Marshal;
using yaml::Value;

// Marshals through the generic overload. On failure it records a non-fatal failure with the
// writer's message and returns "<error>", so the caller's EXPECT_EQ also fails instead of
// dereferencing a failed result.
std::string M(const Value& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : "<error>";
}

TEST(Marshal, Scalars) {
  struct Case {
    Value in;
    std::string want;
  };
  // Each case pins one writer decision. Floats switch to exponent notation outside decimal
  // exponents -4 to 5 (1e-06 and 1e+06 against 0.0001 and 100000). Bytes that are not UTF-8 become
  // !!binary in base64. A multi-line text uses a literal block whose "|-" or "|" follows whether
  // it ends in a newline. A tab, a space before a newline or a character written as a \U escape
  // forces double quotes.
  const std::vector<Case> cases = {
      {Value(), "null\n"},
      {"hello", "hello\n"},
      {Map(), "{}\n"},
      {Value::List{}, "[]\n"},
      {true, "true\n"},
      {-5, "-5\n"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808\n"},
      {Value::Unsigned(std::numeric_limits<uint64_t>::max()), "18446744073709551615\n"},
      {1.0, "1\n"},
      {0.000001, "1e-06\n"},
      {1000000.0, "1e+06\n"},
      {100000.0, "100000\n"},
      {0.0001, "0.0001\n"},
      {1.5e-07, "1.5e-07\n"},
      {-2.5, "-2.5\n"},
      {123456.789, "123456.789\n"},
      {std::numeric_limits<double>::quiet_NaN(), ".nan\n"},
      {std::numeric_limits<double>::infinity(), ".inf\n"},
      {-std::numeric_limits<double>::infinity(), "-.inf\n"},
      {"1e3", "1e3\n"},
      {std::string("\xFF\xFE"), "!!binary //4=\n"},
      {"a\nb", "|-\n  a\n  b\n"},
      {"a\nb\n", "|\n  a\n  b\n"},
      {"x \ny", "\"x \\ny\"\n"},
      {"tab\there", "\"tab\\there\"\n"},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\"\n"},
      {"b: c", "'b: c'\n"},
      {" lead", "' lead'\n"},
      {Value::List{1, "a", Value()}, "- 1\n- a\n- null\n"},
  };
  // The streamed expected text identifies the failing case, since the Value itself is not printed.
  for (const auto& c : cases) EXPECT_EQ(M(c.in), c.want) << c.want;

  // Texts that read back as another type are double-quoted.
  for (const char* s : {"", "~", "null", "yes", "No", "on", "OFF", "y", "true", "12", "-5", "0x1F", "1_000",
                        "0b101", "1.5", ".5", ".inf", "-.Inf", ".nan", "2001-12-14", "1:20", "<<", "1.0",
                        "190:20:30.15", "+12"}) {
    // Exact equality also shows that none of these texts gains an escape inside the quotes; for
    // example "0x1F" is written as "0x1F" in double quotes followed by a newline.
    EXPECT_EQ(M(s), "\"" + std::string(s) + "\"\n") << s;
  }
  EXPECT_EQ(*Marshal(nullptr), "null\n");
  // A typed null pointer takes the pointer overload, which writes null without looking at the
  // pointed-to type.
  EXPECT_EQ(*Marshal(static_cast<const Map*>(nullptr)), "null\n");
  // The const char* overload turns the literal into a std::string, so it is written as a text and
  // not taken as a pointer.
  EXPECT_EQ(*Marshal("hello"), "hello\n");
  // A float is formatted at 32-bit width, so 0.1f gives "0.1" rather than the longer double
  // expansion shown in FloatAndDurationTexts.
  EXPECT_EQ(*Marshal(0.1f), "0.1\n");
  // 90,000,000,000 ns is 90 s, which DurationString writes as "1m30s".
  EXPECT_EQ(*Marshal(std::chrono::nanoseconds(90'000'000'000)), "1m30s\n");
}

// The text between the quotes is what the writer puts there, escapes and Unicode alike.
TEST(Marshal, DoubleQuotedTextIsWhatTheWriterQuotes) {
  // Each case holds a control character, which forces double quotes, as checked below. The string
  // constructor with length 7 keeps the embedded NUL and the text after it, which a plain literal
  // would cut off.
  const std::string cases[] = {
      "a\x01\"b\\c",
      "\xc3\xa9t\xc3\xa9\n\t\x1b",
      std::string("nul\0end", 7),
      "\x01line\xe2\x80\xa8sep\xc2\x85",
      "\x01\xef\xbb\xbf" "bom",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    const std::string written = M(Value(c));
    // The size must cover at least two quotes and the newline, so front() below reads a real byte.
    ASSERT_GE(written.size(), 3u);
    ASSERT_EQ(written.front(), '"');
    // The writer's quoted form must match DoubleQuotedText byte for byte, so the two have to
    // change together.
    EXPECT_EQ(written, "\"" + yaml::DoubleQuotedText(c) + "\"\n");
  }
  // This pins DoubleQuotedText itself: the non-ASCII bytes stay unescaped, while the quote and the
  // newline become escapes.
  EXPECT_EQ(yaml::DoubleQuotedText("\xc3\xa9\"\n"), "\xc3\xa9\\\"\\n");
}

TEST(Marshal, FloatAndDurationTexts) {
  // Decimal exponent 21 lies outside -4 to 5, so exponent notation is used.
  EXPECT_EQ(yaml::FormatFloat(1e21, 64), "1e+21");
  // The sign of negative zero is kept.
  EXPECT_EQ(yaml::FormatFloat(-0.0, 64), "-0");
  EXPECT_EQ(yaml::FormatFloat(0.1, 32), "0.1");
  // The same float widened to double needs 17 significant digits to read back as itself at 64
  // bits, unlike at 32-bit width on the previous line.
  EXPECT_EQ(yaml::FormatFloat(static_cast<float>(0.1), 64), "0.10000000149011612");
  // The smallest positive subnormal double still takes its shortest form.
  EXPECT_EQ(yaml::FormatFloat(5e-324, 64), "5e-324");
  EXPECT_EQ(yaml::DurationString(0), "0s");
  // 1500 ns is 1.5 µs, and the micro sign is written as its two UTF-8 bytes.
  EXPECT_EQ(yaml::DurationString(1500), "1.5\xC2\xB5s");
  EXPECT_EQ(yaml::DurationString(2'000'000), "2ms");
  // A whole hour still writes its zero minutes and seconds.
  EXPECT_EQ(yaml::DurationString(3'600'000'000'000), "1h0m0s");
  EXPECT_EQ(yaml::DurationString(1'500'000'000), "1.5s");
  EXPECT_EQ(yaml::DurationString(-1'500'000'000), "-1.5s");
  // INT64_MIN has no positive counterpart. Its magnitude, 9223372036854775808 ns, is 2562047 h
  // (9223369200 s) plus 47 m (2820 s) plus 16.854775808 s.
  EXPECT_EQ(yaml::DurationString(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s");
  EXPECT_EQ(yaml::FormatTime(0), "1970-01-01T00:00:00Z");
  // 10^18 + 123,000,000 ns is 1,000,000,000.123 s after 1970, written with the fraction .123 and
  // no trailing zeros.
  EXPECT_EQ(yaml::FormatTime(1'000'000'000'123'000'000), "2001-09-09T01:46:40.123Z");
  // One nanosecond before 1970 falls in the previous second, so the fraction is .999999999 rather
  // than a negative value.
  EXPECT_EQ(yaml::FormatTime(-1), "1969-12-31T23:59:59.999999999Z");
}

TEST(Marshal, KeyOrder) {
  Map m;
  for (const char* k : {"b", "a10", "a2", "A"}) m.Set(k, 1);
  // Keys go in natural order. "A" comes before the lower-case keys by byte value, and "a2" comes
  // before "a10" because the digit runs 2 and 10 compare as numbers.
  EXPECT_EQ(M(m), "A: 1\na2: 1\na10: 1\nb: 1\n");
  // The first differing characters decide before any digit run is read when one is a letter.
  Map versions;
  for (const char* k : {"v1beta", "b", "a1x", "v10", "B", "a12"}) versions.Set(k, 1);
  // Two pairs traced: "a12" and "a1x" first differ at '2' against 'x', so the digit comes first by
  // byte order. "v10" and "v1beta" differ at '0' against 'b', so "v10" comes first.
  EXPECT_EQ(M(versions), "B: 1\na12: 1\na1x: 1\nb: 1\nv10: 1\nv1beta: 1\n");
  Map mixed;
  mixed.Set(2, "two");
  mixed.Set("x", "ex");
  mixed.Set(1, "one");
  mixed.Set(true, "yes");
  // Keys of different kinds go booleans first, then numbers in numeric order, then texts. The
  // value "yes" is quoted because it would read back as a boolean.
  EXPECT_EQ(M(mixed), "true: \"yes\"\n1: one\n2: two\nx: ex\n");
  std::map<std::string, int> typed = {{"a10", 1}, {"a2", 2}};
  // A std::map holds "a10" before "a2" by string comparison, yet the writer reorders it by natural
  // order too.
  EXPECT_EQ(*Marshal(typed), "a2: 2\na10: 1\n");
}

TEST(Marshal, LongTextsStartingLikeAWordStayPlain) {
  // Each text begins with a word that would be quoted on its own, but the whole text reads back
  // only as a string, so it stays plain.
  for (const char* s : {"nullable", "Falsey", "yesterday", "ON_OFF", "trueish", "Nothing", "offset"}) {
    EXPECT_EQ(M(s), std::string(s) + "\n") << s;
  }
}

// Small maps and large ones are sorted by different code; both give the key order.
TEST(Marshal, KeyOrderAtEverySize) {
  // A fixed seed gives the same shuffles on every run.
  std::mt19937 rng(5);
  for (int n : {2, 7, 16, 17, 40}) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    Map m;
    for (int i : order) m.Set("k" + std::to_string(i), i);
    std::string want;
    // The expected order follows the numeric suffix, so k2 comes before k10 even though plain byte
    // comparison would put it after.
    for (int i = 0; i < n; ++i) want += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    EXPECT_EQ(M(m), want) << n;
  }
}

// Numbers are written from texts the encoder makes; deep nesting keeps many of them waiting in
// the emitter's queue at once.
TEST(Marshal, NumbersDeepInNestedCollections) {
  // This is the innermost value. Each loop pass wraps it in a map keyed by the depth and then in a
  // one-item list.
  Value v = 0.5;
  std::string want = "0.5\n";
  // Counting down puts key 0 in the outermost map. The text therefore starts with keys 0, 1 and 2
  // at growing indentation, as checked at the end.
  for (int depth = 99; depth >= 0; --depth) {
    Map m;
    // Moving the tree in keeps each pass from copying everything built so far.
    m.Set(depth, std::move(v));
    v = Value(Value::List{Value(std::move(m))});
  }
  auto text = Marshal(v);
  ASSERT_TRUE(text.ok());
  Value back;
  ASSERT_TRUE(yaml::Unmarshal(*text, &back).ok()) << *text;
  // Reading back must give the same tree, including the 0.5 a hundred levels down.
  EXPECT_EQ(back, v);
  EXPECT_EQ(text->rfind("- 0:\n  - 1:\n    - 2:\n", 0), 0u) << *text;
}

TEST(Marshal, TaggedScalars) {
  struct Case {
    CustomTag tag;
    std::string want;
  };
  // Each case shows one writer rule. The tag goes before the text, and a text starting with "{" is
  // single-quoted. An empty tag leaves a plain scalar, and a tag not starting with "!" takes the
  // verbatim form !<…>. A newline inside single quotes becomes an empty line plus indentation.
  const std::vector<Case> cases = {
      {{"!value", "serverUrl"}, "url: !value serverUrl\n"},
      {{"!format", "{{name}}-x"}, "url: !format '{{name}}-x'\n"},
      {{"", "123"}, "url: 123\n"},
      {{"tag:example.com,2000:x", "v"}, "url: !<tag:example.com,2000:x> v\n"},
      {{"!file", "a\nb"}, "url: !file 'a\n\n  b'\n"},
  };
  for (const auto& c : cases) {
    Map m;
    m.Set("url", c.tag);
    const std::string text = M(m);
    EXPECT_EQ(text, c.want);
    // The round trip compares against the CustomTag held in m, so it is checked only for cases
    // that carry a tag.
    if (c.tag.Tag.empty()) continue;
    Value back;
    ASSERT_TRUE(yaml::Unmarshal(text, &back).ok()) << text;
    EXPECT_EQ(back, Value(m)) << text;
  }
  // Invalid UTF-8 in a tagged text is a writer error, not a crash.
  Map bad;
  // Bad bytes in the text and bad bytes in the tag give two different messages, each checked
  // below.
  bad.Set("url", CustomTag{"!value", "\xFF"});
  auto r = Marshal(Value(bad));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: scalar value must be valid UTF-8");
  auto r2 = Marshal(CustomTag{"!v\xFF", "x"});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().message(), "yaml: tag value must be valid UTF-8");
}

// The document record that the as-code client sends.
struct Document {
  std::string Kind;
  std::string ApiVersion;
  Map Metadata;
  Value Spec;
  Value Data;
  // Lists the fields in writing order with their tags. kind, apiVersion and spec are always
  // written, while metadata and data are dropped when empty.
  static yaml::RecordDesc YamlRecord() {
    return {"t.Document",
            {Field<&Document::Kind>("Kind", R"(yaml:"kind")"),
             Field<&Document::ApiVersion>("ApiVersion", R"(yaml:"apiVersion")"),
             Field<&Document::Metadata>("Metadata", R"(yaml:"metadata,omitempty")"),
             Field<&Document::Spec>("Spec", R"(yaml:"spec")"), Field<&Document::Data>("Data", R"(yaml:"data,omitempty")")}};
  }
};

struct Inner {
  std::string A;
  int B = 0;
  // With no tags, the keys are the field names in lower case ("a", "b"), as the Records test
  // shows.
  static yaml::RecordDesc YamlRecord() { return {"t.Inner", {Field<&Inner::A>("A"), Field<&Inner::B>("B")}}; }
};

struct Outer {
  std::string Name;
  Inner Empty;
  std::unique_ptr<Inner> Ref;
  std::vector<int> Flow;
  Map Flowmap;
  bool Off = false;
  Inner Embedded;
  std::map<std::string, int> Rest;
  // Covers each field-tag option: omitempty on a record, a reference and a bool; flow style on a
  // list and a map; and ",inline" on both a record and a map, whose entries join Outer's own.
  static yaml::RecordDesc YamlRecord() {
    return {"t.Outer",
            {Field<&Outer::Name>("Name", R"(yaml:"name")"), Field<&Outer::Empty>("Empty", R"(yaml:"empty,omitempty")"),
             Field<&Outer::Ref>("Ref", R"(yaml:"ref,omitempty")"), Field<&Outer::Flow>("Flow", R"(yaml:"flow,flow")"),
             Field<&Outer::Flowmap>("Flowmap", R"(yaml:"flowmap,flow")"),
             Field<&Outer::Off>("Off", R"(yaml:"off,omitempty")"),
             Field<&Outer::Embedded>("Embedded", R"(yaml:",inline")"),
             Field<&Outer::Rest>("Rest", R"(yaml:",inline")")}};
  }
};

TEST(Marshal, Records) {
  Document d;
  d.Kind = "Blueprint";
  d.ApiVersion = "xl/v1";
  d.Spec = Map();
  // Metadata (an empty Map) and Data (a null Value) are omitted. Spec has no omitempty, so its
  // empty map is still written as {}.
  EXPECT_EQ(*Marshal(d), "kind: Blueprint\napiVersion: xl/v1\nspec: {}\n");

  Map meta;
  meta.Set("name", "nm");
  d.Metadata = meta;
  Map spec;
  spec.Set("z", Value::List{});
  spec.Set("a", Map());
  spec.Set("url", CustomTag{"!value", "u"});
  d.Spec = spec;
  d.Data = Map();  // an untyped value holding an empty map is written
  // Spec is a plain Map, so its keys come out sorted (a, url, z) whatever order they were set in.
  EXPECT_EQ(*Marshal(d),
            "kind: Blueprint\napiVersion: xl/v1\nmetadata:\n  name: nm\nspec:\n  a: {}\n  url: !value u\n  z: []\n"
            "data: {}\n");

  Outer o;
  o.Name = "x";
  o.Flow = {1, 2};
  o.Flowmap.Set("k", "v");
  o.Embedded.A = "e";
  o.Rest = {{"zz", 1}, {"c1", 2}};
  // Empty is a zero record, Ref is null and Off is false, so all three are left out. The inline
  // record adds a and b, then the inline map adds its keys sorted.
  EXPECT_EQ(*Marshal(o), "name: x\nflow: [1, 2]\nflowmap: {k: v}\na: e\nb: 0\nc1: 2\nzz: 1\n");
  o.Ref = std::make_unique<Inner>();  // a reference to an empty record is not empty
  // The referenced record's empty A is quoted, since an empty text appears in the list of texts
  // that read back as another type.
  EXPECT_EQ(*Marshal(o), "name: x\nref:\n  a: \"\"\n  b: 0\nflow: [1, 2]\nflowmap: {k: v}\na: e\nb: 0\nc1: 2\nzz: 1\n");
}

TEST(Marshal, NestingPastWhatTheDecoderAcceptsIsAnError) {
  // The deepest list the decoder accepts, as the spec of a record inside a list, is written.
  int accepted = yaml::kMaxDecodeDepth;
  Value decoded;
  while (!yaml::Unmarshal(std::string(accepted, '[') + std::string(accepted, ']'), &decoded).ok()) --accepted;
  // The search must end within a few levels of the limit.
  ASSERT_GT(accepted, yaml::kMaxDecodeDepth - 4);
  Document d;
  d.Kind = "K";
  d.Spec = std::move(decoded);
  // Wrapping the spec in a record inside a list adds levels above it, and the writer still has
  // room for them.
  auto text = Marshal(std::vector<Document>{d});
  ASSERT_TRUE(text.ok()) << text.error().message();

  Value deep = Value::List{};
  // The value is built one level at a time with moves, so building it does not recurse.
  for (int i = 1; i < 100000; ++i) {
    Value::List outer;
    outer.push_back(std::move(deep));  // moved, not copied as a braced list would
    deep = Value(std::move(outer));
  }
  auto r = Marshal(deep);
  ASSERT_FALSE(r.ok());
  // The writer's limit is 100 levels past the decoder's, which leaves room for enclosing records.
  EXPECT_EQ(r.error().message(), "yaml: exceeded max depth of " + std::to_string(yaml::kMaxDecodeDepth + 100));
  // Taken apart from the outside in: destroying it whole would recurse as deep as it nests.
  while (deep.IsList() && !deep.AsList().empty()) {
    // The child is moved to a local first, so deep is never assigned from inside the value that
    // the assignment replaces.
    Value inner = std::move(deep.AsList()[0]);
    deep = std::move(inner);
  }
}

TEST(Marshal, MapSliceKeepsOrderAtEveryLevel) {
  struct Conf {
    std::string CurrentRepo;
    std::vector<std::map<std::string, std::string>> Repositories;
    static yaml::RecordDesc YamlRecord() {
      return {"t.Conf",
              {Field<&Conf::CurrentRepo>("CurrentRepo", R"(yaml:"current-repository")"),
               Field<&Conf::Repositories>("Repositories", R"(yaml:"repositories")")}};
    }
  };
  (void)Conf::YamlRecord;
  MapSlice deploy = {{"url", "http://h:4516/"}, {"username", "admin"}, {"password", "p"}, {"apiVersion", "v1"}};
  MapSlice release = {{"url", "http://h:5516/"}, {"username", "admin"}, {"password", "p"}, {"apiVersion", "v1"}};
  Map repo;
  repo.Set("type", "http");
  repo.Set("name", "r");
  MapSlice top = {{"zp-deploy", deploy},
                  {"zp-release", release},
                  {"blueprint", MapSlice{{"current-repository", "r"}, {"repositories", Value::List{repo}}}}};
  // Each MapSlice, nested or not, keeps its insertion order. Only the Map repo inside the list is
  // sorted, which puts name before type.
  EXPECT_EQ(M(top),
            "zp-deploy:\n  url: http://h:4516/\n  username: admin\n  password: p\n  apiVersion: v1\n"
            "zp-release:\n  url: http://h:5516/\n  username: admin\n  password: p\n  apiVersion: v1\n"
            "blueprint:\n  current-repository: r\n  repositories:\n  - name: r\n    type: http\n");
  // A MapSlice with a repeated key writes both entries in place.
  EXPECT_EQ(M(MapSlice{{"b", 1}, {"a", 2}, {"b", 3}}), "b: 1\na: 2\nb: 3\n");
}

// Random trees of the kinds the reader produces, with the texts that are hardest to write.
class TreeGen {
 public:
  // A given seed always yields the same sequence of trees.
  explicit TreeGen(unsigned seed) : rng_(seed) {}

  Value Tree(int depth) {
    // Picks 7 to 9 (lists and maps) are possible only while depth is above zero, so nesting never
    // exceeds the depth given. Picks 8 and 9 both make maps.
    const int pick = static_cast<int>(rng_() % (depth > 0 ? 10 : 7));
    switch (pick) {
      case 0: return Value();
      case 1: return Value(rng_() % 2 == 0);
      // rng_() yields 32-bit values, so the result ranges from about -2^44 up to 2^32 - 1.
      case 2: return Value(static_cast<int64_t>(rng_()) - static_cast<int64_t>(rng_()) * 4096);
      // A multiple of 1/64 plus 1/128 is exact in binary, so it reads back equal. For example, 3
      // gives 0.046875 + 0.0078125 = 0.0546875.
      case 3: return Value(static_cast<double>(static_cast<int64_t>(rng_() % 100000)) / 64.0 + 1.0 / 128.0);
      case 4:
      case 5: return Value(Text());
      case 6: return Value(Tagged());
      case 7: {
        Value::List l;
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) l.push_back(Tree(depth - 1));
        return Value(std::move(l));
      }
      default: {
        Map m;
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) m.Set(Key(), Tree(depth - 1));
        return Value(std::move(m));
      }
    }
  }

 private:
  std::string Text() {
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", "12", "1.5", "1e3", "0x1F", "yes", "null", "~", "-", ":", "#", " ", "  ", "\t", "\n", "\r",
        "'", "\"", "\\", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\xC2\x85", "\xFF", std::string(1, '\0'),
        "- ", ": ", " #", "---", "...", "{", "[", "&", "*", "!", "|", ">", "%", "@", "`", "word"};
    // About one text in twelve is long: 60 pieces, each followed by a space two times in three.
    if (rng_() % 12 == 0) {
      std::string long_text;
      for (int i = 0; i < 60; ++i) long_text += pieces[rng_() % pieces.size()] + (rng_() % 3 ? " " : "");
      return long_text;
    }
    // About one in six of the rest is a whole text that reads as another type, has whitespace at
    // its edges, or is made of newlines.
    if (rng_() % 6 == 0) {
      static const std::vector<std::string> whole = {"1", "-5", "1.0", "true", "No", "2001-12-14", "1:20", "<<",
                                                     ".inf", "", " x ", "x\n", "\n", "\n\n", "1_000", "+1"};
      return whole[rng_() % whole.size()];
    }
    std::string s;
    const int n = 1 + static_cast<int>(rng_() % 6);
    // Otherwise 1 to 6 pieces are joined directly, putting quotes, indicators, control bytes and
    // bad bytes side by side.
    for (int i = 0; i < n; ++i) s += pieces[rng_() % pieces.size()];
    return s;
  }

  CustomTag Tagged() {
    static const std::vector<std::string> tags = {"!value", "!format", "!file", "!source", "!expr"};
    std::string v = Text();
    // Tagged texts must be UTF-8, since the writer rejects bad bytes in them (see TaggedScalars).
    if (!yaml::IsValidUTF8(v)) v = "fixed";
    return CustomTag{tags[rng_() % tags.size()], v};
  }

  Value Key() {
    switch (rng_() % 8) {
      case 0: return Value(static_cast<int64_t>(rng_() % 100));
      case 1: return Value(rng_() % 2 == 0);
      case 2: return Value(static_cast<double>(rng_() % 1000) + 0.25);
      // One time in four this key is null; otherwise it is a tagged text.
      case 3: return rng_() % 4 == 0 ? Value() : Value(Tagged());
      default: return Value(Text());
    }
  }

  std::mt19937 rng_;
};

TEST(Marshal, RoundTrip) {
  TreeGen gen(20261214);
  for (int i = 0; i < 1500; ++i) {
    Value tree = gen.Tree(4);
    auto text = Marshal(tree);
    ASSERT_TRUE(text.ok()) << text.error().message();
    Value back;
    auto st = yaml::Unmarshal(*text, &back);
    ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << *text;
    // Equality is exact, so every scalar must read back with both its type and its value.
    ASSERT_EQ(back, tree) << *text;
  }
}

TEST(Marshal, LongBinaryReadsBack) {
  std::string bytes;
  // The bytes 0x80 to 0xE3, repeating every 100, are not valid UTF-8, so the text is written as
  // !!binary.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(0x80 + i % 100);
  Map m;
  m.Set("data", bytes);
  auto text = Marshal(Value(m));
  ASSERT_TRUE(text.ok());
  // The data is long enough that the base64 is written as a literal block under the key rather
  // than on the key's line.
  EXPECT_EQ(text->rfind("data: !!binary |\n  ", 0), 0u) << *text;
  Value back;
  ASSERT_TRUE(yaml::Unmarshal(*text, &back).ok());
  EXPECT_EQ(back, Value(m));
}

}  // namespace

namespace {

struct Clash {
  std::string Name;
  std::map<std::string, int> Rest;
  static yaml::RecordDesc YamlRecord() {
    // Name has no tag, so its key is "name", the same key that Rest holds in the death test.
    return {"t.Clash", {Field<&Clash::Name>("Name"), Field<&Clash::Rest>("Rest", R"(yaml:",inline")")}};
  }
};

TEST(MarshalDeathTest, InlineMapKeyThatIsAlsoAFieldStopsTheProgram) {
  Clash c;
  c.Rest = {{"name", 1}};
  // The clash stops the process with this message instead of returning an error result.
  EXPECT_DEATH((void)Marshal(c), "Can't have key \"name\" in inlined map; conflicts with struct field");
}

}  // namespace
