#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

using yaml::Value;

struct Step {
  int line, column;
  std::string err;  // empty: success
};

// Decodes documents until the end-of-stream error has been seen twice (or a step limit).
std::vector<Step> Walk(yaml::Decoder& dec, int limit = 6) {
  std::vector<Step> out;
  int eofs = 0;
  for (int i = 0; i < limit && eofs < 2; ++i) {
    Value v;
    auto [line, col, err] = dec.DecodeWithPosition(&v);
    out.push_back({line, col, err.ok() ? "" : err.error().message()});
    if (!err.ok() && yaml::IsEOF(err.error())) ++eofs;
  }
  return out;
}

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

TEST(Unmarshal, FirstDocumentOnly) {
  yaml::Map m;
  m.Set("keep", 1);
  EXPECT_TRUE(yaml::Unmarshal("", &m).ok());
  EXPECT_TRUE(yaml::Unmarshal("# nothing\n", &m).ok());
  EXPECT_EQ(m.size(), 1u);
  EXPECT_TRUE(yaml::Unmarshal("a: 1\n---\nb: 2", &m).ok());
  EXPECT_TRUE(m.Contains("a"));
  EXPECT_FALSE(m.Contains("b"));
  // Later documents are not examined.
  EXPECT_TRUE(yaml::Unmarshal("a: 1\n---\n[unclosed", &m).ok());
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
  EXPECT_EQ(st.error().message().rfind("yaml: ", 0), 0u) << st.error().message();
}

}  // namespace

namespace {

TEST(Unmarshal, DeepNestingWithinTheBoundDecodes) {
  yaml::Value v;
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
