/*
 * Runs the template function library and the time helpers through complete template runs with a
 * fixed clock, a fixed random pattern and a one-variable environment. Each run builds a fresh
 * template named "f" and binds the library to these options. The table cases then compare either
 * the output or, for errors, the message text after the action's location. Further tests cover the
 * built-in YAML writer and reader, the process-wide YAML codec hook, and a sweep that calls every
 * library function with many argument kinds. The time formatting, parsing, duration and zone
 * helpers are also called directly. The hook test replaces shared state, so it puts the default
 * codec back before it ends.
 */
#include "platform/template/library.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/template/test_data.h"


#include "platform/template/gotime.h"
#include "platform/template/template.h"

namespace tmpl {
namespace {

using testdata::Data;

// 2024-02-29 13:04:05.123456789 UTC
const Time kFixedNow{1709211845, 123456789, 0, "UTC"};

// Makes every run repeatable: the clock always returns kFixedNow, random bytes follow a fixed
// pattern and only HOME_DIR is set, so cases can spell out exact outputs.
LibraryOptions TestOptions() {
  LibraryOptions o;
  o.now = [] { return kFixedNow; };
  o.random = [](unsigned char* b, std::size_t n) {
    // Byte i becomes i*7+3, so a 16-byte request gives 3, 10, 17 and so on up to 108; the exact
    // uuidv4 expectation depends on this pattern and changes with it.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  };
  // Any other name reads as unset, which the env and expandenv cases rely on for NOPE.
  o.getenv = [](const std::string& k) -> std::optional<std::string> {
    if (k == "HOME_DIR") return std::string("/home/me");
    return std::nullopt;
  };
  return o;
}

// Builds a new template on every call, so no definition or binding carries over between cases; a
// parse failure is returned as the error itself, otherwise execution runs against Data(json).
zp::Result<std::string> Eval(std::string_view text, std::string_view json = "{}") {
  Template t("f");
  t.Funcs(Library(TestOptions()));
  if (auto st = t.Parse(text); !st) return st.error();
  return t.Execute(Data(json));
}

// One table row: template text, expected result, whether the run must fail, and the JSON data,
// which defaults to an empty object.
struct Case {
  const char* text;
  const char* want;  // output, or for errors the text after "executing ... at <...>: "
  bool fails = false;
  const char* data = "{}";
};

// Lets gtest name a failing parameter by its template text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class Functions : public ::testing::TestWithParam<Case> {};

TEST_P(Functions, Evaluate) {
  const Case& c = GetParam();
  auto r = Eval(c.text, c.data);
  // Only the part after the first ">: " is compared, so a row need not spell out the template name
  // and position; a message without that marker is compared whole.
  if (c.fails) {
    ASSERT_FALSE(r.ok()) << c.text << " gave " << *r;
    std::string msg = r.error().message();
    auto at = msg.find(">: ");
    EXPECT_EQ(at == std::string::npos ? msg : msg.substr(at + 3), c.want) << c.text;
    return;
  }
  ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
  EXPECT_EQ(*r, c.want) << c.text;
}

// Outputs follow the engine's printing of values: lists as [a b], maps as map[k:v] with keys
// sorted (dict "b" 1 "a" 2 prints map[a:2 b:1 ...]) and a missing value as <no value>.
const Case kCases[] = {
    // strings
    {"{{ trim \"  a b \\n\" }}", "a b"},
    {"{{ trimAll \"$\" \"$$5.00$\" }}", "5.00"},
    {"{{ trimPrefix \"v\" \"v1.2\" }} {{ trimSuffix \".tmpl\" \"a.yaml.tmpl\" }}", "1.2 a.yaml"},
    {"{{ upper \"abc\" }} {{ lower \"ABC\" }} {{ title \"hello big-world\" }} {{ untitle \"Hello World\" }}",
     "ABC abc Hello Big-World hello world"},
    {"{{ replace \" \" \"-\" \"a b c\" }}", "a-b-c"},
    {"{{ upper \"straße über\" }} {{ lower \"ÜBER ΑΒΓ\" }} {{ title \"élan über-all\" }}", "STRAßE ÜBER über αβγ Élan Über-All"},
    {"{{ contains \"ell\" \"hello\" }} {{ hasPrefix \"he\" \"hello\" }} {{ hasSuffix \"lo\" \"hello\" }}", "true true true"},
    {"{{ quote \"a\" 1 nil }} {{ squote \"x\" }} {{ quote \"say \\\"hi\\\"\" }}", "\"a\" \"1\" 'x' \"say \\\"hi\\\"\""},
    {"[{{ indent 2 \"a\\nb\" }}][{{ nindent 2 \"a\" }}]", "[  a\n  b][\n  a]"},
    {"{{ indent -1 \"a\" }}", "error calling indent: negative Repeat count", true},
    {"{{ repeat 3 \"ab\" }}|{{ repeat 0 \"x\" }}", "ababab|"},
    {"{{ repeat -1 \"ab\" }}", "error calling repeat: strings: negative Repeat count", true},
    // Sizes are checked before anything is built: an empty text repeated without end, and
    // results that would pass the text limit.
    {"[{{ repeat 9223372036854775807 \"\" }}]", "[]"},
    {"{{ repeat 9223372036854775807 \"ab\" }}", "error calling repeat: result too large", true},
    {"{{ indent 60000000 \"\\n\\n\\n\" }}", "error calling indent: result too large", true},
    {"{{ replace \"a\" (repeat 1000000 \"b\") (repeat 100 \"a\") }}", "error calling replace: result too large", true},
    {"{{ substr 1 3 \"hello\" }} {{ substr -1 2 \"hello\" }} {{ substr 2 99 \"hello\" }} [{{ substr 2 2 \"hello\" }}]",
     "el he llo []"},
    {"{{ substr 3 1 \"hello\" }}", "error calling substr: runtime error: slice bounds out of range [3:1]", true},
    {"{{ substr 9 12 \"hello\" }}", "error calling substr: runtime error: slice bounds out of range [9:5]", true},
    {"{{ trunc 3 \"hello\" }} {{ trunc -2 \"hello\" }} {{ trunc 10 \"hi\" }} {{ trunc -10 \"hi\" }} [{{ trunc 0 \"hi\" }}]",
     "hel lo hi hi []"},
    {"{{ abbrev 5 \"hello world\" }} {{ abbrev 3 \"hello\" }} {{ abbrev 20 \"short\" }}", "he... hello short"},
    {"{{ nospace \" a b\\tc \" }}", "abc"},
    {"{{ $s := split \",\" \"a,b\" }}{{ $s._0 }}{{ $s._1 }} {{ splitList \",\" \"a,,b\" }} {{ splitList \",\" \"\" | len }}",
     "ab [a  b] 1"},
    {"{{ join \"-\" .l }} {{ join \",\" \"single\" }} [{{ join \",\" .e }}]", "a-1-true single []", false,
     R"({"l":["a",1,null,true],"e":[]})"},
    {"{{ cat \"a\" nil 2 \"b\" }}", "a 2 b"},
    {"{{ wrap 5 \"the quick brown fox\" }}", "the\nquick\nbrown\nfox"},
    {"{{ snakecase \"FirstName\" }} {{ snakecase \"HTTPServer\" }} {{ snakecase \"http2xx\" }} {{ snakecase \"Bld4Floor3rd\" }}",
     "first_name http_server http_2xx bld4_floor_3rd"},
    {"{{ kebabcase \"FirstName\" }} {{ kebabcase \"some words here\" }} {{ camelcase \"http_server\" }} {{ camelcase \"_complex__case_\" }}",
     "first-name some-words-here HttpServer _Complex_Case_"},
    {"{{ plural \"item\" \"items\" 1 }} {{ plural \"item\" \"items\" 0 }}", "item items"},
    {"{{ toString 12 }} {{ toString .f }} {{ toStrings .l }}", "12 1.5 [1 a]", false, R"({"f":1.5,"l":[1,"a",null]})"},
    {"{{ upper \"\" }}|{{ trim \"\" }}|{{ join \",\" .missing }}", "||"},
    {"{{ trim 5 }}", "wrong type for value; expected string; got int", true},
    // lists
    {"{{ list 1 \"a\" }} {{ list }}", "[1 a] []"},
    {"{{ first .l }} {{ last .l }} {{ rest .l }} {{ initial .l }}", "1 3 [2 3] [1 2]", false, R"({"l":[1,2,3]})"},
    {"{{ first .e }} {{ rest .e }} {{ last .e }}", "<no value> [] <no value>", false, R"({"e":[]})"},
    {"{{ first \"text\" }}", "error calling first: Cannot find first on type string", true},
    {"{{ append .l 4 }} {{ prepend .l 0 }} {{ concat .l (list 9) .l }} {{ .l }}", "[1 4] [0 1] [1 9 1] [1]", false,
     R"({"l":[1]})"},
    {"{{ has 2 .l }} {{ has \"2\" .l }} {{ has 1 nil }}", "true false false", false, R"({"l":[1,2]})"},
    {"{{ uniq .l }} {{ without .l 1 3 }} {{ compact .c }} {{ reverse .l }}", "[1 2 3] [2 2] [a 1] [3 2 2 1]", false,
     R"({"l":[1,2,2,3],"c":["",null,"a",0,1,false]})"},
    {"{{ sortAlpha .l }}", "[10 9 a b]", false, R"({"l":["b",9,"a",10]})"},
    {"{{ slice .l 1 2 }} {{ slice .l 1 }} {{ slice .l }}", "[2] [2 3] [1 2 3]", false, R"({"l":[1,2,3]})"},
    {"{{ slice \"hello\" 1 3 }}", "error calling slice: list should be type of slice or array but string", true},
    {"{{ slice .m 1 }}", "error calling slice: list should be type of slice or array but map", true, R"({"m":{}})"},
    {"{{ slice .l 2 1 }}", "error calling slice: invalid slice index: 2 > 1", true, R"({"l":[1,2,3]})"},
    // dictionaries
    {"{{ $d := dict \"b\" 1 \"a\" 2 \"odd\" }}{{ $d }} {{ get $d \"a\" }} [{{ get $d \"zz\" }}] {{ hasKey $d \"b\" }}",
     "map[a:2 b:1 odd:] 2 [] true"},
    {"{{ $d := dict \"a\" 1 }}{{ $_ := set $d \"b\" 2 }}{{ $_ := unset $d \"a\" }}{{ $d }}", "map[b:2]"},
    {"{{ keys .m | sortAlpha }} {{ values .m }}", "[a b] [1 2]", false, R"({"m":{"a":1,"b":2}})"},
    {"{{ pick .m \"a\" \"zz\" }} {{ omit .m \"a\" }}", "map[a:1] map[b:2]", false, R"({"m":{"a":1,"b":2}})"},
    {"{{ merge .d .s }} {{ .d }}", "map[a:1 b:map[x:1 y:2] c:3 e:filled] map[a:1 b:map[x:1 y:2] c:3 e:filled]", false,
     R"({"d":{"a":1,"b":{"x":1},"e":""},"s":{"a":9,"b":{"x":9,"y":2},"c":3,"e":"filled"}})"},
    {"{{ mergeOverwrite .d .s }}", "map[a:9 b:map[x:9 y:2] c:3 k:kept]", false,
     R"({"d":{"a":1,"b":{"x":1},"k":"kept"},"s":{"a":9,"b":{"x":9,"y":2},"c":3,"k":""}})"},
    {"{{ $c := deepCopy .m }}{{ $_ := set $c \"n\" 1 }}{{ .m }} {{ $c }}", "map[a:1] map[a:1 n:1]", false, R"({"m":{"a":1}})"},
    {"{{ set \"text\" \"k\" 1 }}", "error calling set: set: first argument must be a dict, got string", true},
    {"{{ hasKey .l \"a\" }}", "error calling hasKey: hasKey: expected a dict, got []interface {}", true, R"({"l":[]})"},
    // defaults and flow
    {"{{ default \"d\" .missing }} {{ default \"d\" \"\" }} {{ default \"d\" 0 }} {{ default \"d\" false }} {{ default \"d\" .e }} {{ default \"d\" .m }} {{ default \"d\" \"set\" }} {{ .missing | default \"piped\" }}",
     "d d d d d d set piped", false, R"({"e":[],"m":{}})"},
    {"{{ default \"d\" }}", "d"},
    {"{{ empty \"\" }} {{ empty 0 }} {{ empty .missing }} {{ empty \"x\" }} {{ empty (list 1) }}", "true true true false false"},
    {"{{ coalesce .missing \"\" 0 \"first\" \"second\" }} {{ coalesce \"\" 0 }}", "first <no value>"},
    {"{{ ternary \"y\" \"n\" true }} {{ true | ternary \"y\" \"n\" }} {{ ternary \"y\" \"n\" false }}", "y y n"},
    {"{{ ternary \"y\" \"n\" \"true\" }}", "wrong type for value; expected bool; got string", true},
    {"{{ required \"need x\" .x }}", "error calling required: need x", true},
    {"{{ required \"need x\" .x }}", "here", false, R"({"x":"here"})"},
    // encodings
    {"{{ b64enc \"hello\" }} {{ b64dec \"aGVsbG8=\" }} [{{ b64enc \"\" }}]", "aGVsbG8= hello []"},
    {"{{ b64dec \"%%%\" }}", "error calling b64dec: illegal base64 data at input byte 0", true},
    {"{{ toJson .m }}", R"({"a":[1,"x\u003cy",null,true],"b":{"c":1.5,"d":1e+21}})", false,
     R"({"m":{"b":{"c":1.5,"d":1e21},"a":[1,"x<y",null,true]}})"},
    {"{{ toPrettyJson .m }}", "{\n  \"a\": [\n    1\n  ],\n  \"e\": {}\n}", false, R"({"m":{"e":{},"a":[1]}})"},
    {"{{ (fromJson \"{\\\"a\\\":{\\\"b\\\":[1,2]}}\").a.b }}", "[1 2]"},
    {"{{ fromJson \"{not json\" }}", "error calling fromJson: invalid JSON", true},
    // arithmetic
    {"{{ add 1 2 3 }} {{ add1 9 }} {{ sub 5 7 }} {{ mul 2 3 4 }} {{ div 7 2 }} {{ mod 7 3 }} {{ add \"2\" 1.9 }}", "6 10 -2 24 3 1 3"},
    {"{{ div 1 0 }}", "error calling div: runtime error: integer divide by zero", true},
    {"{{ max 1 5 3 }} {{ min 4 2 8 }} {{ floor 1.7 }} {{ ceil 1.2 }} {{ round 3.14159 2 }} {{ round 2.5 0 }}", "5 2 1 2 3.14 3"},
    {"{{ int \"42\" }} {{ int64 3.9 }} {{ float64 \"1.5\" }} {{ atoi \"12\" }} {{ atoi \"x\" }} {{ int \"junk\" }}", "42 3 1.5 12 0 0"},
    {"{{ seq 3 }}|{{ seq 2 4 }}|{{ seq 0 2 6 }}|{{ seq 3 1 }}|{{ until 3 }}|{{ untilStep 0 10 4 }}|{{ until -2 }}|{{ untilStep 0 5 0 }}",
     "1 2 3|2 3 4|0 2 4 6|3 2 1|[0 1 2]|[0 4 8]|[0 -1]|[]"},
    {"{{ until 100000000 }}", "error calling until: too many items", true},
    // regular expressions
    {"{{ regexMatch \"^[a-z]+$\" \"abc\" }} {{ regexFind \"[0-9]+\" \"ab12cd34\" }} {{ regexFindAll \"[0-9]\" \"a1b2c3\" 2 }}",
     "true 12 [1 2]"},
    {"{{ regexReplaceAll \"a(x*)b\" \"-ab-axxb-\" \"${1}W\" }} {{ regexReplaceAllLiteral \"a(x*)b\" \"-ab-\" \"${1}\" }} {{ regexSplit \"z+\" \"pizza\" -1 }}",
     "-W-xxW- -${1}- [pi a]"},
    {"{{ regexMatch \"(\" \"x\" }}", "error calling regexMatch: error parsing regexp: missing ): (", true},
    // semantic versions
    {"{{ semverCompare \">=1.2.0 <2.0.0\" \"1.5.3\" }} {{ semverCompare \"^1.2\" \"2.0.0\" }} {{ semverCompare \"~1.2.3\" \"1.2.9\" }} {{ semverCompare \"1.2 - 1.4\" \"1.4.7\" }} {{ semverCompare \">=1.0 || <0.5\" \"0.4.0\" }}",
     "true false true true true"},
    {"{{ (semver \"v1.2.3-beta.1+b5\").Major }} {{ (semver \"1.2.3-beta.1\").Prerelease }}", "1 beta.1"},
    {"{{ semverCompare \">=1.0\" \"not-a-version\" }}", "error calling semverCompare: Invalid Semantic Version", true},
    // versions answer methods
    {"{{ (semver \"v1.2\").String }} {{ semver \"v1.2\" }} {{ (semver \"v1.2\").Original }} {{ (semver \"1.2.3-a+b\").Metadata }}",
     "1.2.0 1.2.0 v1.2 b"},
    {"{{ (semver \"1.0.0-alpha\").LessThan (semver \"1.0.0-alpha.1\") }} {{ (semver \"2.0.0\").GreaterThan (semver \"1.9.9\") }} "
     "{{ (semver \"1.0.0\").Equal (semver \"1.0.0+build\") }}",
     "true true true"},
    {"{{ (semver \"1.0.0\").Compare (semver \"1.0.0+build\") }} {{ (semver \"1.0.0\").Compare (semver \"1.0.1\") }} "
     "{{ semver \"2.0.0\" | (semver \"1.0.0\").Compare }}",
     "0 -1 -1"},
    {"{{ (semver \"v1.2.3\").IncMajor }} {{ (semver \"1.2.3\").IncMinor }} {{ (semver \"1.2.3\").IncPatch }} "
     "{{ (semver \"1.2.3-rc.1\").IncPatch }} {{ (semver \"v1.2.3\").IncPatch.Original }} {{ (semver \"1.2.3\").IncMinor.IncPatch }}",
     "2.0.0 1.3.0 1.2.4 1.2.3 v1.2.4 1.3.1"},
    {"{{ typeOf (semver \"1.2.3\") }} {{ if semver \"1.0.0\" }}set{{ end }} {{ printf \"%v|%s\" (semver \"1.2\") (semver \"1.2\") }}",
     "*semver.Version set 1.2.0|1.2.0"},
    {"{{ (semver \"1.2.3\").Nope }}", "can't evaluate field Nope in type *semver.Version", true},
    {"{{ (semver \"1.2.3\").LessThan }}", "wrong number of args for LessThan: want 1 got 0", true},
    {"{{ (semver \"1.2.3\").Major 1 }}", "wrong number of args for Major: want 0 got 1", true},
    {"{{ (semver \"1.2.3\").LessThan \"2.0.0\" }}",
     "error calling LessThan: wrong type for value; expected *semver.Version; got string", true},
    // printf as template authors write it
    {"{{ printf \"%c %U\" 65 0x1F600 }} {{ printf \"%[2]s %[1]s\" \"a\" \"b\" }}", "A U+1F600 b a"},
    // paths and URLs
    {"{{ base \"/a/b.txt\" }} {{ dir \"/a/b.txt\" }} {{ ext \"x/b.tar.gz\" }} {{ clean \"a//b/../c/.\" }} {{ isAbs \"/x\" }} {{ base \"\" }} {{ dir \"file\" }}",
     "b.txt /a .gz a/c true . ."},
    {"{{ $u := urlParse \"https://user:pw@host.example:8443/p/a%20th?q=1#frag\" }}{{ $u.scheme }}|{{ $u.host }}|{{ $u.hostname }}|{{ $u.path }}|{{ $u.query }}|{{ $u.fragment }}|{{ $u.userinfo }}",
     "https|host.example:8443|host.example|/p/a th|q=1|frag|user:pw"},
    {"{{ urlJoin (dict \"scheme\" \"https\" \"host\" \"h:1\" \"path\" \"/x y\" \"query\" \"a=b\") }}", "https://h:1/x%20y?a=b"},
    // digests and randomness
    {"{{ sha1sum \"abc\" }} {{ sha256sum \"\" }}",
     "a9993e364706816aba3e25717850c26c9cd0d89d e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"{{ uuidv4 }}", "030a1118-1f26-4d34-bb42-4950575e656c"},
    {"{{ randAlphaNum 8 | len }} {{ randNumeric 5 | regexMatch \"^[0-9]{5}$\" }} {{ randAlpha 6 | regexMatch \"^[A-Za-z]{6}$\" }} [{{ randAlpha 0 }}]",
     "8 true true []"},
    // environment
    {"{{ env \"HOME_DIR\" }} [{{ env \"NOPE\" }}] {{ expandenv \"at $HOME_DIR and ${HOME_DIR}/x, $NOPE. $\" }}",
     "/home/me [] at /home/me and /home/me/x, . $"},
    // types
    {"{{ typeOf 1 }} {{ typeOf \"s\" }} {{ typeOf .l }} {{ typeOf .m }} {{ typeOf 1.5 }} {{ typeOf nil }} {{ typeOf now }}",
     "int string []interface {} map[string]interface {} float64 <nil> time.Time", false, R"({"l":[],"m":{}})"},
    {"{{ kindOf .l }} {{ kindOf .m }} {{ kindIs \"string\" \"x\" }} {{ typeIs \"int\" 2 }} {{ kindOf nil }}", "slice map true true invalid",
     false, R"({"l":[],"m":{}})"},
    {"{{ deepEqual .a .b }} {{ deepEqual .a .c }}", "true false", false, R"({"a":{"x":[1]},"b":{"x":[1]},"c":{"x":[2]}})"},
    // dates
    {"{{ now | date \"2006-01-02\" }}", "2024-02-29"},
    {"{{ dateInZone \"2006-01-02T15:04:05Z07:00 MST Mon Jan 2 03:04:05PM .000\" now \"UTC\" }}",
     "2024-02-29T13:04:05Z UTC Thu Feb 29 01:04:05PM .123"},
    {"{{ dateInZone \"2006-01-02 15:04 -0700\" 0 \"Not/AZone\" }}", "1970-01-01 00:00 +0000"},
    {"{{ dateInZone \"15:04\" 0 \"UTC\\x00/x\" }}", "error calling dateInZone: invalid time zone name \"UTC\\x00/x\"", true},
    {"{{ toDate \"2006-01-02 15:04:05 -0700\" \"2023-06-30 08:15:00 +0200\" | unixEpoch }}", "1688105700"},
    {"{{ toDate \"2006-01-02\" \"2023-13-01\" }}", "error calling toDate: parsing time \"2023-13-01\" as \"2006-01-02\": cannot parse \"13-01\" as \"01\"", true},
    {"{{ now | dateModify \"-1.5h\" | dateInZone \"15:04:05\" | printf \"%s\" }}", "wrong number of args for dateInZone: want 3 got 2", true},
    {"{{ dateInZone \"15:04:05\" (now | dateModify \"-1.5h\") \"UTC\" }}", "11:34:05"},
    {"{{ duration 95 }} {{ duration \"3600\" }} {{ duration 0 }}", "1m35s 1h0m0s 0s"},
    {"{{ dateModify \"2x\" now }}", "error calling dateModify: time: unknown unit \"x\" in duration \"2x\"", true},
    {"{{ date \"2006\" \"yesterday\" }}", "error calling date: expected a date or seconds since 1970, got string", true},
};

// Runs Evaluate once for each row of kCases.
INSTANTIATE_TEST_SUITE_P(Table, Functions, ::testing::ValuesIn(kCases));

// Maps come out with keys sorted (a before b), nested list items sit at their key's indentation,
// and a list piped into nindent 2 moves every line two blanks right.
TEST(Functions, YamlOfNestedData) {
  auto r = Eval("{{ toYaml .m }}|{{ (fromYaml \"a:\\n  b: [1, x]\\n\").a.b }}|{{ toYaml .l | nindent 2 }}",
                R"({"m":{"b":{"c":"x","d":[1,2]},"a":true},"l":[{"k":"v"}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "a: true\nb:\n  c: x\n  d:\n  - 1\n  - 2|[1 x]|\n  - k: v");
  // An unclosed flow list must fail; only the fromYaml prefix and "yaml:" are checked, so the
  // reader's own wording may change.
  r = Eval("{{ fromYaml \"a: [\" }}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("error calling fromYaml: yaml:"), std::string::npos) << r.error().message();
}

// Replaces the process-wide codec, so toYaml and fromYaml must return whatever the replacement
// returns instead of the built-in format.
TEST(Functions, YamlGoesThroughTheCodecHook) {
  // A stand-in writer: one "key: value" line per scalar, two blanks per level, ending in a line break.
  std::function<void(const yaml::Value&, int, std::string&)> write = [&](const yaml::Value& v, int depth, std::string& out) {
    // Walks maps only: a nested map recurses one level deeper, and any other value is written as
    // its string when it is one, else through AsInt, which covers the data of this test.
    for (const auto& [k, e] : v.AsMap()) {
      out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + k.AsString() + ":";
      if (e.IsMap()) {
        out += "\n";
        write(e, depth + 1, out);
      } else {
        out += " " + (e.IsString() ? e.AsString() : std::to_string(e.AsInt())) + "\n";
      }
    }
  };
  YamlCodec codec;
  // Captures write by reference, so the codec must be cleared before this test's locals go away.
  codec.marshal = [&](const yaml::Value& v) -> zp::Result<std::string> {
    std::string out;
    write(v, 0, out);
    return out;
  };
  // Reads nothing: any text except "bad" becomes a one-key map holding the text under parsed,
  // which shows the call reached the codec.
  codec.unmarshal = [](std::string_view text) -> zp::Result<yaml::Value> {
    if (text == "bad") return zp::Error("yaml: bad document");
    return yaml::Value(yaml::Map{{"parsed", std::string(text)}});
  };
  SetYamlCodec(codec);
  // The writer ends every scalar line with a line break, yet the expected text has none after "e:
  // 2", so the final break is dropped before the text reaches nindent.
  auto r = Eval("{{ toYaml .m | nindent 2 }}|{{ (fromYaml \"k: v\").parsed }}", R"({"m":{"a":1,"b":{"c":"x","d":{"e":2}}}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "\n  a: 1\n  b:\n    c: x\n    d:\n      e: 2|k: v");
  // A codec error surfaces as the fromYaml call's error with the codec's own message kept.
  r = Eval("{{ fromYaml \"bad\" }}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("error calling fromYaml: yaml: bad document"), std::string::npos);
  // An empty codec puts the built-in one back; the toYaml 1 call afterwards shows that the default
  // works again.
  SetYamlCodec({});
  EXPECT_TRUE(Eval("{{ toYaml 1 }}").ok());
}

// Feeds each library function 411 argument lists: none, each of the ten kinds alone, every pair,
// and every pair followed by one of three extra values.
TEST(Functions, WrongArgumentTypesNeverCrash) {
  // Every library function with up to three arguments of every kind: a value or an error.
  yaml::Value::List list{1, "a"};
  yaml::Map map{{"k", "v"}};
  // An empty Value, one holding a default yaml::Value, a positive and a negative int, a string, a
  // float, a bool, a list, a map and a time; the negative int reaches count and index checks.
  const Value kinds[] = {Value(), Value(yaml::Value()), Value(1), Value(-5), Value("s"), Value(1.5), Value(true),
                         Value(yaml::Value(list)), Value(yaml::Value(map)), Value(kFixedNow)};
  for (const auto& [name, fn] : Library(TestOptions())) {
    // Results are discarded: a returned error is fine, and only a crash or an exception escaping
    // fn fails the test.
    std::vector<Value> args;
    (void)fn(args);
    for (const auto& a : kinds) {
      args = {a};
      (void)fn(args);
      for (const auto& b : kinds) {
        args = {a, b};
        (void)fn(args);
        for (const auto& c : {Value("x"), Value(2), Value(yaml::Value(list))}) {
          args = {a, b, c};
          (void)fn(args);
        }
      }
    }
  }
  // Reaching this line is the real check; SUCCEED only records it.
  SUCCEED();
}

TEST(GoTime, FormatAndParseRoundTrip) {
  // Fields are unix seconds, nanoseconds, offset in seconds and zone abbreviation; 3600 prints as
  // +01:00 and shifts 22:13:20 UTC to 23:13:20.
  Time t{1700000000, 5000000, 3600, "CET"};
  EXPECT_EQ(FormatTime(t, "Monday, 02-Jan-06 15:04:05.000 MST Z07:00"), "Tuesday, 14-Nov-23 23:13:20.005 CET +01:00");
  // _2 pads the day with a blank, __2 and 002 give the day of the year (318 for 14 November 2023),
  // 3 gives the 12-hour hour, and ,000 gives milliseconds after a comma (5000000 ns is 005).
  EXPECT_EQ(FormatTime(t, "_2 __2 002 3 pm 05,000"), "14 318 318 11 pm 20,005");
  // The +01:00 in the text wins over the UTC fallback, so the instant read back equals t's.
  auto p = ParseTime("2006-01-02T15:04:05.999999999Z07:00", "2023-11-14T23:13:20.005+01:00", "UTC");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->Unix, 1700000000);
  EXPECT_EQ(p->Nanos, 5000000);
  // 3723 s splits into 1 h, 2 min and 3 s; 1500000 ns is under a second and prints as 1.5ms; 1h30m
  // is 5400 s.
  EXPECT_EQ(FormatDuration(3723000000000), "1h2m3s");
  EXPECT_EQ(FormatDuration(1500000), "1.5ms");
  EXPECT_EQ(*ParseDuration("1h30m"), 5400000000000);
  // The result depends on the system's zone files, so the check runs only where Europe/Berlin is
  // found.
  auto z = InZone(Time{1700000000, 0, 0, "UTC"}, "Europe/Berlin");
  if (z) {
    EXPECT_EQ(FormatTime(*z, "15:04 MST"), "23:13 CET");
  }
}

// A zone name comes from template authors: a folder, a device or a NUL is an error, never a
// throw out of the engine; a zone that does not exist is simply unknown.
TEST(GoTime, ZoneLookUpFailures) {
  // The explicit length keeps the NUL and the byte after it in the view; the message shows the NUL
  // escaped as \x00.
  Time t{0, 0, 0, "UTC"};
  auto nul = LookUpZone(t, std::string_view("UTC\0x", 5));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message(), "invalid time zone name \"UTC\\x00x\"");
  // A well-formed name with no zone behind it is not an error, only an empty optional.
  auto unknown = LookUpZone(t, "No/Such_Zone");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
  // InZone folds the error case into an empty result as well.
  EXPECT_FALSE(InZone(t, std::string_view("UTC\0x", 5)).has_value());
  // The folder case can be checked only where the system keeps a Europe folder of zone files.
  struct stat st;
  if (::stat("/usr/share/zoneinfo/Europe", &st) == 0 && S_ISDIR(st.st_mode)) {
    auto folder = LookUpZone(t, "Europe");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "time zone \"Europe\" is not a zone file");
  }
}

}  // namespace
}  // namespace tmpl
