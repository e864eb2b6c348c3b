/*
 * Tests reading YAML through Decoder and Unmarshal. They check the 0-based position where each
 * document begins, an end-of-stream error that repeats, line numbers in syntax and type errors,
 * strict mode, and decoding past a failed document. Untyped values over bytes take the direct
 * decode and over a stream the two-pass decode, so many edge-case documents are decoded both ways
 * and compared by value, position and message. Further cases cover entry order in large maps, the
 * first-document rules of Unmarshal, the depth bound, and separate decodes on several threads.
 */
#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/format/format.h"

namespace {

using yaml::Value;

// One decode step, as the walk tests compare it.
struct Step {
  int line, column;
  std::string err;  // empty: success
};

// Decodes documents until the end-of-stream error has been seen twice (or a step limit).
std::vector<Step> Walk(yaml::Decoder& dec, int limit = 6) {
  std::vector<Step> out;
  int eofs = 0;
  // Two end-of-stream steps are recorded so the tests can see that EOF repeats; the limit ends
  // walks whose last step is another error.
  for (int i = 0; i < limit && eofs < 2; ++i) {
    Value v;
    auto [line, col, err] = dec.DecodeWithPosition(&v);
    out.push_back({line, col, err.ok() ? "" : err.error().message()});
    if (!err.ok() && yaml::IsEOF(err.error())) ++eofs;
  }
  return out;
}

// These let gtest compare Step values and print them in failure messages.
bool operator==(const Step& a, const Step& b) { return a.line == b.line && a.column == b.column && a.err == b.err; }
void PrintTo(const Step& s, std::ostream* os) { *os << "(" << s.line << "," << s.column << ",\"" << s.err << "\")"; }

TEST(Decoder, PositionsAndEndOfStream) {
  struct Case {
    std::string text;
    std::vector<Step> want;
  } cases[] = {
      {"a: 1\n---\nb: 2\n", {{0, 0, ""}, {1, 0, ""}, {0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"# comment\n\nkey: v\n", {{2, 0, ""}, {0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"  key: v\n", {{0, 2, ""}, {0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"", {{0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"# only\n# comments\n", {{0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"%YAML 1.1\n---\na: 1\n", {{0, 0, ""}, {0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"x\n--- y\n...\n--- z\n", {{0, 0, ""}, {1, 0, ""}, {3, 0, ""}, {0, 0, "EOF"}, {0, 0, "EOF"}}},
      {"%YAML 1.2\n--- x", {{0, 0, "yaml: found incompatible YAML document"}}},
      {"a: 1\n...\nb: 2", {{0, 0, ""}, {0, 0, "yaml: line 2: did not find expected <document start>"}}},
  };
  for (const auto& c : cases) {
    auto dec = yaml::NewDecoder(c.text);
    // The walk is limited to the expected count, so cases ending in a syntax error stop there
    // instead of being read further.
    auto got = Walk(dec, static_cast<int>(c.want.size()));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Decoder, ScannerErrorsNameTheOneBasedLine) {
  Value v;
  // A tab where indentation is expected is found by the scanner on the 0-based line 1.
  auto st = yaml::Unmarshal("a:\n\tb: 1\n", &v);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "yaml: line 2: found character that cannot start any token");
  // A parser error names the 0-based line of its problem.
  st = yaml::Unmarshal("a: 1\nb: 2\n- c\n", &v);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "yaml: line 2: did not find expected key");
}

TEST(Decoder, TypeErrorKeepsTheStreamReadable) {
  auto dec = yaml::NewDecoder(std::string("a: x\n---\na: 2\n"));
  std::map<std::string, int> m;
  auto r1 = dec.DecodeWithPosition(&m);
  ASSERT_FALSE(r1.Err.ok());
  const auto* te = yaml::AsTypeError(r1.Err.error());
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->Errors, (std::vector<std::string>{"line 1: cannot unmarshal !!str `x` into int"}));
  EXPECT_EQ(r1.Err.error().message(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int");
  auto r2 = dec.DecodeWithPosition(&m);
  EXPECT_TRUE(r2.Err.ok());
  EXPECT_EQ(r2.Line, 1);
  EXPECT_EQ(m["a"], 2);
  EXPECT_TRUE(yaml::IsEOF(dec.Decode(&m).error()));
  // The end-of-stream error carries no TypeError payload.
  EXPECT_EQ(yaml::AsTypeError(yaml::ErrEOF()), nullptr);
}

struct Rec {
  std::string Name;
  static yaml::RecordDesc YamlRecord() { return {"test.Rec", {yaml::Field<&Rec::Name>("Name")}}; }
};

TEST(Decoder, StrictTypeErrorComesWithThePosition) {
  auto dec = yaml::NewDecoder(std::string("# head\n---\nname: a\nnmae: b\n"));
  dec.SetStrict(true);
  Rec r;
  auto [line, col, err] = dec.DecodeWithPosition(&r);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(col, 0);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "yaml: unmarshal errors:\n  line 4: field nmae not found in type test.Rec");
  // The matching key is still stored despite the strict error.
  EXPECT_EQ(r.Name, "a");
}

TEST(Decoder, ReadsFromAStream) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "---\nitem: " + std::to_string(i) + "\nlong: " + std::string(100, 'x') + "\n";
  std::istringstream in(text);
  auto dec = yaml::NewDecoder(in);
  int n = 0;
  for (;;) {
    Value v;
    auto [line, col, err] = dec.DecodeWithPosition(&v);
    if (!err.ok()) {
      EXPECT_TRUE(yaml::IsEOF(err.error())) << err.error().message();
      break;
    }
    EXPECT_EQ(line, n * 3);
    EXPECT_EQ(v["item"], Value(n));
    ++n;
  }
  EXPECT_EQ(n, 200);
}

// Untyped values over bytes are decoded straight from the events; over a stream, in two passes
// through the node tree. Both must give the same values, positions and errors, document by
// document, also past a failed one.
TEST(Decoder, DirectDecodeMatchesTwoPasses) {
  // There are 400 anchors, each wrapping the previous one three levels deeper, so the aliased
  // depth grows with every key.
  std::string nested = "a0: &a0 [[[1]]]\n";
  for (int i = 1; i < 400; ++i)
    nested += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [[[*a" + std::to_string(i - 1) + "]]]\n";
  // Key a lists nine x, then each letter through h lists nine aliases of the one before, so h
  // stands for 9^8 = 43046721 scalars.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'h'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += std::string(1, c) + ": &" + std::string(1, c) + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
              prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  std::string anchoredChain;
  // This builds 300 sequences, each nested one inside the next and each anchored, with the
  // innermost ending in end.
  for (int i = 0; i < 300; ++i) anchoredChain += std::string(static_cast<std::size_t>(i), ' ') + "- &n" + std::to_string(i) + "\n";
  anchoredChain += std::string(300, ' ') + "- end\n";
  // Cases cover scalars and tags, anchors and aliases, merge keys in valid and invalid forms,
  // recursive and undefined aliases, complex and duplicate keys, and directives. They also cover
  // empty and comment-only input, syntax errors before a later document, and bracket runs of 1200
  // and 10001 levels.
  const std::string cases[] = {
      "a: 1\nb: [x, 'y', \"z\"]\nc: {d: ~, e: 1.5, f: true}\n---\n- 0x1F\n- 2001-12-14\n- |\n  text\n",
      "base: &b {x: 1, y: 2}\nuse: *b\nlist: &l [1, 2]\nagain: *l\nscalar: &s hello\ncopy: *s\n",
      "a: &a {x: 1, y: 2}\nb:\n  <<: *a\n  y: 3\n  z: 4\n",
      "b:\n  y: 0\n  <<: {y: 9, w: 1}\n  v: 2\n",
      "a: &a {x: 1}\nb: &b {x: 2, k: 3}\nc:\n  <<: [*a, *b, {k: 4, m: 5}]\n",
      "a: &a [1]\nb:\n  <<: *a\n---\nok: 1\n",
      "b:\n  <<: 1\n---\nb: {<<: [1]}\n---\na: &s [1]\nb: {<<: [*s]}\n---\nm: &m {a: 1}\nseq: &q [*m]\nc: {<<: *q}\n",
      "'<<': {a: 1}\n---\n!!merge '<<': {a: 1}\n---\n&m <<: {a: 1}\nz: *m\n",
      "&a [*a]\n---\nx: 1\n---\na: &a {b: *a}\n---\nc: &c [1, [2, *c]]\n",
      "a: *nope\n---\nb: 1\n",
      "? [1, 2]\n: x\n---\nok: 1\n---\n? {a: 1}\n: y\n---\nk: &k [1]\n*k : z\n",
      "a: !!int abc\nb: [\n",
      "a: !!int abc\n---\nb: 1\n",
      "a: !!binary aGVsbG8=\nb: !!binary '@@@'\n---\nc: 1\n",
      "t: 2001-12-14T21:59:43.10-05:00\nu: !!timestamp 2001-12-14\nv: !!str 12\nw: !!float 1\n",
      "f: !file x\ng: !value db.password\nh: !<tag:example.com,2000:x> y\n",
      "a: &x 1\nb: &x 2\nc: *x\n---\n&a [&a 1, *a]\n---\n- &o [1, &o 2]\n- *o\n",
      "---\n---\na: ~\n---\n",
      "",
      "# only a comment\n",
      "a: 1\na: 2\nb: {c: 1, c: 2}\n",
      "%YAML 1.1\n---\na: 1\n...\n%TAG !e! tag:example.com,2000:\n---\nb: !e!x 1\n",
      "a: [1, 2\n---\nb: 1\n",
      "- a\nb: c\n",
      std::string(1200, '[') + std::string(1200, ']') + "\n---\nok: 1\n",
      std::string(10001, '[') + std::string(10001, ']') + "\n",
      nested,
      laughs + "---\nafter: 1\n",
      anchoredChain + "---\nafter: 1\n",
      "k: &k {a: [1, 2], b: {c: d}}\nl: [*k, *k, *k]\nm: {<<: [*k, {e: f}]}\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 120));
    auto direct = yaml::NewDecoder(text);
    std::istringstream in(text);
    auto twoPass = yaml::NewDecoder(in);
    int eofs = 0;
    for (int i = 0; i < 8 && eofs < 2; ++i) {
      Value a, b;
      auto ra = direct.DecodeWithPosition(&a);
      auto rb = twoPass.DecodeWithPosition(&b);
      // Both decoders must agree on success at every step before their messages, positions and %#v
      // renderings are compared.
      ASSERT_EQ(ra.Err.ok(), rb.Err.ok()) << i << ": " << (ra.Err.ok() ? rb.Err : ra.Err).error().message();
      if (!ra.Err.ok()) {
        EXPECT_EQ(ra.Err.error().message(), rb.Err.error().message()) << i;
        if (yaml::IsEOF(ra.Err.error())) ++eofs;
      }
      EXPECT_EQ(ra.Line, rb.Line) << i;
      EXPECT_EQ(ra.Column, rb.Column) << i;
      EXPECT_EQ(format::Sprintf("%#v", a), format::Sprintf("%#v", b)) << i;
    }
    // The first document through Unmarshal, into a target that already holds something.
    Value u = Value("before"), first = Value("before");
    // Both targets start as the string before, so a document that sets nothing shows up as before
    // on both sides.
    auto su = yaml::Unmarshal(text, &u);
    std::istringstream in2(text);
    auto one = yaml::NewDecoder(in2);
    auto sf = one.Decode(&first);
    // When the stream decoder finds no document, Unmarshal must succeed and leave its target as it
    // was.
    if (!sf.ok() && yaml::IsEOF(sf.error())) {
      EXPECT_TRUE(su.ok());
    } else {
      ASSERT_EQ(su.ok(), sf.ok());
      if (!su.ok()) {
        EXPECT_EQ(su.error().message(), sf.error().message());
      }
    }
    EXPECT_EQ(format::Sprintf("%#v", u), format::Sprintf("%#v", first));
  }
}

// A value with maps in entry order, to compare order as well as content.
std::string Ordered(const Value& v) {
  // Value == ignores map order, so this rendering is what checks the order of entries.
  if (const yaml::Map* m = v.If<yaml::Map>()) {
    std::string s = "{";
    for (const auto& [k, e] : *m) s += Ordered(k) + ": " + Ordered(e) + ", ";
    return s + "}";
  }
  if (const Value::List* l = v.If<Value::List>()) {
    std::string s = "[";
    for (const Value& e : *l) s += Ordered(e) + ", ";
    return s + "]";
  }
  return format::Sprintf("%#v", v);
}

// Mappings are built as entry vectors, sized by the one read before at the same depth, and
// handed to Map::Set once they grow large: repeated keys, merges and nesting on both sides of
// that size keep the entry order and values of the two-pass decode.
TEST(Decoder, DirectDecodeKeepsEntryOrderOfLargeMaps) {
  // For example, keys(0, 2, "a") gives "k0: a0\nk1: a1\n", and indent prefixes each line.
  auto keys = [](int from, int to, const std::string& value, const std::string& indent = "") {
    std::string s;
    for (int i = from; i < to; ++i) s += indent + "k" + std::to_string(i) + ": " + value + std::to_string(i) + "\n";
    return s;
  };
  // A flow mapping of twenty m keys plus k3, anchored as b and merged into use below.
  std::string flowMerge = "base: &b {";
  for (int i = 0; i < 20; ++i) flowMerge += "m" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  flowMerge += "k3: from-merge}\n";
  // Sizes sit around 16 entries. The cases have a repeated key before and after the sixteenth,
  // merges into maps of 10, 20 and more keys, and a large map holding small ones. They also have
  // keys of different kinds that look alike (1, '1', 1.0, ~, null) and lists and flow maps of
  // mixed lengths at one depth.
  const std::string cases[] = {
      keys(0, 15, "a") + "k0: again\n" + keys(15, 40, "b") + "k20: late\nk1: later\n",
      keys(0, 16, "a") + "k15: dup\n",
      keys(0, 17, "a") + "k16: dup\nk0: first\n",
      flowMerge + "use:\n" + keys(0, 10, "u", "  ") + "  <<: *b\n" + keys(10, 12, "v", "  "),
      flowMerge + "use:\n" + keys(0, 20, "u", "  ") + "  <<: *b\n  k2: after\n",
      flowMerge + "use:\n  <<: [*b, {m1: x, z: y}]\n" + keys(0, 20, "w", "  "),
      "outer:\n" + keys(0, 18, "x", "  ") + "  inner: {a: 1, b: [1, {c: 2, a: 3}], a: 4}\n",
      "? 1\n: int\n? '1'\n: str\n? 1.0\n: float\n? 1\n: int again\n? ~\n: null\n? null\n: null again\n",
      keys(0, 30, "n") + "list: [{a: 1, a: 2}, [x, y], {}, []]\nk29: last\n",
      "- [1, 2, 3, 4, 5, 6, 7, 8]\n- [1]\n- []\n- [1, 2, 3]\n- {a: 1, b: 2, c: 3, d: 4, e: 5, f: 6}\n- {a: 1}\n"
      "- {}\n- {a: 1, b: 2, a: 3, c: 4, d: 5, e: 6, f: 7, g: 8}\n- [x, y]\n",
  };
  // Long and short lists at one depth, one after the other.
  std::string longList = "- [";
  // The result is a 301-element list, then a one-element list, then a 41-element list.
  for (int i = 0; i < 300; ++i) longList += std::to_string(i) + ", ";
  longList += "end]\n- [x]\n- [";
  for (int i = 0; i < 40; ++i) longList += "y" + std::to_string(i) + ", ";
  longList += "z]\n";
  std::vector<std::string> all(std::begin(cases), std::end(cases));
  all.push_back(longList);
  for (const std::string& text : all) {
    SCOPED_TRACE(text.substr(0, 120));
    Value direct, twoPass;
    auto dec = yaml::NewDecoder(text);
    ASSERT_TRUE(dec.Decode(&direct).ok());
    std::istringstream in(text);
    auto slow = yaml::NewDecoder(in);
    ASSERT_TRUE(slow.Decode(&twoPass).ok());
    // Ordered checks entry order and == checks kinds and values; Unmarshal must give the same
    // order too.
    EXPECT_EQ(Ordered(direct), Ordered(twoPass));
    EXPECT_EQ(direct, twoPass);
    Value once;
    ASSERT_TRUE(yaml::Unmarshal(text, &once).ok());
    EXPECT_EQ(Ordered(once), Ordered(twoPass));
  }
}

TEST(Unmarshal, FirstDocumentOnly) {
  yaml::Map m;
  m.Set("keep", 1);
  // Empty and comment-only input leave the map as it was, with its one entry.
  EXPECT_TRUE(yaml::Unmarshal("", &m).ok());
  EXPECT_TRUE(yaml::Unmarshal("# nothing\n", &m).ok());
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(yaml::Unmarshal("a: 1\n---\nb: 2", &m).ok());
  EXPECT_TRUE(m.Contains("a"));
  EXPECT_FALSE(m.Contains("b"));
  // Later documents are not examined.
  EXPECT_TRUE(yaml::Unmarshal("a: 1\n---\n[unclosed", &m).ok());
  // A null document empties a Map target.
  EXPECT_TRUE(yaml::Unmarshal("~", &m).ok());
  EXPECT_TRUE(m.empty());
  // A syntax error leaves the target untouched.
  Value v("before");
  EXPECT_FALSE(yaml::Unmarshal("a: [1, 2\nb: 3", &v).ok());
  EXPECT_EQ(v, Value("before"));
}

TEST(Unmarshal, DeepNestingIsRefused) {
  Value v;
  std::string deep(20000, '[');
  auto st = yaml::Unmarshal(deep, &v);
  ASSERT_FALSE(st.ok());
  // rfind from position 0 tests that the message starts with yaml: followed by a space.
  EXPECT_EQ(st.error().message().rfind("yaml: ", 0), 0u) << st.error().message();
}

}  // namespace

namespace {

TEST(Unmarshal, DeepNestingWithinTheBoundDecodes) {
  yaml::Value v;
  // 900 levels stay below the bound of 1000 and decode, while 5000 exceed it.
  std::string doc = std::string(900, '[') + "1" + std::string(900, ']');
  EXPECT_TRUE(yaml::Unmarshal(doc, &v).ok());
  doc = std::string(5000, '[') + "1" + std::string(5000, ']');
  auto st = yaml::Unmarshal(doc, &v);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "yaml: exceeded max depth of 1000");
}

TEST(Unmarshal, AliasesCannotStackDepthWithoutBound) {
  // Each anchor nests the previous one a few levels deeper.
  std::string doc = "a0: &a0 [[[[[[[[1]]]]]]]]\n";
  // Each anchor is eight levels deeper than the last, so after about 125 anchors the aliased depth
  // passes 1000, though no single bracket run does.
  for (int i = 1; i < 2000; ++i)
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [[[[[[[[*a" + std::to_string(i - 1) + "]]]]]]]]\n";
  yaml::Value v;
  auto st = yaml::Unmarshal(doc, &v);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "yaml: exceeded max depth of 1000");
}

}  // namespace

namespace {

struct Shared {
  std::string Name;
  std::vector<int> Ports;
  static yaml::RecordDesc YamlRecord() {
    return {"test.Shared", {yaml::Field<&Shared::Name>("Name"), yaml::Field<&Shared::Ports>("Ports")}};
  }
};

TEST(Unmarshal, SeparateDecodesRunOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Eight threads run 50 decodes each, every decode with its own target and text. The 400 counts
  // each decode that gave back the name and two ports of its thread.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&good, t] {
      for (int i = 0; i < 50; ++i) {
        Shared s;
        std::string text = "name: n" + std::to_string(t) + "\nports: [" + std::to_string(i) + ", 2]\n";
        if (yaml::Unmarshal(text, &s).ok() && s.Name == "n" + std::to_string(t) && s.Ports.size() == 2) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 400);
}

}  // namespace
