/*
 * Tests the YAML parser by checking the events it emits. Three helpers feed input to it. Events
 * and Fail go through the yamlevents notation printer and compare printed lines. RawEvents pulls
 * yaml_event_t values straight from yaml_parser_parse so tests can inspect their fields. The tests
 * cover document boundaries, directives and tags, node kinds, scalar styles and implicit flags,
 * events owning their text, behaviour after an error or stream end, the nesting limit, and the
 * error record each failure leaves in the parser.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tools/yaml-events/event_notation.h"
#include "yaml/yamlh.h"

namespace yaml {
namespace {

using Lines = std::vector<std::string>;

// With marks set, each line ends with start and end positions written as line:column@index. The
// lines are returned even on failure, so the caller's comparison also shows where output stopped.
Lines Events(std::string_view in, bool marks = false) {
  yamlevents::EventsResult r;
  yamlevents::ParseEvents(in, marks, &r);
  EXPECT_TRUE(r.ok) << in << ": " << yamlevents::ErrorText(r.parser);
  return r.lines;
}

// Returns the whole result so a test can read the parser's error record and any lines printed
// before the error.
std::unique_ptr<yamlevents::EventsResult> Fail(std::string_view in) {
  auto r = std::make_unique<yamlevents::EventsResult>();
  yamlevents::ParseEvents(in, false, r.get());
  EXPECT_FALSE(r->ok) << in;
  return r;
}

// Stops on a false return or a none event. On success a none event comes only after stream end.
std::vector<yaml_event_t> RawEvents(std::string_view in) {
  yaml_parser_t p;
  yaml_parser_set_input_string(&p, in);
  std::vector<yaml_event_t> out;
  yaml_event_t e;
  while (yaml_parser_parse(&p, &e) && e.typ != event_none) out.push_back(std::move(e));
  EXPECT_EQ(p.error, error_none) << p.problem;
  return out;
}

TEST(Parser, EmptyInputGivesStreamStartAndEndAtOrigin) {
  // Empty or comment-only input still yields a stream start and end pair, both at index 0.
  EXPECT_EQ(Events("", true), (Lines{"+STR 0:0@0-0:0@0", "-STR 0:0@0-0:0@0"}));
  EXPECT_EQ(Events("# c\n\n"), (Lines{"+STR", "-STR"}));
}

TEST(Parser, SimpleMappingEventsAndMarks) {
  EXPECT_EQ(Events("a: 1", true), (Lines{
                                      "+STR 0:0@0-0:0@0",
                                      "+DOC 0:0@0-0:0@0",
                                      "+MAP 0:0@0-0:0@0",
                                      "=VAL :a 0:0@0-0:1@1",
                                      "=VAL :1 0:3@3-0:4@4",
                                      "-MAP 1:0@4-1:0@4",
                                      "-DOC 1:0@4-1:0@4",
                                      "-STR 1:0@4-1:0@4",
                                  }));
  // The eight events are: stream start, document start, mapping start, key, value, mapping end,
  // document end and stream end.
  std::vector<yaml_event_t> ev = RawEvents("a: 1");
  ASSERT_EQ(ev.size(), 8u);
  EXPECT_FALSE(ev[1].implicit);  // an implicit document start carries implicit false
  EXPECT_TRUE(ev[2].implicit);
  EXPECT_EQ(ev[2].mapping_style(), mapping_style_block);
  EXPECT_TRUE(ev[3].implicit);
  EXPECT_FALSE(ev[3].quoted_implicit);
  EXPECT_EQ(ev[3].scalar_style(), scalar_style_plain);
  // The document end is implicit because no "..." follows the content.
  EXPECT_TRUE(ev[6].implicit);
  EXPECT_EQ(ev[0].encoding, encoding_utf8);
}

TEST(Parser, DocumentsAndDirectives) {
  // A second "..." with no document between them emits nothing. The explicit marker is echoed only
  // on events that came from an explicit "---" or "...".
  EXPECT_EQ(Events("a\n...\n...\n---\nb"),
            (Lines{"+STR", "+DOC", "=VAL :a", "-DOC ...", "+DOC ---", "=VAL :b", "-DOC", "-STR"}));
  // A "---" with nothing after it gives the document an empty plain scalar.
  EXPECT_EQ(Events("--- \n"), (Lines{"+STR", "+DOC ---", "=VAL :", "-DOC", "-STR"}));
  // The directives ride on the document start, ev[1]. The scalar's tag is the prefix with the
  // suffix appended: "tag:e.com,2000:" plus "x".
  std::vector<yaml_event_t> ev = RawEvents("%YAML 1.1\n%TAG !e! tag:e.com,2000:\n--- !e!x y\n");
  ASSERT_GE(ev.size(), 3u);
  ASSERT_TRUE(ev[1].version_directive.has_value());
  EXPECT_EQ(ev[1].version_directive->major, 1);
  EXPECT_EQ(ev[1].version_directive->minor, 1);
  ASSERT_EQ(ev[1].tag_directives.size(), 1u);
  EXPECT_EQ(ev[1].tag_directives[0].handle, "!e!");
  EXPECT_EQ(ev[1].tag_directives[0].prefix, "tag:e.com,2000:");
  // The document start is marked at the origin, where the directives begin, not at the "---".
  EXPECT_EQ(ev[1].start_mark, (yaml_mark_t{0, 0, 0}));
  EXPECT_EQ(ev[2].tag, "tag:e.com,2000:x");
  // The directive does not carry over to the next document.
  auto r = Fail("%TAG !e! tag:e.com,2000:\n--- !e!x y\n--- !e!x y");
  EXPECT_EQ(r->parser.problem, "found undefined tag handle");
  EXPECT_EQ(r->parser.problem_mark.line, 2);
  // An explicit %TAG ! overrides the default.
  EXPECT_EQ(Events("%TAG ! tag:a:\n--- !x y"), (Lines{"+STR", "+DOC ---", "=VAL <tag:a:x> :y", "-DOC", "-STR"}));
}

TEST(Parser, NodesCollectionsAndEmptyScalars) {
  struct Row {
    const char* in;
    Lines want;
  } rows[] = {
      {"a:", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :", "-MAP", "-DOC", "-STR"}},
      {"? a", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :", "-MAP", "-DOC", "-STR"}},
      {"a:\n- b\n- c", {"+STR", "+DOC", "+MAP", "=VAL :a", "+SEQ", "=VAL :b", "=VAL :c", "-SEQ", "-MAP", "-DOC", "-STR"}},
      {"[a, b, ]", {"+STR", "+DOC", "+SEQ []", "=VAL :a", "=VAL :b", "-SEQ", "-DOC", "-STR"}},
      {"[a: 1, b]",
       {"+STR", "+DOC", "+SEQ []", "+MAP {}", "=VAL :a", "=VAL :1", "-MAP", "=VAL :b", "-SEQ", "-DOC", "-STR"}},
      {"[ ? ]", {"+STR", "+DOC", "+SEQ []", "+MAP {}", "=VAL :", "=VAL :", "-MAP", "-SEQ", "-DOC", "-STR"}},
      {"{a, b: c}", {"+STR", "+DOC", "+MAP {}", "=VAL :a", "=VAL :", "=VAL :b", "=VAL :c", "-MAP", "-DOC", "-STR"}},
      {"!foo x", {"+STR", "+DOC", "=VAL <!foo> :x", "-DOC", "-STR"}},
      {"!!int 3", {"+STR", "+DOC", "=VAL <tag:yaml.org,2002:int> :3", "-DOC", "-STR"}},
      {"!<tag:x> y", {"+STR", "+DOC", "=VAL <tag:x> :y", "-DOC", "-STR"}},
      {"[!!str, a]", {"+STR", "+DOC", "+SEQ []", "=VAL <tag:yaml.org,2002:str,> :a", "-SEQ", "-DOC", "-STR"}},
      {"a: &x\nb: 1", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL &x :", "=VAL :b", "=VAL :1", "-MAP", "-DOC", "-STR"}},
      {"a: !t\nb: 1", {"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL <!t> :", "=VAL :b", "=VAL :1", "-MAP", "-DOC", "-STR"}},
      {"- &a x\n- *a", {"+STR", "+DOC", "+SEQ", "=VAL &a :x", "=ALI *a", "-SEQ", "-DOC", "-STR"}},
      {"&m !!map {a: b}", {"+STR", "+DOC", "+MAP {} &m <tag:yaml.org,2002:map>", "=VAL :a", "=VAL :b", "-MAP", "-DOC", "-STR"}},
      {"\"\\x41\\u00e9\"", {"+STR", "+DOC", "=VAL \"A\xC3\xA9", "-DOC", "-STR"}},
      {"'it''s \\ ok'\n", {"+STR", "+DOC", "=VAL 'it's \\\\ ok", "-DOC", "-STR"}},
      {"k: |1\n  a\n", {"+STR", "+DOC", "+MAP", "=VAL :k", "=VAL | a\\n", "-MAP", "-DOC", "-STR"}},
      {">\n a\n b\n\n c\n", {"+STR", "+DOC", "=VAL >a b\\nc\\n", "-DOC", "-STR"}},
      {"|+\n a\n b\n\n\n", {"+STR", "+DOC", "=VAL |a\\nb\\n\\n\\n", "-DOC", "-STR"}},
  };
  // In this table a missing value becomes an empty plain scalar, a trailing comma in a flow
  // sequence is accepted, "|1" keeps one extra space of indentation, ">" joins lines with a space
  // and turns a blank line into a newline, and "|+" keeps every trailing newline.
  for (const Row& r : rows) EXPECT_EQ(Events(r.in), r.want) << r.in;
}

TEST(Parser, ScalarStylesAndImplicitFlags) {
  std::vector<yaml_event_t> ev = RawEvents("- a\n- 'b'\n- ! \"c\"\n- !!str d\n- !x 'e'\n- |\n  f\n");
  // There are twelve events: the stream, document and sequence starts, six scalars at 3 to 8, then
  // the three ends.
  ASSERT_EQ(ev.size(), 12u);
  struct Want {
    yaml_scalar_style_t style;
    bool implicit, quoted_implicit;
  } want[] = {{scalar_style_plain, true, false},         {scalar_style_single_quoted, false, true},
              {scalar_style_double_quoted, true, false}, {scalar_style_plain, false, false},
              {scalar_style_single_quoted, false, false}, {scalar_style_literal, false, true}};
  // Untagged plain or untagged quoted scalars set implicit or quoted_implicit. The bare "!" tag
  // still gives implicit true for a double-quoted scalar, while !!str and !x clear both flags.
  for (int i = 0; i < 6; i++) {
    const yaml_event_t& e = ev[static_cast<size_t>(3 + i)];
    EXPECT_EQ(e.scalar_style(), want[i].style) << i;
    EXPECT_EQ(e.implicit, want[i].implicit) << i;
    EXPECT_EQ(e.quoted_implicit, want[i].quoted_implicit) << i;
  }
  // ev[5] is the third scalar, and the non-specific tag is stored as written.
  EXPECT_EQ(ev[5].tag, "!");
}

TEST(Parser, EventsOwnTheirTextsAfterTheParserIsGone) {
  std::vector<yaml_event_t> kept;
  {
    std::string doc;
    // 300 keys with anchored, tagged values give 600 scalars between the three opening and three
    // closing events.
    for (int i = 0; i < 300; i++) doc += "k" + std::to_string(i) + ": &a" + std::to_string(i) + " !!str v" + std::to_string(i) + "\n";
    auto p = std::make_unique<yaml_parser_t>();
    yaml_parser_set_input_string(p.get(), doc);
    yaml_event_t e;
    while (yaml_parser_parse(p.get(), &e) && e.typ != event_none) kept.push_back(std::move(e));
    // The parser is destroyed and the source overwritten before any check, so the values must live
    // in the events themselves.
    p.reset();
    std::fill(doc.begin(), doc.end(), 'X');
  }
  ASSERT_EQ(kept.size(), 3u + 600u + 3u);
  EXPECT_EQ(kept[3].value, "k0");
  EXPECT_EQ(kept[4].value, "v0");
  // The anchor is stored without its "&", and the tag is stored already expanded.
  EXPECT_EQ(kept[4].anchor, "a0");
  EXPECT_EQ(kept[4].tag, "tag:yaml.org,2002:str");
  // kept[602] is 3 plus 599, the value of the last pair.
  EXPECT_EQ(kept[602].value, "v299");
}

TEST(Parser, AfterAnErrorEveryLaterCallReturnsThatError) {
  yaml_parser_t p;
  yaml_parser_set_input_string(&p, "[a b] c");
  yaml_event_t e;
  bool ok = true;
  // "[a b] c" fails within the first few calls. The bound of 10 only guards against a loop that
  // never fails.
  for (int i = 0; i < 10 && ok; i++) ok = yaml_parser_parse(&p, &e);
  ASSERT_FALSE(ok);
  std::string problem = p.problem;
  yaml_mark_t mark = p.problem_mark;
  // Each later call must fail again, leave the event empty and keep the first problem and mark
  // unchanged.
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(yaml_parser_parse(&p, &e));
    EXPECT_EQ(e.typ, event_none);
    EXPECT_EQ(p.problem, problem);
    EXPECT_EQ(p.problem_mark, mark);
  }
}

TEST(Parser, AfterTheStreamEndCallsGiveEmptyEvents) {
  yaml_parser_t p;
  yaml_parser_set_input_string(&p, "a");
  yaml_event_t e;
  while (yaml_parser_parse(&p, &e) && e.typ != event_stream_end) {
  }
  // After stream end the parser keeps reporting success but gives only none events.
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(yaml_parser_parse(&p, &e));
    EXPECT_EQ(e.typ, event_none);
  }
}

TEST(Parser, DeepNestingFailsWithTheDepthErrorNotACrash) {
  // Each input opens 100000 collections, far past the 10000 limit. The limit is reported by the
  // scanner, not hit as a stack overflow.
  for (std::string in : {std::string(100000, '['), std::string(100000, '{'), "a: " + std::string(100000, '[')}) {
    auto r = Fail(in);
    EXPECT_EQ(r->parser.error, error_scanner);
    EXPECT_EQ(r->parser.problem, "exceeded maximum nesting depth of 10000");
  }
  std::string blocks;
  // 20000 nested block sequences reach the same limit through indentation rather than brackets.
  for (int i = 0; i < 20000; i++) blocks += "- ";
  auto r = Fail(blocks);
  EXPECT_EQ(r->parser.problem, "exceeded maximum nesting depth of 10000");
}

TEST(Parser, EventKindNames) {
  EXPECT_EQ(String(event_none), "none");
  EXPECT_EQ(String(event_stream_start), "stream start");
  EXPECT_EQ(String(event_document_end), "document end");
  EXPECT_EQ(String(event_mapping_start), "mapping start");
  EXPECT_EQ(String(event_sequence_end), "sequence end");
  // A value outside the enum is rendered with its number instead of failing.
  EXPECT_EQ(String(static_cast<yaml_event_type_t>(42)), "unknown event 42");
}

// Marks are written as {index, line, column}. Rows whose error has no context use an empty string
// and a default mark.
struct ErrorRow {
  const char* in;
  const char* context;
  const char* problem;
  yaml_mark_t context_mark;
  yaml_mark_t problem_mark;
};

TEST(Parser, ErrorTable) {
  // For most parser errors the context mark points at the start of the enclosing construct and the
  // problem mark at the offending token. Both version 1.2 and 2.1 are rejected, with the mark at
  // the origin.
  const ErrorRow rows[] = {
      {"a\n...\nb", "", "did not find expected <document start>", {}, {6, 2, 0}},
      {"%YAML 1.1\n%YAML 1.1\n--- x", "", "found duplicate %YAML directive", {}, {10, 1, 0}},
      {"%YAML 1.2\n--- x", "", "found incompatible YAML document", {}, {0, 0, 0}},
      {"%YAML 2.1\n--- x", "", "found incompatible YAML document", {}, {0, 0, 0}},
      {"%TAG !e! a\n%TAG !e! b\n--- x", "", "found duplicate %TAG directive", {}, {11, 1, 0}},
      {"&a !e!x y", "while parsing a node", "found undefined tag handle", {0, 0, 0}, {3, 0, 3}},
      {"a: ]", "while parsing a block node", "did not find expected node content", {3, 0, 3}, {3, 0, 3}},
      {"[}", "while parsing a flow node", "did not find expected node content", {1, 0, 1}, {1, 0, 1}},
      {"- a\n- b\n]", "while parsing a block collection", "did not find expected '-' indicator", {0, 0, 0},
       {8, 2, 0}},
      {"a: 1\n]", "while parsing a block mapping", "did not find expected key", {0, 0, 0}, {5, 1, 0}},
      {"[[a] b]", "while parsing a flow sequence", "did not find expected ',' or ']'", {0, 0, 0}, {5, 0, 5}},
      {"{a: [1] b}", "while parsing a flow mapping", "did not find expected ',' or '}'", {0, 0, 0}, {8, 0, 8}},
  };
  for (const ErrorRow& r : rows) {
    auto res = Fail(r.in);
    const yaml_parser_t& p = res->parser;
    EXPECT_EQ(p.error, error_parser) << r.in;
    EXPECT_EQ(p.context, r.context) << r.in;
    EXPECT_EQ(p.problem, r.problem) << r.in;
    EXPECT_EQ(p.context_mark, r.context_mark) << r.in;
    EXPECT_EQ(p.problem_mark, r.problem_mark) << r.in;
  }
}

TEST(Parser, StreamStartMustComeFirst) {
  // No input can lead here: the scanner always makes the stream start first.
  yaml_parser_t p;
  yaml_parser_set_input_string(&p, "");
  yaml_token_t t;
  t.typ = token_scalar;
  t.start_mark = {2, 0, 2};
  // The token is queued by hand and token_available is set, so the parser reads it instead of
  // scanning and sees a scalar before any stream start.
  p.tokens.push_back(t);
  p.token_available = true;
  yaml_event_t e;
  EXPECT_FALSE(yaml_parser_parse(&p, &e));
  EXPECT_EQ(p.problem, "did not find expected <stream-start>");
  // The token's start mark becomes the problem mark, and no context is recorded.
  EXPECT_EQ(p.problem_mark, (yaml_mark_t{2, 0, 2}));
  EXPECT_EQ(p.context, "");
}

TEST(Parser, ScannerErrorsKeepTheScannerRecord) {
  auto r = Fail("a: 1\nb\nc: 2");
  EXPECT_EQ(r->parser.error, error_scanner);
  EXPECT_EQ(r->parser.problem, "could not find expected ':'");
  EXPECT_EQ(r->parser.problem_mark.line, 2);
  EXPECT_EQ(r->parser.context_mark.line, 1);
  EXPECT_EQ(r->lines, (Lines{"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :1"}));
  auto esc = Fail("\"\\ud800\"");
  EXPECT_EQ(esc->parser.problem, "found invalid Unicode character escape code");
  auto slash = Fail("\"\\/\"");
  EXPECT_EQ(slash->parser.problem, "found unknown escape character");
}

}  // namespace
}  // namespace yaml
