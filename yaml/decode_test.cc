/*
 * Tests for decoding YAML into untyped Values, typed records, containers and hook types, through
 * UnmarshalInto and the streaming NewDecoder. Errs turns a status into a plain list of strings, so
 * each test compares one list: the per-node type error texts, or one "!"-prefixed entry for an
 * error that stops the decode. Records describe themselves through a static YamlRecord that lists
 * Field entries, with optional tag strings that rename, inline or skip a field. The cases cover
 * scalar resolution, strict mode, merge keys, anchors and aliasing limits, inline parts,
 * multi-document streams with positions, and the UnmarshalYAML and UnmarshalText hooks.
 */
#include "yaml/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <sstream>

#include "platform/format/format.h"
#include "yaml/yaml.h"

namespace yaml {
// gtest finds PrintTo overloads by argument-dependent lookup in the namespace of the printed type,
// so these must live in namespace yaml to make failing EXPECT_EQ on Values print their %#v form.
void PrintTo(const Value& v, std::ostream* os) { *os << format::Sprintf("%#v", v); }
void PrintTo(const MapItem& v, std::ostream* os) { *os << format::Sprintf("%#v: %#v", v.Key, v.Value); }
}  // namespace yaml

namespace {

using yaml::CustomTag;
using yaml::Field;
using yaml::Map;
using yaml::MapItem;
using yaml::MapSlice;
using yaml::Value;

// The texts of a TypeError, or the message of another error as the only entry prefixed "!".
std::vector<std::string> Errs(const zp::Status& st) {
  // A success maps to an empty list, so a test can write EXPECT_TRUE(errs.empty()).
  if (st.ok()) return {};
  // A TypeError holds one text per node that failed while the decode went on; any other error
  // ended the decode and falls through to the "!" form.
  if (const auto* te = yaml::AsTypeError(st.error())) return te->Errors;
  return {"!" + st.error().message()};
}

// The target's type description comes from TypeOf<T>, so the same helper serves records,
// containers and Value; strict is off unless asked.
template <class T>
std::vector<std::string> Decode(std::string_view text, T* out, bool strict = false) {
  return Errs(yaml::UnmarshalInto(text, out, yaml::TypeOf<T>(), strict));
}

// A failed decode fails the calling test, but the partly filled value is still returned so later
// checks can run.
Value Untyped(std::string_view text) {
  Value v;
  auto errs = Decode(text, &v);
  EXPECT_TRUE(errs.empty()) << (errs.empty() ? "" : errs[0]);
  return v;
}

TEST(Decode, UntypedTree) {
  Value v = Untyped("a: 1\nb: [x, 2.5, true, ~]\n");
  Map want;
  want.Set("a", 1);
  want.Set("b", Value::List{Value("x"), Value(2.5), Value(true), Value()});
  // The list shows the untyped scalar kinds side by side: string, float, bool, and null as an
  // empty Value.
  EXPECT_EQ(v, Value(want));
  // Insertion order is kept.
  EXPECT_EQ(v.AsMap().entries()[1].first, Value("b"));
}

TEST(Decode, ScalarsIntoUntyped) {
  struct Case {
    std::string text;
    Value want;
  } cases[] = {
      {"k: '123'", Value("123")},
      {"k: 123", Value(123)},
      {"k: 9223372036854775808", Value::Unsigned(9223372036854775808ULL)},
      {"k: 2001-12-14", Value("2001-12-14")},
      {"k: !value db.password", Value(CustomTag{"!value", "db.password"})},
      {"k: !!str 123", Value("123")},
      {"k: !!float 1", Value(1.0)},
      {"k: 09", Value(9.0)},
      {"k: \"~\"", Value("~")},
      {"k: |\n  two\n  lines\n", Value("two\nlines\n")},
      {"k:", Value()},
      {"k: !!binary aGVsbG8=", Value("hello")},
  };
  // Each case decodes a one-key mapping. 9223372036854775808 is one past the largest int64, so it
  // resolves as an unsigned value; a plain date stays text when the target is untyped; an
  // application tag such as !value keeps both tag and text in a CustomTag; an empty value after
  // "k:" is null.
  for (const auto& c : cases) EXPECT_EQ(Untyped(c.text)["k"], c.want) << c.text;
  // Application tags on collections have no effect.
  Map inner;
  inner.Set("a", 1);
  EXPECT_EQ(Untyped("k: !custom {a: 1}")["k"], Value(inner));
}

TEST(Decode, ResolverErrorsStopTheDecode) {
  Value v;
  // Resolver failures are not type errors: the decode stops and Errs gives the single "!" entry.
  EXPECT_EQ(Decode("a: !!int 1.5", &v), (std::vector<std::string>{"!yaml: cannot decode !!float `1.5` as a !!int"}));
  EXPECT_EQ(Decode("b: !!binary 'not base64!'", &v),
            (std::vector<std::string>{"!yaml: !!binary value contains invalid base64 data"}));
}

// YAML keys reach these fields under the field name in lower case (s, i8, u16), since no tag
// renames them.
struct Scalars {
  std::string S;
  int I = 0;
  std::int8_t I8 = 0;
  std::uint16_t U16 = 0;
  std::uint64_t U64 = 0;
  std::int64_t I64 = 0;
  double F = 0;
  float F32 = 0;
  bool B = false;
  CustomTag C;
  std::chrono::nanoseconds D{0};
  std::chrono::system_clock::time_point T;
  std::optional<std::string> P;
  std::string Bin;
  static yaml::RecordDesc YamlRecord() {
    return {"test.Scalars",
            {Field<&Scalars::S>("S"), Field<&Scalars::I>("I"), Field<&Scalars::I8>("I8"),
             Field<&Scalars::U16>("U16"), Field<&Scalars::U64>("U64"), Field<&Scalars::I64>("I64"),
             Field<&Scalars::F>("F"), Field<&Scalars::F32>("F32"), Field<&Scalars::B>("B"), Field<&Scalars::C>("C"),
             Field<&Scalars::D>("D"), Field<&Scalars::T>("T"), Field<&Scalars::P>("P"),
             Field<&Scalars::Bin>("Bin")}};
  }
};

// Every field gets a value of a different resolved kind, and the checks below show how each is
// converted to its C++ type.
TEST(Decode, ScalarsIntoTypedFields) {
  Scalars s;
  auto errs = Decode(
      "s: 0x1F\ni: 1.9\ni8: -128\nu16: 65535\nu64: 18446744073709551615\ni64: -9223372036854775808\n"
      "f: 3\nf32: 0.5\nb: yes\nc: !value db.password\nd: 1h2m3.5s\nt: 2001-12-14T21:59:43Z\np: '~'\n"
      "bin: !!binary aGVsbG8=\n",
      &s);
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_EQ(s.S, "0x1F");  // texts keep their written form
  // The float 1.9 stored into an int reads back as 1.
  EXPECT_EQ(s.I, 1);
  EXPECT_EQ(s.I8, -128);
  EXPECT_EQ(s.U16, 65535);
  EXPECT_EQ(s.U64, 18446744073709551615ULL);
  EXPECT_EQ(s.I64, INT64_MIN);
  EXPECT_EQ(s.F, 3.0);
  EXPECT_EQ(s.F32, 0.5f);
  EXPECT_TRUE(s.B);
  EXPECT_EQ(s.C, (CustomTag{"!value", "db.password"}));
  // 1h2m3.5s is 3600 + 120 + 3.5 = 3723.5 seconds, that is 3723500000000 nanoseconds.
  EXPECT_EQ(s.D, std::chrono::nanoseconds(3723500000000));
  // to_time_t drops sub-second parts, so the check compares whole seconds since the epoch for the
  // UTC time written.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(s.T), 1008367183);
  ASSERT_TRUE(s.P.has_value());
  // The quoted '~' is text, so the optional is filled rather than left empty.
  EXPECT_EQ(*s.P, "~");
  EXPECT_EQ(s.Bin, "hello");

  // Null empties a field and drops a reference.
  errs = Decode("s: ~\np: null\nc: ~\n", &s);
  EXPECT_TRUE(errs.empty());
  EXPECT_EQ(s.S, "");
  EXPECT_FALSE(s.P.has_value());
  // A null CustomTag compares equal to a default one, so null resets the field rather than leaving
  // the earlier tag.
  EXPECT_EQ(s.C, CustomTag{});
}

TEST(Decode, TypeMismatchTexts) {
  Scalars s;
  s.I = 42;
  auto errs = Decode(
      "i: abc\ni8: 128\nu16: -1\nb: 1\nc: plain\ns: [a]\nf: {a: 1}\ni: !value db.password\n"
      "i64: 9223372036854775808\nd: 5 parsecs\n",
      &s);
  // Each failing key adds one text with its line counted from one, in document order. 128
  // overflows int8, -1 cannot be a uint16 and the integer 1 is not a bool. Long values are shown
  // as their first seven characters followed by "..." ("db.pass...", "9223372...").
  EXPECT_EQ(errs, (std::vector<std::string>{
                      "line 1: cannot unmarshal !!str `abc` into int",
                      "line 2: cannot unmarshal !!int `128` into int8",
                      "line 3: cannot unmarshal !!int `-1` into uint16",
                      "line 4: cannot unmarshal !!int `1` into bool",
                      "line 5: cannot unmarshal !!str `plain` into yaml.CustomTag",
                      "line 6: cannot unmarshal !!seq into string",
                      "line 7: cannot unmarshal !!map into float64",
                      "line 8: cannot unmarshal !value `db.pass...` into int",
                      "line 9: cannot unmarshal !!int `9223372...` into int64",
                      "line 10: cannot unmarshal !!str `5 parsecs` into time.Duration",
                  }));
  EXPECT_EQ(s.I, 42);  // failed values leave the field alone

  auto st = yaml::UnmarshalInto("i: abc\nb: x\n", &s, yaml::TypeOf<Scalars>(), false);
  ASSERT_FALSE(st.ok());
  // As one status the texts are joined under "yaml: unmarshal errors:", each on its own line
  // indented by two spaces.
  EXPECT_EQ(st.error().message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int\n"
            "  line 2: cannot unmarshal !!str `x` into bool");
}

TEST(Decode, Lists) {
  std::vector<int> ints{9, 9, 9, 9};
  // The vector starts with four items, so the expected {1, 3} shows the decode replaces its
  // contents and drops the item that failed.
  EXPECT_EQ(Decode("[1, two, 3]", &ints), (std::vector<std::string>{"line 1: cannot unmarshal !!str `two` into int"}));
  EXPECT_EQ(ints, (std::vector<int>{1, 3}));

  std::array<int, 2> arr{};
  // A fixed-size array needs exactly as many items as the sequence holds; a mismatch stops the
  // decode instead of giving a type error.
  EXPECT_EQ(Decode("[1, two, 3]", &arr), (std::vector<std::string>{"!yaml: invalid array: want 2 elements but got 3"}));
  std::array<int, 3> arr3{7, 7, 7};
  EXPECT_EQ(Decode("[1, two, 3]", &arr3).size(), 1u);
  // With three slots, the failing "two" is skipped, 3 moves into the second slot and the unused
  // third slot keeps its 7.
  EXPECT_EQ(arr3, (std::array<int, 3>{1, 3, 7}));  // later items move forward

  std::vector<std::vector<std::string>> nested;
  EXPECT_TRUE(Decode("- [a, b]\n- []\n", &nested).empty());
  EXPECT_EQ(nested, (std::vector<std::vector<std::string>>{{"a", "b"}, {}}));
}

struct WithOptional {
  std::optional<std::vector<std::string>> Items;
  std::optional<Scalars> Rec;
  static yaml::RecordDesc YamlRecord() {
    return {"test.WithOptional", {Field<&WithOptional::Items>("Items"), Field<&WithOptional::Rec>("Rec")}};
  }
};

// Null leaves an optional empty, while an empty sequence makes a present but empty list.
TEST(Decode, OptionalTellsAbsentFromEmpty) {
  WithOptional a, b, c;
  EXPECT_TRUE(Decode("rec: ~\n", &a).empty());
  EXPECT_FALSE(a.Items.has_value());
  EXPECT_FALSE(a.Rec.has_value());
  EXPECT_TRUE(Decode("items: []\n", &b).empty());
  ASSERT_TRUE(b.Items.has_value());
  EXPECT_TRUE(b.Items->empty());
  // "Null" is not one of the spellings that skip references: the record is made, then emptied.
  EXPECT_TRUE(Decode("rec: Null\n", &c).empty());
  EXPECT_TRUE(c.Rec.has_value());
}

struct Named {
  std::string Name;
  int Count = 0;
  static yaml::RecordDesc YamlRecord() {
    return {"test.Named", {Field<&Named::Name>("Name"), Field<&Named::Count>("Count")}};
  }
};

TEST(Decode, StrictMode) {
  Named n;
  // A repeated field is reported on the line of its second write, and the first value is kept
  // (Name stays "a").
  EXPECT_EQ(Decode("name: a\nname: b\n", &n, true),
            (std::vector<std::string>{"line 2: field name already set in type test.Named"}));
  EXPECT_EQ(n.Name, "a");
  EXPECT_EQ(Decode("nmae: a\n", &n, true), (std::vector<std::string>{"line 1: field nmae not found in type test.Named"}));
  // Without strict mode both pass; the later key wins.
  EXPECT_TRUE(Decode("name: a\nname: b\nnmae: c\n", &n).empty());
  EXPECT_EQ(n.Name, "b");

  Map m;
  // In strict mode a repeated key in an untyped Map is an error too, and again the first write
  // stays.
  EXPECT_EQ(Decode("a: 1\na: 2\n", &m, true), (std::vector<std::string>{R"(line 2: key "a" already set in map)"}));
  EXPECT_EQ(m["a"], Value(1));
  std::map<std::string, int> sm;
  EXPECT_TRUE(Decode("a: 1\na: 2\n", &sm).empty());
  // A std::map decoded without strict mode takes the later value, 2.
  EXPECT_EQ(sm["a"], 2);
  // Ordered mappings keep repeats, even in strict mode.
  MapSlice ms;
  EXPECT_TRUE(Decode("a: 1\na: 2\n", &ms, true).empty());
  EXPECT_EQ(ms, (MapSlice{{Value("a"), Value(1)}, {Value("a"), Value(2)}}));
}

TEST(Decode, MergeKeys) {
  // ("y" would read as the boolean true, so the second key is "z".)
  const char* base = "base: &b {x: 1, z: 2}\n";
  Value v = Untyped(std::string(base) + "m:\n  <<: *b\n  z: 3\n");
  Map want;
  want.Set("x", 1);
  want.Set("z", 3);
  EXPECT_EQ(v["m"], Value(want));
  // A key written before the merge is overwritten by the merged value.
  v = Untyped(std::string(base) + "m:\n  z: 3\n  <<: *b\n");
  EXPECT_EQ(v["m"]["z"], Value(2));
  // In a list, the first item wins.
  v = Untyped(std::string(base) + "m:\n  <<: [*b, {x: 9}]\n");
  EXPECT_EQ(v["m"]["x"], Value(1));
  // Strict maps keep the first write, so the last item of the list wins there.
  Map sm;
  // One strict error comes from the second list item writing x again, yet its value is the one
  // left in place.
  EXPECT_EQ(Decode(std::string(base) + "m:\n  <<: [*b, {x: 9}]\n", &sm, true).size(), 1u);
  EXPECT_EQ(sm["m"]["x"], Value(9));

  Value bad;
  // A scalar after << is refused, and so is an alias to a sequence whose items are not maps; both
  // stop the whole decode.
  EXPECT_EQ(Decode("<<: 5\n", &bad),
            (std::vector<std::string>{"!yaml: map merge requires map or sequence of maps as the value"}));
  EXPECT_EQ(Decode("a: &a [1]\nb:\n  <<: *a\n", &bad),
            (std::vector<std::string>{"!yaml: map merge requires map or sequence of maps as the value"}));
  // Quoting the key makes << an ordinary key, so no merge takes place.
  EXPECT_EQ(Untyped("'<<': 5\n")["<<"], Value(5));

  // Into records: merged fields count apart from explicit ones in strict mode.
  Named n;
  EXPECT_TRUE(Decode("base: &b {name: x, count: 2}\n", &bad).empty());
  // Name comes first from the merge, then from the explicit key; strict mode reports no repeat,
  // and the explicit y wins. Count comes only from the merge.
  EXPECT_TRUE(Decode("<<: {name: x, count: 2}\nname: y\n", &n, true).empty());
  EXPECT_EQ(n.Name, "y");
  EXPECT_EQ(n.Count, 2);

  // Ordered mappings take merged entries at the place of the merge key.
  MapSlice ms;
  EXPECT_TRUE(Decode("a: 0\n<<: [{x: 1}, {x: 2, w: 3}]\nz: 4\n", &ms).empty());
  // The second list item's x is dropped because the first item's x wins, while its w is still
  // added; the merged keys appear between a and z, where << stood.
  EXPECT_EQ(ms, (MapSlice{{Value("a"), Value(0)}, {Value("x"), Value(1)}, {Value("w"), Value(3)}, {Value("z"), Value(4)}}));
}

TEST(Decode, StructuralFaults) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"a: &x [*x]", "yaml: anchor 'x' value contains itself"},
      {"a: *y", "yaml: unknown anchor 'y' referenced"},
      {"? [a]\n: 1", R"(yaml: invalid map key: []interface {}{"a"})"},
      {"? {a: 1}\n: 1", R"(yaml: invalid map key: yaml.Map{"a":1})"},
  };
  for (const auto& c : cases) {
    Value v;
    // Every case stops the decode: an anchor used inside its own value, an alias to an unknown
    // anchor, and a sequence or mapping used as a key of an untyped mapping. The key is printed in
    // its %#v form, as GoSyntax gives it.
    EXPECT_EQ(Decode(c.text, &v), (std::vector<std::string>{"!" + c.want})) << c.text;
  }
}

TEST(Decode, AliasesAreCopies) {
  Value v = Untyped("a: &x {k: [1]}\nb: *x\n");
  // The alias decodes to a value equal to the anchored mapping, nested list included.
  EXPECT_EQ(v["a"], v["b"]);
}

// Each of the nine levels a to i lists the level before it nine times, so i stands for 9^9 =
// 387420489 copies of "lol" while the text stays small.
TEST(Decode, BillionLaughsFailsFast) {
  std::string doc = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    doc += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) doc += std::string(i ? "," : "") + "*" + static_cast<char>(c - 1);
    doc += "]\n";
  }
  auto start = std::chrono::steady_clock::now();
  Value v;
  // The aliasing limit must stop the decode, and the time bound makes sure it stops before the
  // expansion is built.
  EXPECT_EQ(Decode(doc, &v), (std::vector<std::string>{"!yaml: document contains excessive aliasing"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // A modest use of aliases passes.
  EXPECT_TRUE(Decode("a: &a [1, 2]\nb: [*a, *a, *a]\n", &v).empty());
}

// ---- Records with inline parts and maps ----

struct Meta {
  std::string Name;
  std::map<std::string, std::string> Labels;
  // The key for Labels is "labels"; its map is filled from a nested mapping of text to text.
  static yaml::RecordDesc YamlRecord() {
    return {"test.Meta", {Field<&Meta::Name>("Name"), Field<&Meta::Labels>("Labels")}};
  }
};
struct Common {
  std::string Kind;
  std::string APIVersion;
  static yaml::RecordDesc YamlRecord() {
    // The tag renames APIVersion to apiVersion; Kind keeps the lower-cased default name, kind.
    return {"test.Common", {Field<&Common::Kind>("Kind"), Field<&Common::APIVersion>("APIVersion", R"(yaml:"apiVersion")")}};
  }
};
struct Doc {
  Common Head;
  Meta Metadata;
  Value Spec;
  std::map<std::string, Value> Rest;
  std::string Hidden = "keep";
  static yaml::RecordDesc YamlRecord() {
    // The inline Head lifts kind and apiVersion to the top level of Doc. The inline Rest map takes
    // every key with no field. Hidden's "-" tag keeps it out of decoding.
    return {"test.Doc",
            {Field<&Doc::Head>("Head", R"(yaml:",inline")"), Field<&Doc::Metadata>("Metadata"),
             Field<&Doc::Spec>("Spec"), Field<&Doc::Rest>("Rest", R"(yaml:",inline")"),
             Field<&Doc::Hidden>("Hidden", R"(yaml:"-")")}};
  }
};

TEST(Decode, RecordsWithInlineParts) {
  Doc d;
  // The stale entry set before decoding shows whether the inline map is cleared.
  d.Rest["stale"] = Value(1);
  auto errs = Decode(
      "kind: Applications\napiVersion: zp-deploy/v1\nmetadata:\n  name: demo\n  labels: {a: b}\n"
      "spec:\n- name: app\n  port: !value port\nhidden: no\nextra: [1]\n",
      &d, true);
  // Strict mode raises no error for hidden or extra, because the inline map takes them.
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_EQ(d.Head.Kind, "Applications");
  EXPECT_EQ(d.Head.APIVersion, "zp-deploy/v1");
  EXPECT_EQ(d.Metadata.Name, "demo");
  EXPECT_EQ(d.Metadata.Labels, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(d.Spec.AsList()[0]["port"], Value(CustomTag{"!value", "port"}));
  EXPECT_EQ(d.Hidden, "keep");
  // Keys without a field land in the inline map, which starts afresh.
  EXPECT_EQ(d.Rest.size(), 2u);
  // "hidden: no" never reaches the skipped field; it lands in Rest as the boolean false.
  EXPECT_EQ(d.Rest["hidden"], Value(false));
  EXPECT_EQ(d.Rest["extra"], Value(Value::List{Value(1)}));
  // Strict mode checks inline fields too.
  EXPECT_EQ(Decode("kind: a\nkind: b\n", &d, true),
            (std::vector<std::string>{"line 2: field kind already set in type test.Doc"}));
}

// ---- The records the program reads ----

struct AsCodeDoc {
  std::string Kind;
  std::string APIVersion;
  Map Metadata;
  Value Spec;
  std::optional<Value> Data;
  static yaml::RecordDesc YamlRecord() {
    // The tags give the lower-case keys this program's documents use; Data is optional, so a
    // missing data key is told apart from an empty one.
    return {"zp.Document",
            {Field<&AsCodeDoc::Kind>("Kind", R"(yaml:"kind")"),
             Field<&AsCodeDoc::APIVersion>("APIVersion", R"(yaml:"apiVersion")"),
             Field<&AsCodeDoc::Metadata>("Metadata", R"(yaml:"metadata,omitempty")"),
             Field<&AsCodeDoc::Spec>("Spec", R"(yaml:"spec,omitempty")"),
             Field<&AsCodeDoc::Data>("Data", R"(yaml:"data,omitempty")")}};
  }
};

TEST(Decode, AsCodeDocuments) {
  const char* text =
      "# applied with zp\n"
      "apiVersion: zp-deploy/v1\n"
      "kind: Applications\n"
      "metadata:\n"
      "  imports:\n"
      "    - other.yaml\n"
      "spec:\n"
      "  - name: Applications/demo\n"
      "    type: udm.Application\n"
      "    password: !value db.password\n"
      "---\n"
      "apiVersion: zp/v1\n"
      "kind: Import\n"
      "data: {path: x}\n"
      "---\n"
      "apiVersion: zp-release/v1\n"
      "kind: Templates\n"
      "spec: [1]\n"
      "nmae: x\n";
  // One decoder reads the three documents separated by --- in turn; strict mode applies to each.
  auto dec = yaml::NewDecoder(std::string(text));
  dec.SetStrict(true);
  std::vector<AsCodeDoc> docs;
  std::vector<std::pair<int, int>> pos;
  for (;;) {
    AsCodeDoc d;
    // Apart from the error, each call also returns the line and column where that document starts.
    auto [line, col, err] = dec.DecodeWithPosition(&d);
    // The end of the stream comes back as an EOF error, which ends the loop.
    if (!err.ok() && yaml::IsEOF(err.error())) break;
    // The unknown key in the third document is a strict-mode type error, and the document is still
    // stored and counted below. Its line, 19, counts from one.
    if (!err.ok()) {
      EXPECT_EQ(err.error().message(), "yaml: unmarshal errors:\n  line 19: field nmae not found in type zp.Document");
    }
    pos.emplace_back(line, col);
    docs.push_back(std::move(d));
  }
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(pos, (std::vector<std::pair<int, int>>{{1, 0}, {10, 0}, {14, 0}}));
  EXPECT_EQ(docs[0].Kind, "Applications");
  EXPECT_EQ(docs[0].APIVersion, "zp-deploy/v1");
  EXPECT_EQ(docs[0].Metadata["imports"], Value(Value::List{Value("other.yaml")}));
  EXPECT_EQ(docs[0].Spec.AsList()[0]["password"], Value(CustomTag{"!value", "db.password"}));
  EXPECT_FALSE(docs[0].Data.has_value());
  ASSERT_TRUE(docs[1].Data.has_value());
  EXPECT_EQ((*docs[1].Data)["path"], Value("x"));
  EXPECT_EQ(docs[2].Kind, "Templates");
}

struct KubeCluster {
  std::string Server;
  std::string CertificateAuthorityData;
  bool InsecureSkipTLSVerify = false;
  static yaml::RecordDesc YamlRecord() {
    // Hyphenated kubeconfig keys reach these fields only through the tags.
    return {"k8s.Cluster",
            {Field<&KubeCluster::Server>("Server", R"(yaml:"server")"),
             Field<&KubeCluster::CertificateAuthorityData>("CertificateAuthorityData",
                                                           R"(yaml:"certificate-authority-data")"),
             Field<&KubeCluster::InsecureSkipTLSVerify>("InsecureSkipTLSVerify", R"(yaml:"insecure-skip-tls-verify")")}};
  }
};
struct NamedCluster {
  std::string Name;
  KubeCluster Cluster;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.NamedCluster",
            {Field<&NamedCluster::Name>("Name", R"(yaml:"name")"), Field<&NamedCluster::Cluster>("Cluster", R"(yaml:"cluster")")}};
  }
};
struct KubeContext {
  std::string Cluster, User, Namespace;
  static yaml::RecordDesc YamlRecord() {
    // With no tags, the keys here are the lower-cased names cluster, user and namespace.
    return {"k8s.Context",
            {Field<&KubeContext::Cluster>("Cluster"), Field<&KubeContext::User>("User"),
             Field<&KubeContext::Namespace>("Namespace")}};
  }
};
struct NamedContext {
  std::string Name;
  KubeContext Context;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.NamedContext", {Field<&NamedContext::Name>("Name"), Field<&NamedContext::Context>("Context")}};
  }
};
struct NamedUser {
  std::string Name;
  // A map of Values keeps whatever keys a user entry carries, with no record for them.
  std::map<std::string, Value> User;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.NamedUser", {Field<&NamedUser::Name>("Name"), Field<&NamedUser::User>("User")}};
  }
};
struct KubeConfig {
  std::string CurrentContext;
  std::vector<NamedCluster> Clusters;
  std::vector<NamedContext> Contexts;
  std::vector<NamedUser> Users;
  static yaml::RecordDesc YamlRecord() {
    return {"k8s.K8sConfig",
            {Field<&KubeConfig::CurrentContext>("CurrentContext", R"(yaml:"current-context")"),
             Field<&KubeConfig::Clusters>("Clusters", R"(yaml:"clusters")"),
             Field<&KubeConfig::Contexts>("Contexts", R"(yaml:"contexts")"),
             Field<&KubeConfig::Users>("Users", R"(yaml:"users")")}};
  }
};

TEST(Decode, Kubeconfig) {
  KubeConfig kc;
  // apiVersion, kind and preferences match no field of KubeConfig; without strict mode they are
  // skipped silently.
  auto errs = Decode(
      "apiVersion: v1\n"
      "kind: Config\n"
      "clusters:\n"
      "- cluster:\n"
      "    certificate-authority-data: TFMwdA==\n"
      "    server: https://127.0.0.1:6443\n"
      "  name: kind-kind\n"
      "- cluster:\n"
      "    insecure-skip-tls-verify: true\n"
      "    server: https://127.0.0.1:7443\n"
      "  name: other\n"
      "contexts:\n"
      "- context:\n"
      "    cluster: kind-kind\n"
      "    user: kind-kind\n"
      "    namespace: ns1\n"
      "  name: kind-kind\n"
      "current-context: kind-kind\n"
      "preferences: {}\n"
      "users:\n"
      "- name: kind-kind\n"
      "  user:\n"
      "    client-certificate-data: Y2VydA==\n"
      "    token: abc\n",
      &kc);
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_EQ(kc.CurrentContext, "kind-kind");
  ASSERT_EQ(kc.Clusters.size(), 2u);
  EXPECT_EQ(kc.Clusters[0].Cluster.Server, "https://127.0.0.1:6443");
  EXPECT_EQ(kc.Clusters[0].Cluster.CertificateAuthorityData, "TFMwdA==");
  EXPECT_TRUE(kc.Clusters[1].Cluster.InsecureSkipTLSVerify);
  ASSERT_EQ(kc.Contexts.size(), 1u);
  EXPECT_EQ(kc.Contexts[0].Context.Namespace, "ns1");
  ASSERT_EQ(kc.Users.size(), 1u);
  EXPECT_EQ(kc.Users[0].User["token"], Value("abc"));
}

TEST(Decode, MapOfTextToText) {
  std::map<std::string, std::string> answers{{"Keep", "old"}};
  // Every scalar value is stored as its text, whatever it resolves to: 8080 and yes stay as
  // written, the !expr tag keeps only its value, and an empty value gives "". The entry set before
  // decoding is kept beside the new ones.
  auto errs = Decode("AppName: demo\nPort: 8080\nEnabled: yes\nTag: !expr 'a + b'\nEmpty:\n", &answers);
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_EQ(answers, (std::map<std::string, std::string>{
                         {"Keep", "old"}, {"AppName", "demo"}, {"Port", "8080"}, {"Enabled", "yes"}, {"Tag", "a + b"},
                         {"Empty", ""}}));
  // A list value is a type error, the others still arrive.
  std::map<std::string, std::string> m;
  // Only the list value fails; b is still stored.
  EXPECT_EQ(Decode("a: [1]\nb: c\n", &m), (std::vector<std::string>{"line 1: cannot unmarshal !!seq into string"}));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"b", "c"}}));
  // "~" into a map handed over directly removes its entries.
  EXPECT_TRUE(Decode("~", &m).empty());
  EXPECT_TRUE(m.empty());
}

TEST(Decode, NestedUntypedMapsInOrderedMappings) {
  MapSlice ms;
  // Into a MapSlice, nested mappings become MapSlices too, including those inside lists, and keep
  // their written order (z before x).
  EXPECT_TRUE(Decode("b: {z: 1, x: 2}\na: [{k: v}]\n", &ms).empty());
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].Key, Value("b"));
  EXPECT_EQ(ms[0].Value, Value(MapSlice{{Value("z"), Value(1)}, {Value("x"), Value(2)}}));
  EXPECT_TRUE(ms[1].Value.AsList()[0].IsMapSlice());
  // An ordered mapping inside a record field, and untyped maps elsewhere stay maps.
  Value v = Untyped("a: {b: 1}");
  // Decoded into a plain Value, a nested mapping is a Map.
  EXPECT_TRUE(v["a"].IsMap());
  std::vector<int> notOrdered;
  // The message spells the target type as []int.
  EXPECT_EQ(Decode("a: 1", &notOrdered), (std::vector<std::string>{"line 1: cannot unmarshal !!map into []int"}));
}

// ---- Decoding hooks ----

struct Upper {
  std::string Text;
  // An error from the inner decode is returned as it is. The test below shows that, when it is a
  // type error, the item is dropped and decoding goes on.
  zp::Status UnmarshalYAML(yaml::Unmarshaler& u) {
    std::string s;
    if (auto st = u.Decode(&s); !st.ok()) return st;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An error of the hook's own making ends the whole decode with its message, as the "!bad
    // value" check shows.
    if (s == "BAD") return zp::Error("bad value");
    Text = s;
    return zp::Status::Ok();
  }
  // The record lists no fields; its value arrives only through the hook.
  static yaml::RecordDesc YamlRecord() { return {"test.Upper", {}}; }
};
struct Hex {
  int N = 0;
  zp::Status UnmarshalText(std::string_view t) {
    // UnmarshalText gets the scalar's text; anything without a leading # is refused with an error
    // that stops the decode.
    if (t.substr(0, 1) != "#") return zp::Error("not a colour: " + std::string(t));
    // The digits after # are read in base 16, so "#ff" gives 255.
    N = std::stoi(std::string(t.substr(1)), nullptr, 16);
    return zp::Status::Ok();
  }
  static yaml::RecordDesc YamlRecord() { return {"test.Hex", {}}; }
};
struct Hooked {
  Upper U;
  std::vector<Upper> L;
  Hex H;
  static yaml::RecordDesc YamlRecord() {
    return {"test.Hooked", {Field<&Hooked::U>("U"), Field<&Hooked::L>("L"), Field<&Hooked::H>("H")}};
  }
};

TEST(Decode, Hooks) {
  Hooked h;
  // The nested [y] cannot be decoded into the hook's string; that gives the only type error.
  EXPECT_TRUE(Decode("u: abc\nh: '#ff'\nl: [x, [y], z]\n", &h).size() == 1);
  EXPECT_EQ(h.U.Text, "ABC");
  EXPECT_EQ(h.H.N, 255);
  // With [y] dropped, z moves to the second slot, upper-cased by the hook.
  ASSERT_EQ(h.L.size(), 2u);  // the hook's type error drops the item
  EXPECT_EQ(h.L[1].Text, "Z");
  EXPECT_EQ(Decode("u: bad\n", &h), (std::vector<std::string>{"!bad value"}));
  // The error text is the hook's own, with no "yaml:" prefix.
  EXPECT_EQ(Decode("h: red\n", &h), (std::vector<std::string>{"!not a colour: red"}));
}

}  // namespace
