/*
 * Checks the YAML emitter by building event lists with small factory helpers, running them through
 * a fresh emitter per case and comparing the produced text or the reported problem string. Ev,
 * Scalar, SeqStart and MapStart build events, while Doc and Pair wrap a node in the stream,
 * document and mapping events the emitter requires around it. EmitAll feeds the events in order
 * and stops at the first refusal, recording the emitter's problem and error code. Other tests
 * drive the emitter directly to cover write failures, large outputs, text scanning, view events
 * and deep nesting.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "yaml/emitterh.h"

namespace {

using namespace yaml;

// Builds a bare event of the given type; document start and end are marked implicit so no "---" or
// "..." markers are written, and stream start is given UTF-8 encoding.
yaml_event_t Ev(yaml_event_type_t typ) {
  yaml_event_t e;
  e.typ = typ;
  if (typ == event_document_start || typ == event_document_end) e.implicit = true;
  if (typ == event_stream_start) e.encoding = encoding_utf8;
  return e;
}

// Builds a scalar event; both implicit flags are set only when no tag is given, so a tagged scalar
// must have its tag written and an untagged one may be written in any style.
yaml_event_t Scalar(std::string value, yaml_scalar_style_t style = scalar_style_plain, std::string tag = "") {
  yaml_event_t e;
  e.typ = event_scalar;
  e.value = std::move(value);
  e.tag = std::move(tag);
  e.implicit = e.quoted_implicit = e.tag.empty();
  e.style = style;
  return e;
}

// A literal-style scalar, used below to exercise the chomping and indentation indicators.
yaml_event_t Lit(std::string value) { return Scalar(std::move(value), scalar_style_literal); }
yaml_event_t SeqStart(yaml_style_t style = sequence_style_block) {
  yaml_event_t e = Ev(event_sequence_start);
  // Implicit so that no tag is expected on the collection start.
  e.implicit = true;
  e.style = style;
  return e;
}
yaml_event_t MapStart(yaml_style_t style = mapping_style_block) {
  yaml_event_t e = Ev(event_mapping_start);
  e.implicit = true;
  e.style = style;
  return e;
}
yaml_event_t SeqEnd() { return Ev(event_sequence_end); }
yaml_event_t MapEnd() { return Ev(event_mapping_end); }

// Output text plus the problem and error code from the first event the emitter refused; problem
// stays empty and error stays error_none when every event was accepted.
struct Outcome {
  std::string out;
  std::string problem;
  yaml_error_type_t error = error_none;
};

// Runs raw events through a fresh emitter with this program's settings.
Outcome EmitAll(std::vector<yaml_event_t> events, bool clear_open_ended = true) {
  Outcome o;
  yaml_emitter_t e;
  yaml_emitter_initialize(&e);
  yaml_emitter_set_output_string(&e, &o.out);
  yaml_emitter_set_unicode(&e, true);
  for (auto& ev : events) {
    // Clearing open_ended just before the stream end keeps the emitter from writing a closing
    // "..." after an open-ended document such as a plain root scalar; the Documents test shows
    // both results.
    if (ev.typ == event_stream_end && clear_open_ended) e.open_ended = false;
    // Events after a refused one are not fed, so problem and error describe the first failure
    // only.
    if (!yaml_emitter_emit(&e, &ev)) {
      o.problem = e.problem;
      o.error = e.error;
      break;
    }
  }
  // Runs on both the success and failure paths.
  yaml_emitter_delete(&e);
  return o;
}

// One implicit document holding `node` events.
std::vector<yaml_event_t> Doc(std::vector<yaml_event_t> node) {
  std::vector<yaml_event_t> v;
  // Every event here is implicit, so the output holds no "---" or "..." markers.
  v.push_back(Ev(event_stream_start));
  v.push_back(Ev(event_document_start));
  for (auto& n : node) v.push_back(std::move(n));
  v.push_back(Ev(event_document_end));
  v.push_back(Ev(event_stream_end));
  return v;
}

// Wraps a value as the single pair "a: value" in a block mapping.
std::vector<yaml_event_t> Pair(yaml_event_t value) {
  std::vector<yaml_event_t> v;
  v.push_back(MapStart());
  v.push_back(Scalar("a"));
  v.push_back(std::move(value));
  v.push_back(MapEnd());
  return v;
}

// One layout case: a label for failure messages, the node's events, and the exact expected output.
struct Case {
  const char* name;
  std::vector<yaml_event_t> node;
  std::string want;
};

TEST(Emitter, Layout) {
  // One byte over the 128-byte simple-key limit that the next two cases pin down: 128 bytes stay a
  // simple key, 129 move behind "?".
  std::string long_key(129, 'k');
  std::string long_text;
  // Builds "word0 word1 ... word29" with single spaces; pop_back drops the trailing space so the
  // text does not end in a space, which would force quoting.
  for (int i = 0; i < 30; ++i) long_text += "word" + std::to_string(i) + " ";
  long_text.pop_back();

  std::vector<Case> cases;
  cases.push_back({"simple pair", Pair(Scalar("1")), "a: 1\n"});
  cases.push_back({"empty mapping", {MapStart(), MapEnd()}, "{}\n"});
  cases.push_back({"empty sequence", {SeqStart(), SeqEnd()}, "[]\n"});
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar("a"), SeqStart(), SeqEnd(), MapEnd()};
    cases.push_back({"empty sequence as value", std::move(n), "a: []\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar("a"), SeqStart(), Scalar("x"), Scalar("y"), SeqEnd(), MapEnd()};
    cases.push_back({"sequence under a simple key is not indented", std::move(n), "a:\n- x\n- y\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar("a"), MapStart(), Scalar("b"), Scalar("c"), MapEnd(), MapEnd()};
    cases.push_back({"nested mapping", std::move(n), "a:\n  b: c\n"});
  }
  {
    std::vector<yaml_event_t> n{SeqStart(), SeqStart(), Scalar("1"), Scalar("2"), SeqEnd(), SeqEnd()};
    cases.push_back({"sequence in sequence", std::move(n), "- - 1\n  - 2\n"});
  }
  {
    std::vector<yaml_event_t> n{SeqStart(),  MapStart(),  Scalar("a"), Scalar("1"),
                                Scalar("b"), Scalar("2"), MapEnd(),    SeqEnd()};
    cases.push_back({"mapping in sequence", std::move(n), "- a: 1\n  b: 2\n"});
  }
  {
    std::vector<yaml_event_t> n{SeqStart(sequence_style_flow), Scalar("a"), Scalar("b c"), MapStart(), MapEnd(),
                                SeqEnd()};
    cases.push_back({"flow sequence", std::move(n), "[a, b c, {}]\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(mapping_style_flow), Scalar("a"), Scalar("1"), Scalar("b"),
                                SeqStart(),                   Scalar("x"), SeqEnd(),    MapEnd()};
    cases.push_back({"flow mapping", std::move(n), "{a: 1, b: [x]}\n"});
  }
  // Chomping follows the value's trailing breaks: none gives "|-", one gives "|", two give "|+".
  cases.push_back({"literal strip", Pair(Lit("x\ny")), "a: |-\n  x\n  y\n"});
  cases.push_back({"literal clip", Pair(Lit("x\n")), "a: |\n  x\n"});
  cases.push_back({"literal keep", Pair(Lit("x\n\n")), "a: |+\n  x\n\n"});
  // A first line starting with a space needs an explicit indentation indicator, here 2, so the
  // leading spaces stay part of the content.
  cases.push_back({"literal with indentation indicator", Pair(Lit("  x\ny")), "a: |2-\n    x\n  y\n"});
  // A tab, or a space before a line break, cannot be kept in a literal block, so the emitter falls
  // back to double quotes with escapes.
  cases.push_back({"literal not allowed with a tab", Pair(Lit("x\ty\nz")), "a: \"x\\ty\\nz\"\n"});
  cases.push_back({"literal not allowed with a space before a break", Pair(Lit("x \ny")), "a: \"x \\ny\"\n"});
  // In folded style a single break is written as an empty line, since one break between lines
  // would fold into a space when read back.
  cases.push_back({"folded", Pair(Scalar("x\ny", scalar_style_folded)), "a: >-\n  x\n\n  y\n"});
  // A tag starting with "!" that matches no directive is written as it stands.
  cases.push_back({"tag shortened", Pair(Scalar("name", scalar_style_plain, "!value")), "a: !value name\n"});
  cases.push_back({"tag with quoted text", Pair(Scalar("a: b", scalar_style_plain, "!value")), "a: !value 'a: b'\n"});
  // A tag that starts with neither "!" nor a known prefix is written verbatim in "!<...>".
  cases.push_back({"tag verbatim", Pair(Scalar("v", scalar_style_plain, "urn:x")), "a: !<urn:x> v\n"});
  // The standard "tag:yaml.org,2002:" prefix is written as the "!!" handle.
  cases.push_back({"standard tag", Pair(Scalar("//4=", scalar_style_plain, "tag:yaml.org,2002:binary")),
                   "a: !!binary //4=\n"});
  // Inside the tag suffix, the second "!" and the space are percent-escaped as %21 and %20.
  cases.push_back({"tag content escaped", Pair(Scalar("v", scalar_style_plain, "!a!b c")), "a: !a%21b%20c v\n"});
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar(long_key), Scalar("v"), MapEnd()};
    cases.push_back({"long key written after ?", std::move(n), "? " + long_key + "\n: v\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar(std::string(128, 'k')), Scalar("v"), MapEnd()};
    cases.push_back({"key of 128 bytes is simple", std::move(n), std::string(128, 'k') + ": v\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(), Lit("a\nb"), Scalar("v"), MapEnd()};
    cases.push_back({"multi-line key", std::move(n), "? |-\n  a\n  b\n: v\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar(long_key), SeqStart(), Scalar("x"), SeqEnd(), MapEnd()};
    cases.push_back({"sequence after a ? key's colon is indented", std::move(n),
                     "? " + long_key + "\n: - x\n"});
  }
  {
    // Broken at the first single space past column 80: a line may run one word over.
    std::string want = "a: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
                       "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
                       "  word25 word26 word27 word28 word29\n";
    // Worked numbers for the first line: "a: " plus word0 to word9 ends at column 62, word10 at 69
    // and word11 at 76; the space after word11 is not past 80, so word12 is still written, ending
    // at 83, and the break comes after it.
    cases.push_back({"long plain text wrapped", Pair(Scalar(long_text)), want});
  }
  {
    std::string key = long_text.substr(0, 120);
    std::vector<yaml_event_t> n{MapStart(), Scalar(key), Scalar("v"), MapEnd()};
    // 120 bytes is under the 128-byte limit, so the key stays simple and sits on one line although
    // it runs past column 80.
    cases.push_back({"simple key never wrapped", std::move(n), key + ": v\n"});
  }
  {
    std::vector<yaml_event_t> n{MapStart(), Scalar(long_text), Scalar("v"), MapEnd()};
    cases.push_back({"key written after ? may be wrapped", std::move(n),
                     "? word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
                     "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
                     "  word25 word26 word27 word28 word29\n: v\n"});
  }
  cases.push_back({"root plain scalar", {Scalar("hello")}, "hello\n"});
  cases.push_back({"tab escaped", Pair(Scalar("x\ty")), "a: \"x\\ty\"\n"});
  // Even with unicode output enabled, a character outside the Basic Multilingual Plane is written
  // as a \U escape in double quotes.
  cases.push_back({"emoji escaped", Pair(Scalar("\xF0\x9F\x98\x80")), "a: \"\\U0001F600\"\n"});
  // NUL and ESC take the short escapes \0 and \e.
  cases.push_back({"control character escaped", Pair(Scalar(std::string("a\0b\x1b", 4))), "a: \"a\\0b\\e\"\n"});
  // With unicode output enabled, printable non-ASCII characters are written as raw UTF-8 without
  // quoting.
  cases.push_back({"non-ASCII kept", Pair(Scalar("gr\xC3\xBC\xC3\x9F")), "a: gr\xC3\xBC\xC3\x9F\n"});
  // An empty plain value leaves "a: " with its trailing space.
  cases.push_back({"empty value", Pair(Scalar("")), "a: \n"});
  // A leading quote forces single-quoted style, inside which every quote is doubled.
  cases.push_back({"single quote doubled", Pair(Scalar("'x' y")), "a: '''x'' y'\n"});

  // Each case gets a fresh emitter through EmitAll, so no state carries between cases.
  for (auto& c : cases) {
    Outcome o = EmitAll(Doc(std::move(c.node)));
    EXPECT_EQ(o.problem, "") << c.name;
    EXPECT_EQ(o.out, c.want) << c.name;
  }
}

// Each text in the first list would read back differently as plain text, so the emitter must
// single-quote it; each in the second list contains an indicator only in a position where plain
// text allows it, so it stays plain.
TEST(Emitter, PlainRequestsThatNeedQuotes) {
  const std::vector<std::string> single = {"b: c", "!x", "&x", "*x", "#x", "%x", "@x", "[x", "{x", "|x", ">x",
                                           "'x", "\"x", "- x", "? x", ": x", "x:", "x: y", "x #y", " x", "x ",
                                           "`x", "---", "...x", "-"};
  for (const auto& v : single) {
    Outcome o = EmitAll(Doc(Pair(Scalar(v))));
    std::string quoted;
    // Builds the expected single-quoted form by doubling every quote, as in "'x" becoming "'''x'".
    for (char c : v) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    EXPECT_EQ(o.out, "a: '" + quoted + "'\n") << v;
  }
  // Each string is copied out of the initializer list into v.
  for (const std::string v : {"x-y", "a#b", "x:y", "-x", "?x", "1e3"}) {
    EXPECT_EQ(EmitAll(Doc(Pair(Scalar(v)))).out, "a: " + v + "\n") << v;
  }
}

// Covers document markers, the open-ended "..." rule, %YAML and %TAG directives, and anchors with
// aliases.
TEST(Emitter, Documents) {
  // A second document begins with "---".
  std::vector<yaml_event_t> v;
  v.push_back(Ev(event_stream_start));
  v.push_back(Ev(event_document_start));
  v.push_back(Scalar("a"));
  v.push_back(Ev(event_document_end));
  v.push_back(Ev(event_document_start));
  v.push_back(Scalar("b"));
  v.push_back(Ev(event_document_end));
  v.push_back(Ev(event_stream_end));
  // The first document has no "---"; the second implicit start still gets "---", written on the
  // same line as its plain scalar.
  EXPECT_EQ(EmitAll(std::move(v)).out, "a\n--- b\n");

  // The stream end writes "..." after a plain root scalar unless the owner cleared open_ended.
  EXPECT_EQ(EmitAll(Doc({Scalar("hello")}), false).out, "hello\n...\n");
  EXPECT_EQ(EmitAll(Doc({Scalar("hello")}), true).out, "hello\n");

  // An explicit document end writes "...".
  std::vector<yaml_event_t> w;
  w.push_back(Ev(event_stream_start));
  w.push_back(Ev(event_document_start));
  w.push_back(Scalar("a"));
  yaml_event_t end = Ev(event_document_end);
  end.implicit = false;
  w.push_back(std::move(end));
  w.push_back(Ev(event_stream_end));
  EXPECT_EQ(EmitAll(std::move(w)).out, "a\n...\n");

  // Directives.
  std::vector<yaml_event_t> d;
  d.push_back(Ev(event_stream_start));
  yaml_event_t ds = Ev(event_document_start);
  // Version 1.1 is accepted and written as "%YAML 1.1"; the ErrorTexts test shows 1.2 refused.
  ds.version_directive = yaml_version_directive_t{1, 1};
  ds.tag_directives.push_back({"!e!", "tag:example.com,2000:"});
  d.push_back(std::move(ds));
  d.push_back(Scalar("v", scalar_style_plain, "tag:example.com,2000:t"));
  d.push_back(Ev(event_document_end));
  d.push_back(Ev(event_stream_end));
  // A directive forces an explicit "---", and the scalar's tag is shortened through the "!e!"
  // handle to "!e!t".
  EXPECT_EQ(EmitAll(std::move(d)).out, "%YAML 1.1\n%TAG !e! tag:example.com,2000:\n--- !e!t v\n");

  // Anchors and aliases.
  yaml_event_t anchored = Scalar("1");
  anchored.anchor = "x";
  yaml_event_t alias = Ev(event_alias);
  alias.anchor = "x";
  std::vector<yaml_event_t> n;
  n.push_back(SeqStart());
  n.push_back(std::move(anchored));
  n.push_back(std::move(alias));
  n.push_back(SeqEnd());
  // The anchor is written as "&x" before the scalar, and the alias event as "*x".
  EXPECT_EQ(EmitAll(Doc(std::move(n))).out, "- &x 1\n- *x\n");
}

// An expected problem string and the events that should make the emitter report it.
struct ErrCase {
  const char* problem;
  std::vector<yaml_event_t> events;
};

TEST(Emitter, ErrorTexts) {
  std::vector<ErrCase> cases;
  // Prepends the required stream start so each case can start right after it.
  auto stream = [](std::vector<yaml_event_t> rest) {
    std::vector<yaml_event_t> v;
    v.push_back(Ev(event_stream_start));
    for (auto& e : rest) v.push_back(std::move(e));
    return v;
  };
  // A well-formed document whose only fault is the given %TAG handle or prefix.
  auto with_directive = [&](std::string handle, std::string prefix) {
    yaml_event_t ds = Ev(event_document_start);
    ds.tag_directives.push_back({std::move(handle), std::move(prefix)});
    std::vector<yaml_event_t> r;
    r.push_back(std::move(ds));
    r.push_back(Scalar("x"));
    r.push_back(Ev(event_document_end));
    return stream(std::move(r));
  };
  {
    std::vector<yaml_event_t> v;
    v.push_back(Ev(event_document_start));
    v.push_back(Scalar("x"));
    // The very first event must be a stream start.
    cases.push_back({"expected STREAM-START", std::move(v)});
  }
  {
    std::vector<yaml_event_t> r;
    r.push_back(Scalar("x"));
    cases.push_back({"expected DOCUMENT-START or STREAM-END", stream(std::move(r))});
  }
  {
    std::vector<yaml_event_t> r;
    r.push_back(Ev(event_document_start));
    r.push_back(Scalar("x"));
    r.push_back(Scalar("y"));
    // Two root nodes in one document: after the first, only a document end is accepted.
    cases.push_back({"expected DOCUMENT-END", stream(std::move(r))});
  }
  {
    std::vector<yaml_event_t> r;
    r.push_back(Ev(event_stream_end));
    r.push_back(Scalar("x"));
    cases.push_back({"expected nothing after STREAM-END", stream(std::move(r))});
  }
  {
    std::vector<yaml_event_t> r;
    r.push_back(Ev(event_document_start));
    r.push_back(Ev(event_document_end));
    // A document must hold exactly one root node, so an end right after the start is refused.
    cases.push_back({"expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got document end",
                     stream(std::move(r))});
  }
  {
    yaml_event_t ds = Ev(event_document_start);
    ds.version_directive = yaml_version_directive_t{1, 2};
    std::vector<yaml_event_t> r;
    r.push_back(std::move(ds));
    r.push_back(Scalar("x"));
    // Version 1.2 is refused as incompatible.
    cases.push_back({"incompatible %YAML directive", stream(std::move(r))});
  }
  {
    yaml_event_t ds = Ev(event_document_start);
    ds.tag_directives.push_back({"!a!", "p:"});
    ds.tag_directives.push_back({"!a!", "q:"});
    std::vector<yaml_event_t> r;
    r.push_back(std::move(ds));
    r.push_back(Scalar("x"));
    // The same handle declared twice in one document start is refused even though the prefixes
    // differ.
    cases.push_back({"duplicate %TAG directive", stream(std::move(r))});
  }
  cases.push_back({"tag handle must not be empty", with_directive("", "p:")});
  cases.push_back({"tag handle must start with '!'", with_directive("a!", "p:")});
  cases.push_back({"tag handle must end with '!'", with_directive("!a", "p:")});
  // The "." between the "!" characters is not alphanumeric.
  cases.push_back({"tag handle must contain alphanumerical characters only", with_directive("!a.b!", "p:")});
  cases.push_back({"tag prefix must not be empty", with_directive("!a!", "")});
  {
    yaml_event_t a = Ev(event_alias);
    std::vector<yaml_event_t> n;
    n.push_back(std::move(a));
    // The alias event carries no anchor name here.
    cases.push_back({"alias value must not be empty", Doc(std::move(n))});
  }
  {
    yaml_event_t a = Ev(event_alias);
    a.anchor = "a.b";
    std::vector<yaml_event_t> n;
    n.push_back(std::move(a));
    cases.push_back({"alias value must contain alphanumerical characters only", Doc(std::move(n))});
  }
  {
    yaml_event_t s = Scalar("x");
    s.anchor = "a b";
    std::vector<yaml_event_t> n;
    n.push_back(std::move(s));
    cases.push_back({"anchor value must contain alphanumerical characters only", Doc(std::move(n))});
  }
  {
    yaml_event_t s = Scalar("x");
    s.implicit = s.quoted_implicit = false;
    std::vector<yaml_event_t> n;
    n.push_back(std::move(s));
    // An untagged scalar with both implicit flags cleared gives the emitter no way to write it.
    cases.push_back({"neither tag nor implicit flags are specified", Doc(std::move(n))});
  }
  // Invalid UTF-8 in a tagged scalar is refused, never written or crashed on.
  cases.push_back({"scalar value must be valid UTF-8", Doc(Pair(Scalar("\xFF\xFE", scalar_style_plain, "!v")))});
  cases.push_back({"scalar value must be valid UTF-8", Doc(Pair(Scalar("a\xE2\x82", scalar_style_plain, "!v")))});
  cases.push_back({"tag value must be valid UTF-8", Doc(Pair(Scalar("x", scalar_style_plain, "!\xC3")))});

  for (auto& c : cases) {
    Outcome o = EmitAll(std::move(c.events));
    EXPECT_EQ(o.problem, c.problem);
    // Every case here must be classed as an emitter error, not a writer error.
    EXPECT_EQ(o.error, error_emitter) << c.problem;
  }

  // Two checks that no event sequence reaches (only non-empty anchors and tags are analysed).
  yaml_emitter_t e;
  yaml_emitter_initialize(&e);
  // Called directly because, as the comment above notes, no event sequence reaches these two
  // checks.
  EXPECT_FALSE(yaml_emitter_analyze_anchor(&e, "", false));
  EXPECT_EQ(e.problem, "anchor value must not be empty");
  EXPECT_FALSE(yaml_emitter_analyze_tag(&e, ""));
  EXPECT_EQ(e.problem, "tag value must not be empty");
  EXPECT_EQ(e.error, error_emitter);
}

// Ignores the text it is given and reports a fixed failure message for every write.
std::string FailingHandler(yaml_emitter_t*, std::string_view) { return "disk full"; }

TEST(Emitter, WriterError) {
  yaml_emitter_t e;
  yaml_emitter_initialize(&e);
  // Set after initialize; no output string is attached, so every write goes to the failing
  // handler.
  e.write_handler = FailingHandler;
  auto events = Doc(Pair(Scalar("1")));
  bool ok = true;
  for (auto& ev : events) {
    ok = yaml_emitter_emit(&e, &ev);
    if (!ok) break;
  }
  // The emitter reports the handler's message prefixed with "write error: " and classes it as
  // error_writer.
  EXPECT_FALSE(ok);
  EXPECT_EQ(e.error, error_writer);
  EXPECT_EQ(e.problem, "write error: disk full");
}

// Two hundred lines, each ending in a three-byte euro sign, so the output spans more than one
// buffer's worth and multi-byte characters must come out whole wherever a flush happens.
TEST(Emitter, LongOutputCrossesTheBuffer) {
  std::vector<yaml_event_t> n;
  n.push_back(SeqStart());
  std::string want;
  for (int i = 0; i < 200; ++i) {
    n.push_back(Scalar("item" + std::to_string(i) + "\xE2\x82\xAC"));
    want += "- item" + std::to_string(i) + "\xE2\x82\xAC\n";
  }
  n.push_back(SeqEnd());
  EXPECT_EQ(EmitAll(Doc(std::move(n))).out, want);
}

TEST(Emitter, OutputLargerThanTheBuffer) {
  std::vector<yaml_event_t> n;
  n.push_back(SeqStart());
  std::string want;
  // Each line is at least 11 bytes ("- item0" plus three euro bytes and a newline), so 3 *
  // kOutputBufferSize / 10 lines give more than three times the buffer size.
  for (std::size_t i = 0; i < 3 * kOutputBufferSize / 10; ++i) {
    n.push_back(Scalar("item" + std::to_string(i) + "\xE2\x82\xAC"));
    want += "- item" + std::to_string(i) + "\xE2\x82\xAC\n";
  }
  // One plain text and one quoted text, each longer than the buffer.
  const std::string word(kOutputBufferSize + 7, 'w');
  n.push_back(Scalar(word));
  want += "- " + word + "\n";
  n.push_back(Scalar(word + "\x01", scalar_style_double_quoted));
  // The trailing control byte 0x01 is written as the escape \x01 in double quotes.
  want += "- \"" + word + "\\x01\"\n";
  n.push_back(SeqEnd());
  EXPECT_EQ(EmitAll(Doc(std::move(n))).out, want);
}

// Checks the three flags the scan reports: valid UTF-8, presence of a "\n", and whether the text
// belongs to the simple set.
TEST(Emitter, ScanText) {
  struct Case {
    std::string text;
    bool utf8, newline, simple;
  };
  // "a:b" and "a#b" are not simple here, though the emitter writes "x:y" and "a#b" plain above, so
  // the simple flag marks a stricter set than plain output allows; when the text is not valid
  // UTF-8, newline and simple are false as well, even with a "\n" present.
  const std::vector<Case> cases = {
      {"", true, false, false},
      {"a b", true, false, true},
      {"a ", true, false, false},
      {" a", true, false, false},
      {"-", true, false, false},
      {"-a", true, false, true},
      {"- a", true, false, false},
      {"---x", true, false, false},
      {"...x", true, false, false},
      {".5", true, false, true},
      {"a:b", true, false, false},
      {"a#b", true, false, false},
      {"a\tb", true, false, false},
      {"a\nb", true, true, false},
      {"*a", true, false, false},
      {"\xC3\xA9t\xC3\xA9", true, false, true},
      {"a\xC2\x85", true, false, false},               // next line is a line break
      {"a\xE2\x80\xA8", true, false, false},           // line separator
      {"\xEF\xBB\xBF", true, false, false},            // byte order mark
      {"a\xF0\x9F\x98\x80", true, false, false},       // written escaped
      {"a\xC3", false, false, false},                   // cut short
      {"a\n\xED\xA0\x80", false, false, false},          // surrogate
      {"\xC0\x80", false, false, false},                // overlong
  };
  for (const auto& c : cases) {
    const yaml_text_scan_t got = yaml_emitter_scan_text(c.text, true);
    EXPECT_EQ(got.utf8, c.utf8) << c.text;
    EXPECT_EQ(got.newline, c.newline) << c.text;
    EXPECT_EQ(got.simple, c.simple) << c.text;
  }
  // With false as the second argument, the same non-ASCII text is not simple, while plain ASCII
  // stays simple.
  EXPECT_FALSE(yaml_emitter_scan_text("\xC3\xA9", false).simple);
  EXPECT_TRUE(yaml_emitter_scan_text("e", false).simple);
}

// Events handed over as views, with the caller's scan, come out as whole events do, with the
// emitter's own analysis; with ASCII-only output too, where the caller's scan does not hold.
TEST(Emitter, ViewEventsMatchWholeEvents) {
  // Covers plain, non-ASCII, indicator, leading-space, multi-line, empty, byte-order-mark, tab and
  // comment-like texts.
  const std::vector<std::string> texts = {"plain", "a b", "\xC3\xA9t\xC3\xA9", "-x", "a: b", " lead", "x\ny",
                                          "", "\xEF\xBB\xBF", "tab\there", "#c"};
  for (bool unicode : {true, false}) {
    for (const std::string& text : texts) {
      for (yaml_scalar_style_t style : {scalar_style_plain, scalar_style_literal}) {
        // Places the text as a key, as a value in the chosen style, and inside a flow sequence, so
        // simple-key, block and flow paths all see it.
        auto node = [&] {
          std::vector<yaml_event_t> v;
          v.push_back(MapStart());
          v.push_back(Scalar(text));
          v.push_back(Scalar(text, style));
          v.push_back(MapEnd());
          v.push_back(SeqStart(sequence_style_flow));
          v.push_back(Scalar(text));
          v.push_back(SeqEnd());
          return v;
        };
        // Wraps the node in a block sequence inside one implicit document.
        auto wrap = [&](std::vector<yaml_event_t> inner) {
          std::vector<yaml_event_t> v;
          v.push_back(SeqStart());
          for (auto& e : inner) v.push_back(std::move(e));
          v.push_back(SeqEnd());
          return Doc(std::move(v));
        };
        std::string whole_out, view_out;
        for (bool views : {false, true}) {
          std::string& out = views ? view_out : whole_out;
          yaml_emitter_t e;
          yaml_emitter_initialize(&e);
          yaml_emitter_set_output_string(&e, &out);
          // With unicode false, a scan made with true can call non-ASCII text simple when this
          // emitter would not, which is the case the test's own comment says must still match.
          yaml_emitter_set_unicode(&e, unicode);
          std::vector<yaml_event_t> events = wrap(node());
          for (auto& ev : events) {
            if (ev.typ == event_stream_end) e.open_ended = false;
            bool ok;
            if (views) {
              yaml_emitter_event_t v = yaml_emitter_view_of(ev);
              // Scanned as unicode output regardless of the emitter's setting, and only the utf8
              // and simple flags are handed over.
              const yaml_text_scan_t scan = yaml_emitter_scan_text(ev.value, true);
              v.value_is_utf8 = scan.utf8;
              v.value_is_simple = scan.simple;
              ok = yaml_emitter_emit_view(&e, v);
            } else {
              ok = yaml_emitter_emit(&e, &ev);
            }
            // ASSERT_TRUE returns from the whole test on the first refused event, skipping the
            // remaining combinations.
            ASSERT_TRUE(ok) << e.problem;
          }
          // After the stream end, no events should be left waiting in the emitter.
          EXPECT_TRUE(yaml_emitter_idle(&e));
          yaml_emitter_delete(&e);
        }
        EXPECT_EQ(view_out, whole_out) << text << " unicode=" << unicode;
      }
    }
  }
}

// Nested collections keep events waiting in the queue for a long time; whole events must stay
// alive there until they are handled.
TEST(Emitter, DeepNestingKeepsWholeEventsAlive) {
  std::vector<yaml_event_t> n;
  std::string want;
  // Deep enough that many events sit queued at once before the innermost value arrives.
  const int depth = 150;
  for (int i = 0; i < depth; ++i) {
    n.push_back(MapStart());
    // Long keys live outside the events, so a dropped event would show.
    n.push_back(Scalar("key-" + std::string(20, 'k') + std::to_string(i)));
    // Worked example for i = 3: six spaces, "key-", twenty 'k', "3" and ":" then a newline; only
    // the last key, at i = 149, is followed by a space and the value on the same line.
    want += (i == 0 ? "" : std::string(static_cast<std::size_t>(2 * i), ' ')) + "key-" + std::string(20, 'k') +
            std::to_string(i) + ":" + (i + 1 == depth ? " " : "\n");
  }
  n.push_back(Scalar("end-of-the-line-value"));
  want += "end-of-the-line-value\n";
  // One mapping end per level, closing the innermost mapping first.
  for (int i = 0; i < depth; ++i) n.push_back(MapEnd());
  EXPECT_EQ(EmitAll(Doc(std::move(n))).out, want);
}

// Checks the UTF-8 validator on the empty string, a mix of one- to four-byte characters, and each
// kind of malformed input.
TEST(Emitter, ValidUTF8) {
  EXPECT_TRUE(IsValidUTF8(""));
  EXPECT_TRUE(IsValidUTF8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUTF8("\xC0\x80"));          // overlong
  EXPECT_FALSE(IsValidUTF8("\xED\xA0\x80"));      // surrogate
  // Decodes to U+110000, one past the highest code point.
  EXPECT_FALSE(IsValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(IsValidUTF8("\xE2\x82"));          // cut short
  // A lone continuation byte with no lead byte.
  EXPECT_FALSE(IsValidUTF8("\x80"));
}

}  // namespace
