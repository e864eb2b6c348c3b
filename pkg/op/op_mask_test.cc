// Masking secrets in every form they take, in one pass over a stream.
#include "pkg/op/op_mask.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/console/console.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"
#include "tests/support/temp_dir.h"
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

// What the stream gives for any cut of the text into writes is what a plain search for every
// place of every form, with overlapping places joined, gives.
std::string Reference(const std::vector<std::string>& forms, const std::string& text) {
  std::vector<bool> covered(text.size(), false);
  std::vector<bool> starts(text.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (const auto& f : forms) {
    for (auto at = text.find(f); at != std::string::npos; at = text.find(f, at + 1)) places.push_back({at, at + f.size()});
  }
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
    const SecretMask mask(secrets);
    std::string out;
    MaskStream stream(mask);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = std::min<std::size_t>(text.size() - at, rng() % 9);
      stream.Write(std::string_view(text).substr(at, n), out);
      at += n;
    }
    stream.Finish(out);
    ASSERT_EQ(out, Reference(forms, text)) << "text " << text << " secrets " << nlohmann::json(secrets).dump();
  }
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
