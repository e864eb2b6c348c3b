// Masking secrets in every form they take, in one pass over a stream.
#include "pkg/op/op_mask.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>

#include "platform/console/console.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"
#include "tests/support/temp_dir.h"
#include "tests/support/yaml_scalars.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace op {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kSecret = "Adm1n&<Pa'ss\"\\q";

Lines Sorted(Lines v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(SecretForms, EachFormOnceAndOnlyWhereTheSecretNeedsIt) {
  struct Case {
    const char* name;
    std::string secret;
    Lines forms;
  };
  const std::vector<Case> cases = {
      {"nothing special", "s3cret-pw", {"s3cret-pw", "czNjcmV0LXB3"}},
      {"empty", "", {}},
      {"punctuation",
       kSecret,
       {kSecret,
        // JSON, and as Go writes it (also what a YAML double-quoted scalar holds)
        "Adm1n&<Pa'ss\\\"\\\\q", "Adm1n\\u0026\\u003cPa'ss\\\"\\\\q",
        // YAML single-quoted, of the secret and of its JSON texts
        "Adm1n&<Pa''ss\"\\q", "Adm1n&<Pa''ss\\\"\\\\q", "Adm1n\\u0026\\u003cPa''ss\\\"\\\\q",
        // JSON texts inside a YAML double-quoted scalar
        "Adm1n&<Pa'ss\\\\\\\"\\\\\\\\q", "Adm1n\\\\u0026\\\\u003cPa'ss\\\\\\\"\\\\\\\\q",
        http::Base64Encode(kSecret)}},
      {"control characters",
       std::string("a\bb\tc\x01"),
       {std::string("a\bb\tc\x01"), "a\\bb\\tc\\u0001", "a\\u0008b\\tc\\u0001", "a\\bb\\tc\\x01",
        "a\\\\bb\\\\tc\\\\u0001", "a\\\\u0008b\\\\tc\\\\u0001", http::Base64Encode("a\bb\tc\x01")}},
      {"line separator",
       "p\xE2\x80\xA8q",
       {"p\xE2\x80\xA8q", "p\\u2028q", "p\\Lq", "p\\\\u2028q", http::Base64Encode("p\xE2\x80\xA8q")}},
      {"greater than", "a>b", {"a>b", "a\\u003eb", "a\\\\u003eb", http::Base64Encode("a>b")}},
      // Letters beyond ASCII stand as they are in every quoted form.
      {"letters beyond ASCII", "p\xC3\xA4ssw\xC3\xB6rd", {"p\xC3\xA4ssw\xC3\xB6rd", http::Base64Encode("p\xC3\xA4ssw\xC3\xB6rd")}},
  };
  for (const auto& c : cases) EXPECT_EQ(SecretForms(c.secret), Sorted(c.forms)) << c.name;
}

TEST(MaskText, EveryPlaceOfEveryFormAndOnlyThose) {
  struct Case {
    const char* name;
    Lines secrets;
    std::string text, masked;
  };
  const std::vector<Case> cases = {
      {"no secrets", {}, "a pw b", "a pw b"},
      {"empty secret", {""}, "a pw b", "a pw b"},
      {"every place", {"pw"}, "pw, pw and pw", "REDACTED, REDACTED and REDACTED"},
      {"side by side stay two", {"pw"}, "pwpw", "REDACTEDREDACTED"},
      {"overlapping places become one", {"aa"}, "xaaay", "xREDACTEDy"},
      {"the longer secret whole", {"ab", "abc"}, "xabcx", "xREDACTEDx"},
      {"two secrets overlapping", {"abc", "bcdef"}, "xabcdefx", "xREDACTEDx"},
      {"one inside another", {"bc", "abcd"}, "abcd bc", "REDACTED REDACTED"},
      {"base64", {"tok-123"}, "token: dG9rLTEyMw==\n", "token: REDACTED\n"},
      {"json", {kSecret}, R"({"a":"Adm1n\u0026\u003cPa'ss\"\\q","b":"Adm1n&<Pa'ss\"\\q"})",
       R"({"a":"REDACTED","b":"REDACTED"})"},
      {"yaml", {kSecret}, "a: 'Adm1n&<Pa''ss\"\\q'\nb: \"Adm1n&<Pa'ss\\\"\\\\q\"\nc: Adm1n&<Pa'ss\"\\q\n",
       "a: 'REDACTED'\nb: \"REDACTED\"\nc: REDACTED\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskText(SecretMask(c.secrets), c.text), c.masked) << c.name;
}

// Masking keeps the file's structure: a JSON text and YAML documents that parsed before still
// parse, with REDACTED where the secret was.
TEST(MaskText, JsonAndYamlStillParse) {
  const SecretMask mask({kSecret});
  nlohmann::json doc = {{"password", kSecret},
                        {"annotation", nlohmann::json{{"password", kSecret}}.dump()},
                        {"list", {kSecret, std::string(kSecret) + "-suffix"}}};
  for (const std::string& json : {doc.dump(), doc.dump(2)}) {
    const auto masked = nlohmann::json::parse(MaskText(mask, json));
    EXPECT_EQ(masked["password"], "REDACTED");
    EXPECT_EQ(masked["annotation"], R"({"password":"REDACTED"})");
    EXPECT_EQ(masked["list"][1], "REDACTED-suffix");
  }

  yaml::Map tree;
  tree.Set("plain", kSecret);
  tree.Set("json", "{\"p\":" + nlohmann::json(kSecret).dump() + "}");
  auto marshalled = yaml::Marshal(yaml::Value(tree));
  ASSERT_TRUE(marshalled.ok());
  const std::vector<std::string> texts = {
      *marshalled,
      "a: 'Adm1n&<Pa''ss\"\\q'\nb: \"Adm1n&<Pa'ss\\\"\\\\q\"\nc: Adm1n&<Pa'ss\"\\q\n"
      "d: '{\"p\":\"Adm1n\\u0026\\u003cPa''ss\\\"\\\\q\"}'\n"
      "e: \"{\\\"p\\\":\\\"Adm1n\\\\u0026\\\\u003cPa'ss\\\\\\\"\\\\\\\\q\\\"}\"\n"
      "f: [\"Adm1n&<Pa'ss\\\"\\\\q\", 'Adm1n&<Pa''ss\"\\q']\n",
  };
  for (const auto& text : texts) {
    yaml::Value before, after;
    ASSERT_TRUE(yaml::Unmarshal(text, &before).ok()) << text;
    const std::string masked = MaskText(mask, text);
    ASSERT_TRUE(yaml::Unmarshal(masked, &after).ok()) << masked;
    EXPECT_EQ(masked.find("Adm1n"), std::string::npos) << masked;
    for (const auto& [key, value] : after.AsMap()) {
      auto shown = yaml::Marshal(value);
      ASSERT_TRUE(shown.ok());
      EXPECT_NE(shown->find("REDACTED"), std::string::npos) << key.AsString() << ": " << *shown;
    }
  }
}

// The text with every place [start, end) replaced, overlapping places joined into one.
std::string Redacted(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>> places) {
  std::sort(places.begin(), places.end());
  std::string out;
  std::size_t i = 0;
  for (std::size_t p = 0; p < places.size();) {
    auto [start, end] = places[p];
    for (++p; p < places.size() && places[p].first < end; ++p) end = std::max(end, places[p].second);
    out.append(text, i, start - i);
    out += "REDACTED";
    i = end;
  }
  out.append(text, i);
  return out;
}

// What the stream gives for any cut of the text into writes is what a plain search for every
// place of every form, with overlapping places joined, gives.
std::string Reference(const std::vector<std::string>& forms, const std::string& text) {
  std::vector<bool> covered(text.size(), false);
  std::vector<bool> starts(text.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (const auto& f : forms) {
    for (auto at = text.find(f); at != std::string::npos; at = text.find(f, at + 1)) places.push_back({at, at + f.size()});
  }
  return Redacted(text, std::move(places));
}

// The text masked as a stream that takes it in writes of random sizes (0 to 8 bytes).
std::string MaskInRandomCuts(const SecretMask& mask, const std::string& text, std::mt19937& rng) {
  std::string out;
  MaskStream stream(mask);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, rng() % 9);
    stream.Write(std::string_view(text).substr(at, n), out);
    at += n;
  }
  stream.Finish(out);
  return out;
}

TEST(MaskStream, AnyCutOfTheTextGivesWhatOneSearchGives) {
  std::mt19937 rng(37);
  const std::string alphabet = "ab'\"\\&<";
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> secrets;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      std::string s;
      for (int len = 1 + static_cast<int>(rng() % 4); len > 0; --len) s += alphabet[rng() % alphabet.size()];
      secrets.push_back(s);
    }
    std::vector<std::string> forms;
    for (const auto& s : secrets) {
      for (const auto& f : SecretForms(s)) forms.push_back(f);
    }
    std::string text;
    for (int len = static_cast<int>(rng() % 200); len > 0; --len) {
      if (rng() % 8 == 0) text += forms[rng() % forms.size()];
      else text += alphabet[rng() % alphabet.size()];
    }
    const std::string out = MaskInRandomCuts(SecretMask(secrets), text, rng);
    ASSERT_EQ(out, Reference(forms, text)) << "text " << text << " secrets " << nlohmann::json(secrets).dump();
  }
}

// ---- Secrets a YAML writer broke over lines ----

// 86 characters with blanks: a writer breaks it at a blank past column 80.
const std::string kLong = "correct horse battery staple correct horse battery staple correct horse battery staple";

// Every document of the text, or none when one does not parse.
std::optional<std::vector<yaml::Value>> Documents(const std::string& text) {
  std::vector<yaml::Value> docs;
  yaml::Decoder dec = yaml::NewDecoder(text);
  for (;;) {
    yaml::Value doc;
    zp::Status st = dec.Decode(&doc);
    if (!st.ok()) {
      if (yaml::IsEOF(st.error())) return docs;
      return std::nullopt;
    }
    docs.push_back(std::move(doc));
  }
}

bool AnyHolds(const std::string& text, const std::string& part) {
  auto docs = Documents(text);
  if (!docs) return false;
  for (const auto& d : *docs) {
    if (zptest::HoldsScalarWith(d, part)) return true;
  }
  return false;
}

// A resource as our writer (and kubectl, whose writer breaks lines the same way) writes it, with
// the value in it: folded plain, single- or double-quoted, or a literal block, by what it holds.
std::string Written(const std::string& value) {
  yaml::Map spec;
  spec.Set("adminPassword", value);
  spec.Set("other", "kept");
  yaml::Map doc;
  doc.Set("kind", "CendrixDeploy");
  doc.Set("spec", spec);
  auto text = yaml::Marshal(yaml::Value(doc));
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

TEST(MaskText, SecretAsTheWriterFoldsItIsMaskedWholeAndTheFileStillParses) {
  const std::string lines = "line one\nline two";
  const std::string json = nlohmann::json{{"user", "admin"}, {"password", "x y"}, {"list", {1, 2}}}.dump(2);
  struct Case {
    const char* name;
    std::string secret, value, maskedValue;
    const char* mustShow;  // what the writer's text shows, so the case tries what it names
  };
  const std::vector<Case> cases = {
      {"folded plain", kLong, kLong, "REDACTED", "\n    horse battery"},
      {"folded single-quoted", "correct: " + kLong, "correct: " + kLong, "REDACTED", "'correct: "},
      // A tab asks for double quotes; double blanks give the escaped blank after the break.
      {"folded double-quoted, escaped blank after the break", "tab\t" + std::regex_replace(kLong, std::regex(" "), "  "),
       "tab\t" + std::regex_replace(kLong, std::regex(" "), "  "), "REDACTED", "\n    \\ "},
      {"whole |- block", lines, lines, "REDACTED", "|-\n"},
      {"whole | block with a final line feed", lines + "\n", lines + "\n", "REDACTED\n", "|\n"},
      {"part of a larger block", lines, "before\n" + lines + "\nafter\n", "before\nREDACTED\nafter\n", "|\n"},
      {"|2- block, the secret begins with a line feed", "\n" + lines, "\n" + lines, "\nREDACTED", "|2-\n"},
      {"JSON document in a | block", json + "\n", json + "\n", "REDACTED\n", "|\n    {\n      \"list\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Written(c.value);
    ASSERT_NE(text.find(c.mustShow), std::string::npos) << text;
    // Unmasked, the file holds the secret and is what the writer gave.
    ASSERT_TRUE(AnyHolds(text, c.secret)) << text;
    ASSERT_EQ(text.find(c.secret), std::string::npos) << "not broken over lines:\n" << text;

    const std::string masked = MaskText(SecretMask({c.secret}), text);
    auto docs = Documents(masked);
    ASSERT_TRUE(docs && docs->size() == 1) << masked;
    EXPECT_FALSE(zptest::HoldsScalarWith(docs->front(), c.secret)) << masked;
    const yaml::Value* spec = docs->front().AsMap().Get("spec");
    ASSERT_TRUE(spec && spec->IsMap()) << masked;
    EXPECT_EQ(spec->AsMap().Get("adminPassword")->AsString(), c.maskedValue) << masked;
    EXPECT_EQ(spec->AsMap().Get("other")->AsString(), "kept") << masked;
    EXPECT_EQ(docs->front().AsMap().Get("kind")->AsString(), "CendrixDeploy") << masked;
  }
}

// A Secret as kubectl prints it, by hand: the password folded plain, in single quotes, in double
// quotes, and in double quotes with the escaped blank after the break; CR LF line ends read the
// same. Only the places go: keys, the line ends and the indentation after them stay.
const std::string kTwoBlanks = "correct horse battery staple correct horse battery staple correct horse  battery staple";
const std::string kKubectlSecret =
    "apiVersion: v1\n"
    "kind: Secret\n"
    "metadata:\n"
    "  name: zpd-admin\n"
    "stringData:\n"
    "  plain: correct horse battery staple correct horse battery staple correct horse\n"
    "    battery staple\n"
    "  single: 'correct horse battery staple correct horse battery staple correct horse\n"
    "    battery staple'\n"
    "  double: \"correct horse battery staple correct horse battery staple correct horse\n"
    "    battery staple\"\n"
    "  escaped: \"correct horse battery staple correct horse battery staple correct horse\n"
    "    \\ battery staple\"\n"
    "  later: |\n"
    "    x\n"
    "type: Opaque\n";
const std::string kKubectlSecretMasked =
    "apiVersion: v1\n"
    "kind: Secret\n"
    "metadata:\n"
    "  name: zpd-admin\n"
    "stringData:\n"
    "  plain: REDACTED\n"
    "  single: 'REDACTED'\n"
    "  double: \"REDACTED\"\n"
    "  escaped: \"REDACTED\"\n"
    "  later: |\n"
    "    x\n"
    "type: Opaque\n";

std::string WithCrLf(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

TEST(MaskText, SecretAsKubectlFoldsItWithEitherLineEnd) {
  const SecretMask mask({kLong, kTwoBlanks});
  for (const bool crlf : {false, true}) {
    const std::string text = crlf ? WithCrLf(kKubectlSecret) : kKubectlSecret;
    auto docs = Documents(text);
    ASSERT_TRUE(docs && docs->size() == 1);
    const yaml::Map& data = docs->front().AsMap().Get("stringData")->AsMap();
    for (const char* key : {"plain", "single", "double"}) EXPECT_EQ(data.Get(key)->AsString(), kLong) << key;
    EXPECT_EQ(data.Get("escaped")->AsString(), kTwoBlanks);

    const std::string masked = MaskText(mask, text);
    EXPECT_EQ(masked, crlf ? WithCrLf(kKubectlSecretMasked) : kKubectlSecretMasked);
    EXPECT_TRUE(Documents(masked).has_value());
  }
}

// What reads as a fold and what does not, in any text (a log too).
TEST(MaskText, LineBreaksAndBlanksAfterThemReadAsOneBlank) {
  const std::string bigIndent(kMaxFoldIndent, ' ');
  struct Case {
    const char* name;
    Lines secrets;
    std::string text, masked;
  };
  const std::vector<Case> cases = {
      {"break", {"ab cd"}, "<ab\ncd>", "<REDACTED>"},
      {"break and blanks", {"ab cd"}, "<ab\n \t  cd>", "<REDACTED>"},
      {"CR LF", {"ab cd"}, "<ab\r\n  cd>", "<REDACTED>"},
      {"a CR alone is no break", {"ab cd"}, "<ab\rcd> <ab\r  cd>", "<ab\rcd> <ab\r  cd>"},
      {"blanks before a break stay", {"ab cd"}, "<ab \ncd>", "<ab \ncd>"},
      {"one break is one blank", {"ab cd"}, "<ab\n\ncd>", "<ab\n\ncd>"},
      {"an empty line for the secret's own", {"ab\n\ncd"}, "<ab\n\n  cd>", "<REDACTED>"},
      {"the secret's line feed and its blanks", {"{\n  \"a\": 1\n}"}, "k: |\n  {\n    \"a\": 1\n  }\nz: 2\n",
       "k: |\n  REDACTED\nz: 2\n"},
      {"escaped blank after a break", {"ab  cd"}, "\"ab\n  \\ cd\"", "\"REDACTED\""},
      {"escaped blank elsewhere is itself", {"ab  cd"}, "\"ab \\ cd\"", "\"ab \\ cd\""},
      {"backslash after a break otherwise", {"ab \\cd"}, "<ab\n  \\cd>", "<REDACTED>"},
      {"indentation up to the bound", {"ab cd"}, "<ab\n" + bigIndent + "cd>", "<REDACTED>"},
      {"longer indentation ends the fold", {"ab cd"}, "<ab\n " + bigIndent + "cd>", "<ab\n " + bigIndent + "cd>"},
      {"places never begin or end on a break", {"ab\n"}, "k: |\n  ab\nz: 1\n", "k: |\n  REDACTED\nz: 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskText(SecretMask(c.secrets), c.text), c.masked) << c.name;
}

// A form with outer blanks is still masked whole where it stands as it is, as before any fold
// was looked for; its core alone is masked wherever it is found, as it is or folded.
TEST(MaskText, SecretWithOuterWhiteSpace) {
  struct Case {
    const char* name;
    std::string secret, text, masked;
  };
  const std::vector<Case> cases = {
      {"outer blanks with it", "  pw  ", "a:  pw  |", "a:REDACTED|"},
      {"quoted", " pw", "k: ' pw'\n", "k: 'REDACTED'\n"},
      {"core alone", " pw", "xpwx", "xREDACTEDx"},
      {"leading line feed", "\npw", "a\npw", "aREDACTED"},
      // Folded, only the core is found: the blanks before it stay.
      {"folded core", "  ab cd", "k: '  ab\n    cd'\n", "k: '  REDACTED'\n"},
      {"final line feed stays: the block goes on", "pw\n", "k: |\n  pw\nz: 1\n", "k: |\n  REDACTED\nz: 1\n"},
      {"blanks before a final line feed", "pw \n", "a pw \nb", "a REDACTED\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskText(SecretMask({c.secret}), c.text), c.masked) << c.name;
}

// What the stream gives for any cut of the text into writes is what a plain reference gives:
// the text read through the folds, searched for each form's core, plus each form (up to a line
// break at its end) searched as it is, overlapping places joined.
struct Read {
  std::string bytes;
  std::vector<std::size_t> from;  // where each byte's text begins
};

Read ReadThroughFolds(const std::string& t, bool afterBreak, bool dropHeldAtEnd) {
  Read r;
  std::size_t i = 0;
  auto put = [&](char c, std::size_t at) {
    r.bytes += c;
    r.from.push_back(at);
  };
  while (i < t.size()) {
    if (afterBreak) {
      afterBreak = false;
      std::size_t j = i;
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t') && j - i < kMaxFoldIndent) ++j;
      i = j;
      if (i + 1 < t.size() && t[i] == '\\' && t[i + 1] == ' ') {
        put(' ', i);
        i += 2;
      } else if (i + 1 == t.size() && t[i] == '\\' && dropHeldAtEnd) {
        break;
      }
      continue;
    }
    if (t[i] == '\n' || (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n')) {
      put(' ', i);
      i += t[i] == '\r' ? 2 : 1;
      afterBreak = true;
      continue;
    }
    if (t[i] == '\r' && i + 1 == t.size() && dropHeldAtEnd) break;
    put(t[i], i);
    ++i;
  }
  return r;
}

std::string FoldReference(const Lines& secrets, const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> places;
  const Read read = ReadThroughFolds(text, false, false);
  for (const auto& s : secrets) {
    for (const auto& f : SecretForms(s)) {
      std::string core = ReadThroughFolds(f, true, true).bytes;
      const auto first = core.find_first_not_of(" \t");
      core = first == std::string::npos ? "" : core.substr(first, core.find_last_not_of(" \t") + 1 - first);
      for (auto at = core.empty() ? std::string::npos : read.bytes.find(core); at != std::string::npos;
           at = read.bytes.find(core, at + 1)) {
        places.push_back({read.from[at], read.from[at + core.size() - 1] + 1});
      }
      std::string exact = f;
      const auto last = exact.find_last_not_of(" \t\r\n");
      const auto cut = exact.find_first_of("\r\n", last == std::string::npos ? 0 : last + 1);
      if (cut != std::string::npos) exact.resize(cut);
      for (auto at = exact.empty() ? std::string::npos : text.find(exact); at != std::string::npos;
           at = text.find(exact, at + 1)) {
        places.push_back({at, at + exact.size()});
      }
    }
  }
  return Redacted(text, std::move(places));
}

TEST(MaskStream, AnyCutOfAFoldedTextGivesWhatTheReferenceGives) {
  std::mt19937 rng(41);
  const std::string alphabet = "ab \n\r\\\t'";
  const Lines folds = {" ", "\n", "\n  ", "\r\n ", "\n \\ ", "\n\t"};
  for (int round = 0; round < 600; ++round) {
    Lines secrets;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 2); k < n; ++k) {
      std::string s;
      for (int len = 1 + static_cast<int>(rng() % 6); len > 0; --len) s += alphabet[rng() % alphabet.size()];
      secrets.push_back(s);
    }
    Lines forms;
    for (const auto& s : secrets) {
      for (const auto& f : SecretForms(s)) forms.push_back(f);
    }
    std::string text;
    for (int len = static_cast<int>(rng() % 120); len > 0; --len) {
      if (rng() % 6 != 0) {
        text += alphabet[rng() % alphabet.size()];
        continue;
      }
      // A form, its blanks broken as a writer may break them.
      for (char ch : forms[rng() % forms.size()]) {
        if (ch == ' ' && rng() % 2 == 0) text += folds[rng() % folds.size()];
        else text += ch;
      }
    }
    const std::string out = MaskInRandomCuts(SecretMask(secrets), text, rng);
    ASSERT_EQ(out, FoldReference(secrets, text)) << "text " << nlohmann::json(text).dump() << " secrets "
                                                 << nlohmann::json(secrets).dump();
  }
}

// Past the longest indentation a fold may have, the text goes out as it comes: a long run of
// blanks after a break is never held back whole.
TEST(MaskStream, LongIndentationIsNotHeldBack) {
  const SecretMask mask({"ab cd"});
  MaskStream stream(mask);
  std::string out;
  const std::string text = "ab\n" + std::string(100000, ' ');
  stream.Write(text, out);
  EXPECT_GE(out.size(), text.size() - kMaxFoldIndent - 8);
  stream.Write("cd", out);
  stream.Finish(out);
  EXPECT_EQ(out, text + "cd");
}

class MaskFileTest : public ::testing::Test {
 protected:
  // The file masked in blocks of `block`, as the sink received it.
  std::string Masked(const SecretMask& mask, const std::string& text, std::size_t block) {
    const auto path = tmp.Write("in.log", text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string out;
    auto st = MaskFile(mask, fd, path.string(), [&](std::string_view b) {
      out.append(b);
      return zp::Status{};
    }, block);
    ::close(fd);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return out;
  }

  zptest::TempDir tmp;
};

TEST_F(MaskFileTest, SecretSplitAcrossTwoBlocksIsMasked) {
  const SecretMask mask({kSecret});
  const std::string secret = kSecret;
  for (std::size_t block : {1, 4, 7, 16}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const std::string text = std::string(offset, '.') + secret + "|" + "'" + "Adm1n&<Pa''ss\"\\q" + "'";
      EXPECT_EQ(Masked(mask, text, block), std::string(offset, '.') + "REDACTED|'REDACTED'")
          << "block " << block << " offset " << offset;
    }
  }
}

TEST_F(MaskFileTest, FoldedSecretSplitAcrossTwoBlocksIsMasked) {
  const SecretMask mask({kLong, kTwoBlanks});
  for (const bool crlf : {false, true}) {
    for (std::size_t block : {1, 4, 7, 16}) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        const std::string text = std::string(offset, '#') + "\n" + (crlf ? WithCrLf(kKubectlSecret) : kKubectlSecret);
        const std::string masked = std::string(offset, '#') + "\n" + (crlf ? WithCrLf(kKubectlSecretMasked) : kKubectlSecretMasked);
        EXPECT_EQ(Masked(mask, text, block), masked) << "block " << block << " offset " << offset << " crlf " << crlf;
      }
    }
  }
}

TEST_F(MaskFileTest, WithoutSecretsTheFileIsCopiedAsItIs) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 7);
  EXPECT_EQ(Masked(SecretMask({}), text, 333), text);
  EXPECT_EQ(Masked(SecretMask({"", "zzz"}), text, 333), text);
}

TEST_F(MaskFileTest, SinkErrorStopsTheCopy) {
  const auto path = tmp.Write("in.log", std::string(100, 'x'));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int calls = 0;
  auto st = MaskFile(SecretMask({"pw"}), fd, path.string(), [&](std::string_view) {
    ++calls;
    return zp::Status(zp::Error("disk full"));
  }, 10);
  ::close(fd);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_EQ(calls, 1);
}

// A signal that arrives while a file is masked ends the run before the next block.
TEST_F(MaskFileTest, SignalEndsTheRunBeforeTheNextBlock) {
  const auto path = tmp.Write("in.log", std::string(1 << 20, 'x'));
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        static std::size_t handed = 0;
        console::AddFatalHook([] { std::fprintf(stderr, "handed %zu\n", handed); });
        (void)MaskFile(SecretMask({"pw"}), fd, path.string(), [](std::string_view b) {
          handed += b.size();
          interrupt::Record(SIGTERM);
          return zp::Status{};
        }, 4096);
      },
      ::testing::ExitedWithCode(143), "handed 4096\n");
}

}  // namespace
}  // namespace op
