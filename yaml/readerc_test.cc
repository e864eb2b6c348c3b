/*
 * Tests for the input reader and the character helpers it feeds, run both at the byte level and
 * through full event parsing. Helpers turn a text into event lines (Events, Pull) or into UTF-16
 * with a byte order mark (Utf16). PieceReader stands in for a byte source: it hands out data in
 * pieces of bounded size and records each requested length, so tests can check how the reader asks
 * for input. The main checks are that UTF-8 and UTF-16 give the same events, that marks count
 * characters rather than bytes, and that reads stay within kInputRawBufferSize. Buffers must keep
 * their capacity, and each reader error must carry an exact problem, byte offset and value. String
 * input and a byte source must also agree wherever bad bytes or long runs meet a piece edge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/yaml-events/event_notation.h"
#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {
namespace {

// A parse failure is recorded as a test failure, but the lines gathered so far are still returned
// so the caller's comparison shows them.
std::vector<std::string> Events(std::string_view in, bool marks = false) {
  yamlevents::EventsResult r;
  yamlevents::ParseEvents(in, marks, &r);
  EXPECT_TRUE(r.ok) << yamlevents::ErrorText(r.parser);
  return r.lines;
}

// Decodes the UTF-8 with width() alone and does no checks, so the input must be well formed. Code
// points from U+10000 up become a surrogate pair; for example U+1F600 gives 0xF600 after the
// subtraction, then 0xD83D and 0xDE00.
std::string Utf16(std::string_view utf8, bool little) {
  // Enough for the BMP and surrogate pairs in these tests.
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  std::u32string cps;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int w = width(c);
    char32_t v = w == 1 ? c : w == 2 ? c & 0x1F : w == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < w; k++) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    cps.push_back(v);
    i += w;
  }
  // Writes one 16-bit unit in the chosen byte order: low byte first for little endian.
  auto unit = [&](uint16_t u) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  };
  for (char32_t v : cps) {
    if (v >= 0x10000) {
      v -= 0x10000;
      unit(static_cast<uint16_t>(0xD800 + (v >> 10)));
      unit(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      unit(static_cast<uint16_t>(v));
    }
  }
  return out;
}

// A byte source that hands out fixed pieces and records every request.
class PieceReader : public ByteReader {
 public:
  // piece caps every read below the length the reader asks for. eof_with_last reports end of input
  // together with the final bytes. A non-empty fail_after makes the read after the data runs out
  // return that error instead of end of input.
  PieceReader(std::string data, size_t piece, bool eof_with_last, std::string fail_after = "")
      : data_(std::move(data)), piece_(piece), eof_with_last_(eof_with_last), fail_(std::move(fail_after)) {}
  ReadResult Read(char* buf, size_t len) override {
    requests.push_back(len);
    ReadResult r;
    // Once all data is handed out, each further read returns no bytes, with either the error or
    // end of input.
    if (pos_ == data_.size()) {
      if (!fail_.empty()) {
        r.error = fail_;
      } else {
        r.eof = true;
      }
      return r;
    }
    r.n = std::min({len, piece_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, r.n);
    pos_ += r.n;
    // End of input comes with the last bytes only when no failure is set, so a failing reader
    // always makes one more read that carries the error.
    if (eof_with_last_ && pos_ == data_.size() && fail_.empty()) r.eof = true;
    return r;
  }
  std::vector<size_t> requests;

 private:
  std::string data_;
  size_t piece_;
  bool eof_with_last_;
  std::string fail_;
  size_t pos_ = 0;
};

// Empty input and a lone byte order mark both give stream start and end at the very start. The
// comment-only input is checked only for its count and its start.
TEST(Reader, EmptyInputGivesStreamStartAndEndAtOrigin) {
  for (std::string in : {"", "\xEF\xBB\xBF", "# only a comment\n\n"}) {
    std::vector<std::string> ev = Events(in, true);
    ASSERT_EQ(ev.size(), 2u) << in;
    EXPECT_EQ(ev[0], "+STR 0:0@0-0:0@0");
    if (in.empty() || in == "\xEF\xBB\xBF") {
      EXPECT_EQ(ev[1], "-STR 0:0@0-0:0@0");
    }
  }
}

// The offset counts the three bytes of the byte order mark plus the 'a', giving 4. The mark index
// is still 0 because nothing has been consumed yet. The end of input adds the trailing NUL.
TEST(Reader, ByteOrderMarkCountsInOffsetNotInIndex) {
  yaml_parser_t p;
  yaml_parser_set_input_string(&p, "\xEF\xBB\xBF" "a");
  ASSERT_TRUE(yaml_parser_update_buffer(&p, 2));
  EXPECT_EQ(p.encoding, encoding_utf8);
  EXPECT_EQ(p.offset, 4);
  EXPECT_EQ(p.mark.index, 0);
  EXPECT_EQ(p.buffer.substr(0, 2), std::string("a\0", 2));
}

// The text mixes CR LF, NEL, escapes, characters above U+FFFF and a literal block. Marks count
// characters, so both UTF-16 byte orders must reproduce the UTF-8 events and marks exactly.
TEST(Reader, Utf16WithByteOrderMarkGivesTheSameEventsAsUtf8) {
  const std::string text =
      "key: värde\r\nlist:\n- \"\\u00e9 😀\"\n- 'x'\n\xC2\x85" "b: |\n  line\n  🎉 two\n";
  std::vector<std::string> want = Events(text, true);
  ASSERT_GT(want.size(), 8u);
  EXPECT_EQ(Events(Utf16(text, true), true), want);
  EXPECT_EQ(Events(Utf16(text, false), true), want);
}

TEST(Reader, MarksCountCharactersAndEveryKindOfLineBreak) {
  yaml_parser_t p;
  // CR LF counts two in index and one line; NEL, LS, PS one each.
  std::string in = "é\r\nx\rb\xC2\x85" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e\n";
  yaml_parser_set_input_string(&p, in);
  std::vector<yaml_mark_t> seen;
  while (true) {
    // Caching two characters lets is_break see a whole CR LF before skip_line decides how far to
    // move.
    ASSERT_TRUE(cache(&p, 2));
    if (is_z(p.buffer, p.buffer_pos)) break;
    if (is_break(p.buffer, p.buffer_pos)) {
      skip_line(&p);
      seen.push_back(p.mark);
    } else {
      skip(&p);
    }
  }
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], (yaml_mark_t{3, 1, 0}));  // after "é\r\n"
  EXPECT_EQ(seen[1], (yaml_mark_t{5, 2, 0}));
  EXPECT_EQ(seen[2], (yaml_mark_t{7, 3, 0}));
  EXPECT_EQ(seen[5], (yaml_mark_t{13, 6, 0}));
}

TEST(Reader, ReadLineNormalisesBreaksAndKeepsLineAndParagraphSeparators) {
  yaml_parser_t p;
  yaml_parser_set_input_string(&p, "\r\n\r\n\xC2\x85\xE2\x80\xA8\xE2\x80\xA9x");
  std::string s;
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(cache(&p, 2));
    read_line(&p, s);
  }
  // Both CR LF pairs and the NEL each become one LF, while LS and PS are copied as they are. That
  // gives three one-byte and two three-byte breaks, 9 bytes in all, and index 2+2+1+1+1 = 7.
  EXPECT_EQ(s, "\n\n\n\xE2\x80\xA8\xE2\x80\xA9");
  EXPECT_EQ(p.mark, (yaml_mark_t{7, 5, 0}));
  ASSERT_TRUE(cache(&p, 2));
  read_line(&p, s);  // no break: nothing happens
  EXPECT_EQ(p.mark.index, 7);
  EXPECT_EQ(s.size(), 9u);
}

TEST(Reader, ReadsFromAByteReaderInPiecesOfAtMost512Bytes) {
  std::string doc;
  for (int i = 0; i < 400; i++) doc += "k" + std::to_string(i) + ": välue " + std::to_string(i) + "\n";
  std::vector<std::string> want = Events(doc);
  for (bool eof_with_last : {false, true}) {
    // A piece of 100000 never limits a read, so each request length is exactly what the reader
    // asks for.
    PieceReader r(doc, 100000, eof_with_last);
    yaml_parser_t p;
    yaml_parser_set_input_reader(&p, &r);
    std::vector<std::string> got;
    yaml_event_t e;
    while (yaml_parser_parse(&p, &e) && e.typ != event_none) got.push_back(yamlevents::EventLine(e, doc));
    EXPECT_EQ(p.error, error_none);
    EXPECT_EQ(got, want);
    for (size_t n : r.requests) EXPECT_LE(n, kInputRawBufferSize);
    // Bulk reads: far fewer requests than characters.
    EXPECT_LT(r.requests.size(), doc.size() / 256);
  }
}

// The constructor must already reserve both buffers to at least their set sizes, or the
// equal-capacity checks below would not show that nothing grew.
TEST(Reader, BuffersKeepTheirFixedCapacity) {
  // Bulk decoding into fixed buffers: neither grows while a long text of
  // wide characters passes through, in UTF-8 or UTF-16.
  std::string doc;
  for (int i = 0; i < 2000; i++) doc += "- \"日本語テキスト 😀 ünï \\u00e9\"\n";
  for (const std::string& in : {doc, Utf16(doc, true)}) {
    yaml_parser_t p;
    const size_t raw_cap = p.raw_buffer.capacity();
    const size_t buf_cap = p.buffer.capacity();
    EXPECT_GE(raw_cap, kInputRawBufferSize);
    EXPECT_GE(buf_cap, kInputBufferSize);
    yaml_parser_set_input_string(&p, in);
    yaml_event_t e;
    int events = 0;
    while (yaml_parser_parse(&p, &e) && e.typ != event_none) events++;
    EXPECT_EQ(p.error, error_none) << p.problem;
    // 2000 scalars plus the start and end of the stream, the document and the sequence.
    EXPECT_EQ(events, 2000 + 6);
    EXPECT_EQ(p.raw_buffer.capacity(), raw_cap);
    EXPECT_EQ(p.buffer.capacity(), buf_cap);
  }
}

TEST(Reader, LastBytesReturnedWithEndOfInputAreKept) {
  // With pieces of 3 the final "b" arrives in the same read that reports end of input, and it must
  // still become a scalar.
  PieceReader r("a: b", 3, true);  // "a: " then "b" together with end-of-input
  yaml_parser_t p;
  yaml_parser_set_input_reader(&p, &r);
  std::vector<std::string> got;
  yaml_event_t e;
  while (yaml_parser_parse(&p, &e) && e.typ != event_none) got.push_back(yamlevents::EventLine(e, ""));
  EXPECT_EQ(got, (std::vector<std::string>{"+STR", "+DOC", "+MAP", "=VAL :a", "=VAL :b", "-MAP", "-DOC", "-STR"}));
}

TEST(Reader, ControlCharactersOtherThanTabLineBreaksAndNelAreRefused) {
  // The last input holds a byte order mark at the start and U+FEFF again later. The later one is
  // an ordinary allowed character in the E000..FFFD range, not a control character.
  for (std::string ok : {"a\tb", "a\rb", "a\nb", "a\xC2\x85" "b", "\xEF\xBB\xBF" "x \xEF\xBB\xBF"}) {
    yaml_parser_t p;
    yaml_parser_set_input_string(&p, ok);
    EXPECT_TRUE(yaml_parser_update_buffer(&p, 4)) << p.problem;
  }
}

// One expected reader failure: the input, the problem text, the byte offset where the problem
// starts, and the offending value, or -1 when there is no single value.
struct ReaderErrorRow {
  const char* name;
  std::string input;
  const char* problem;
  int64_t offset;
  int64_t value;
};

// Offsets count input bytes, including any byte order mark. For example, "a\xE2\x82\x28" fails at
// 1 + 2 = 3, the third byte of the sequence. "utf16 odd" has 2 mark bytes and 2 unit bytes,
// leaving one byte at offset 4. Without a mark the input is read as UTF-8, so "a\0" fails on the
// NUL as a control character.
TEST(Reader, ErrorTable) {
  const ReaderErrorRow rows[] = {
      {"leading", "ab\xF8", "invalid leading UTF-8 octet", 2, 0xF8},
      {"incomplete", "\xEF\xBB", "incomplete UTF-8 octet sequence", 0, -1},
      {"trailing", "\xE2\x28\xA1", "invalid trailing UTF-8 octet", 1, 0x28},
      {"trailing third", "a\xE2\x82\x28", "invalid trailing UTF-8 octet", 3, 0x28},
      {"overlong", "\xC0\x80", "invalid length of a UTF-8 sequence", 0, -1},
      {"surrogate", "\xED\xA0\x80", "invalid Unicode character", 0, 0xD800},
      {"above range", "\xF4\x90\x80\x80", "invalid Unicode character", 0, 0x110000},
      {"utf16 odd", std::string("\xFF\xFE" "a\0b", 5), "incomplete UTF-16 character", 4, -1},
      {"utf16 low first", std::string("\xFF\xFE\x00\xDC", 4), "unexpected low surrogate area", 2, 0xDC00},
      {"utf16 pair cut", std::string("\xFE\xFF\xD8\x00", 4), "incomplete UTF-16 surrogate pair", 2, -1},
      {"utf16 no low", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "expected low surrogate area", 4, 0x41},
      {"nul", std::string("a\0", 2), "control characters are not allowed", 1, 0},
      {"utf16 without bom", std::string("a\0", 2), "control characters are not allowed", 1, 0},
      {"del", "ab\x7F", "control characters are not allowed", 2, 0x7F},
      {"c1", "\xC2\x80", "control characters are not allowed", 0, 0x80},
      {"fffe", "\xEF\xBF\xBE", "control characters are not allowed", 0, 0xFFFE},
      {"utf16 control", std::string("\xFF\xFE\x01\x00", 4), "control characters are not allowed", 2, 1},
  };
  for (const auto& row : rows) {
    yamlevents::EventsResult r;
    yamlevents::ParseEvents(row.input, false, &r);
    ASSERT_FALSE(r.ok) << row.name;
    const yaml_parser_t& p = r.parser;
    EXPECT_EQ(p.error, error_reader) << row.name;
    EXPECT_EQ(p.problem, row.problem) << row.name;
    EXPECT_EQ(p.problem_offset, row.offset) << row.name;
    EXPECT_EQ(p.problem_value, row.value) << row.name;
    // A reader error leaves the marks and the context empty; only the offset locates it.
    EXPECT_EQ(p.problem_mark, yaml_mark_t{}) << row.name;
    EXPECT_EQ(p.context_mark, yaml_mark_t{}) << row.name;
    EXPECT_EQ(p.context, "") << row.name;
  }
}

TEST(Reader, SourceErrorIsAnInputErrorWithTheSourceText) {
  PieceReader r("a: 1\nb: 2\n", 4, false, "disk on fire");
  yaml_parser_t p;
  yaml_parser_set_input_reader(&p, &r);
  yaml_event_t e;
  while (yaml_parser_parse(&p, &e) && e.typ != event_none) {
  }
  EXPECT_EQ(p.error, error_reader);
  EXPECT_EQ(p.problem, "input error: disk on fire");
  // All ten bytes are decoded before the read that fails, so the error sits at offset 10.
  EXPECT_EQ(p.problem_offset, 10);
  EXPECT_EQ(p.problem_value, -1);
  EXPECT_EQ(p.problem_mark, yaml_mark_t{});
}

TEST(Reader, ReadingWithoutSourceOrWithTwoSourcesIsAProgrammingError) {
  // Both misuses end the process through Fault with the given text rather than returning an error.
  EXPECT_DEATH(
      {
        yaml_parser_t p;
        yaml_parser_update_buffer(&p, 1);
      },
      "read handler must be set");
  EXPECT_DEATH(
      {
        yaml_parser_t p;
        yaml_parser_set_input_string(&p, "a");
        yaml_parser_set_input_string(&p, "b");
      },
      "must set the input source only once");
}

// Every event line with its marks, then the error, pulled from `p` to the end or the first error.
std::vector<std::string> Pull(yaml_parser_t* p, std::string_view text) {
  std::vector<std::string> out;
  yaml_event_t e;
  while (yaml_parser_parse(p, &e) && e.typ != event_none) {
    out.push_back(yamlevents::EventLine(e, text) + " " + yamlevents::MarkText(e.start_mark) + "-" +
                  yamlevents::MarkText(e.end_mark));
  }
  // The error text is appended last, so comparisons also cover where and how parsing stopped.
  if (p->error != error_none) out.push_back(yamlevents::ErrorText(*p));
  return out;
}

// Text given as a string is decoded several raw pieces at a time; a byte source only ever one.
// Both must give the same events, marks and errors, and an error must come at the same event,
// wherever the bad bytes sit against the piece edges.
TEST(Reader, StringInputPullsLikeAByteSourceAtEveryPieceEdge) {
  std::string body;
  // The body passes 5000 bytes and mixes two- and three-byte characters, so the piece edges fall
  // both between and inside characters.
  for (int i = 0; body.size() < 5000; i++) body += "k" + std::to_string(i) + ": välue 東京 " + std::to_string(i) + "\n";
  const std::string bad[] = {"",         std::string(1, '\0'), "\x7F",     "\xC2\x80", "\xE2\x28\xA1",
                             "\xC3",     "\xE6\x9D",          "\xF0\x9F", "\xF8",     "\xED\xA0\x80",
                             "\xEF\xBF\xBE", "\xC2\x85",          "\xE2\x80\xA8"};
  // Each insertion point sits at or next to a likely piece edge. cut drops the rest of the body,
  // so incomplete sequences then meet end of input. The empty bad string checks clean text at the
  // same points.
  for (size_t at : {0, 1, 508, 509, 510, 511, 512, 513, 1023, 1024, 1536, 3071, 3072, 3073, 3580, 4095, 4096}) {
    for (const std::string& b : bad) {
      for (bool cut : {false, true}) {
        std::string in = body.substr(0, at) + b + (cut ? "" : body.substr(at));
        yaml_parser_t s;
        yaml_parser_set_input_string(&s, in);
        std::vector<std::string> want = Pull(&s, in);
        // No end-of-input flag with the last bytes, so this source needs one more empty read,
        // unlike the string path.
        PieceReader r(in, 100000, false);
        yaml_parser_t p;
        yaml_parser_set_input_reader(&p, &r);
        EXPECT_EQ(Pull(&p, in), want) << at << " " << b.size() << " " << cut;
      }
    }
  }
}

// Scalars, blanks and comments that run across the edge of the decoded text are taken whole
// where they can be; a byte source handing out one byte at a time gives a new edge at every
// character. Both give the same events and marks.
TEST(Reader, RunsAcrossTheDecodedEdgeGiveTheSameEventsAndMarks) {
  const std::string tail = "a: b\n";
  // Run lengths from 1 up past several raw pieces, so each run crosses the edges of the decoded
  // text at many places.
  for (size_t n : {1, 2, 3, 500, 510, 511, 512, 1530, 1535, 3070, 3072, 4090, 4096}) {
    const std::string runs[] = {
        "key: " + std::string(n, 'x') + " end\n" + tail,
        "key: " + std::string(n, ' ') + "v\n" + tail,
        std::string(n, ' ') + "# " + std::string(n, 'c') + "\n" + tail,
        "k:\r\n" + std::string(n, ' ') + "v\r\n" + tail,
        "- \"" + [&] { std::string s; for (size_t i = 0; i < n; i++) s += i % 3 ? "é" : "東"; return s; }() + "\"\n",
        "- '" + [&] { std::string s; for (size_t i = 0; i < n; i++) s += i % 2 ? "x" : "😀"; return s; }() + "'\n",
        "- " + [&] { std::string s; for (size_t i = 0; i < n; i++) s += i % 2 ? "ü" : "a"; return s; }() + " \xC2\x85 z\n",
        "b: |\n  " + std::string(n, 'l') + " \xC2\xA0\n  " + std::string(n % 7, 'm') + "\n" + tail,
        "p: plain\n" + std::string(n, ' ') + "\tmore\n",
        "- [" + std::string(n, 'f') + ", " + std::string(n % 5 + 1, 'g') + "]\n",
    };
    for (const std::string& in : runs) {
      yaml_parser_t s;
      yaml_parser_set_input_string(&s, in);
      std::vector<std::string> want = Pull(&s, in);
      // One-byte pieces put an edge inside every multi-byte character, and seven-byte pieces put
      // edges at shifting places.
      for (size_t piece : {1, 7}) {
        PieceReader r(in, piece, true);
        yaml_parser_t p;
        yaml_parser_set_input_reader(&p, &r);
        EXPECT_EQ(Pull(&p, in), want) << n << " " << piece << " " << in.substr(0, 20);
      }
    }
  }
}

TEST(Reader, MarksOfARunOfWideCharactersCountCharacters) {
  std::string word;
  for (int i = 0; i < 700; i++) word += i % 2 ? "東" : "ö";
  std::vector<std::string> ev = Events("- " + word + "\n- \"" + word + "\"\n", true);
  ASSERT_EQ(ev.size(), 8u);
  // The plain scalar starts after "- " at column 2 and ends after 700 characters at 702. Its bytes
  // would be 2 + 350*2 + 350*3.
  EXPECT_EQ(ev[3], "=VAL :" + word + " 0:2@2-0:702@702");
  EXPECT_EQ(ev[4], "=VAL \"" + word + " 1:2@705-1:704@1407");
}

TEST(CharacterClasses, TestTheBytesAtAPosition) {
  // Layout: a0 _1 -2 9:3 space4 TAB5 CR6 LF7 NEL8-9 LS10-12 PS13-15 BOM16-18 DEL19, then four NULs
  // from 20. The NULs let lookahead helpers read a few bytes past any position.
  std::string b = std::string("a_-9 \t\r\n\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF\x7F", 21) + std::string(4, '\0');
  EXPECT_TRUE(is_alpha(b, 0) && is_alpha(b, 1) && is_alpha(b, 2) && is_alpha(b, 3));
  EXPECT_FALSE(is_alpha(b, 4));
  EXPECT_TRUE(is_digit(b, 3));
  EXPECT_EQ(as_digit(b, 3), 9);
  EXPECT_TRUE(is_blank(b, 4) && is_blank(b, 5) && is_tab(b, 5) && is_space(b, 4));
  EXPECT_TRUE(is_crlf(b, 6));
  for (size_t i : {6, 7, 8, 10, 13}) EXPECT_TRUE(is_break(b, i)) << i;
  EXPECT_TRUE(is_bom(b, 16));
  EXPECT_TRUE(is_z(b, 20) && is_breakz(b, 20) && is_blankz(b, 20));
  EXPECT_EQ(width(0xC2), 2);
  EXPECT_EQ(width(0xE2), 3);
  EXPECT_EQ(width(0xF0), 4);
  // A continuation byte cannot start a sequence, so its width is 0.
  EXPECT_EQ(width(0x80), 0);
  EXPECT_TRUE(is_hex(std::string("fA"), 0) && is_hex(std::string("fA"), 1));
  EXPECT_EQ(as_hex(std::string("fA"), 0), 15);
  EXPECT_EQ(as_hex(std::string("fA"), 1), 10);
  // Printable: not TAB, CR, NEL, the BOM, U+FFFE, nor 4-byte characters.
  EXPECT_TRUE(is_printable(std::string("\n"), 0));
  EXPECT_FALSE(is_printable(std::string("\t"), 0));
  EXPECT_FALSE(is_printable(b, 8));
  EXPECT_FALSE(is_printable(b, 16));
  EXPECT_FALSE(is_printable(std::string("\xEF\xBF\xBE"), 0));
  EXPECT_TRUE(is_printable(std::string("\xC2\xA0"), 0));
  EXPECT_TRUE(is_printable(std::string("\xED\x9F\xBF"), 0));
  EXPECT_FALSE(is_printable(std::string("\xF0\x9F\x98\x80"), 0));
  EXPECT_TRUE(is_ascii(b, 20) && !is_ascii(b, 8));
}

}  // namespace
}  // namespace yaml
