/*
 * Checks rendered tables byte for byte. The cases cover header centring, rules, wrapping, right
 * alignment of numbers and widths of UTF-8 text, plus the rules of IsNumber, DisplayWidth and
 * RowBreaks.
 */
#include "platform/term/table.h"

#include <gtest/gtest.h>

#include "platform/term/width.h"

namespace term {
namespace {

TEST(Table, AnEmptyPluginListIsTheTitleAndTheHeaderAlone) {
  // With no rows, the widths come from the upper-cased headers alone.
  EXPECT_EQ(TitledTable("List of plugins", {"Group", "Plugin", "Pack", "Version", "Status"}, {}),
            "\n    List of plugins\n\n"
            "      GROUP | PLUGIN | PACK | VERSION | STATUS  \n"
            "    --------+--------+------+---------+---------\n"
            "    ");
}

TEST(Table, HeadersAreCentredWithTheOddBlankOnTheRightAndNumbersAlignRight) {
  EXPECT_EQ(Table({"ID", "Permission"}, {{"Applications/App1", "edit"}, {"7", "read"}}),
            "         ID         | PERMISSION  \n"
            "--------------------+-------------\n"
            "  Applications/App1 | edit        \n"
            "                  7 | read        \n");
  // The third entry is not a number, so it stays left and sets the column width to 16. 1.5 and -20
  // align right, under a header centred with 7 blanks on its left.
  EXPECT_EQ(Table({"a", "b"}, {{"x", "1.5"}, {"y", "-20"}, {"z", "1.0 (a); 1.1 (b)"}}),
            "  A |        B          \n"
            "----+-------------------\n"
            "  x |              1.5  \n"
            "  y |              -20  \n"
            "  z | 1.0 (a); 1.1 (b)  \n");
}

TEST(Table, LongEntriesWrapAtBlanksAndTheWidthGrowsToTheLongestWord) {
  // The 45-letter word exceeds the wrap width but stays whole and sets the column width; ok then
  // goes to a line of its own.
  EXPECT_EQ(Table({"ID", "Problem"},
                  {{"c1", "the value of this property is not allowed here at all"},
                   {"c2", "averyveryverylongwordthatcannotbewrappedatall ok"}}),
            "  ID |                    PROBLEM                     \n"
            "-----+------------------------------------------------\n"
            "  c1 | the value of this property is                  \n"
            "     | not allowed here at all                        \n"
            "  c2 | averyveryverylongwordthatcannotbewrappedatall  \n"
            "     | ok                                             \n");
}

TEST(Table, WidthsCountTerminalColumnsOfUtf8Text) {
  // The expected lines have no padding beyond the fixed blanks, so each entry must measure four
  // columns, the header's width, even though each has more bytes than that.
  EXPECT_EQ(Table({"Name"}, {{"caf\xc3\xa9"}, {"\xe6\x97\xa5\xe6\x9c\xac"}}),
            "  NAME  \n"
            "--------\n"
            "  caf\xc3\xa9  \n"
            "  \xe6\x97\xa5\xe6\x9c\xac  \n");
}

TEST(Table, WhatCountsAsANumber) {
  for (const char* yes : {"0", "42", "-7", "+3", "3.25", ".5"}) EXPECT_TRUE(IsNumber(yes)) << yes;
  for (const char* no : {"", "-", ".", "1.2.3", "23.3.0", "1e5", "12a", " 1"}) EXPECT_FALSE(IsNumber(no)) << no;
}

TEST(DisplayWidth, CountsColumnsNotBytes) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("\x1b[1;32mok\x1b[0m"), 2);  // colour takes no room
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1);            // e + combining acute
  EXPECT_EQ(DisplayWidth("\xe6\x97\xa5"), 2);         // wide
  EXPECT_EQ(DisplayWidth("\xf0\x9f\x9a\x80"), 2);     // emoji
  EXPECT_EQ(DisplayWidth("\xff"), 1);                 // a broken byte still takes a column
  EXPECT_EQ(RowBreaks("ab\ncd\n", 0), 2);
  // Width 8 on 3 columns gives (8 - 1) / 3 = 2 wraps; in the next case a line exactly as wide as
  // the terminal adds no wrap.
  EXPECT_EQ(RowBreaks("abcdefgh", 3), 2);  // wraps twice on a 3-column terminal
  EXPECT_EQ(RowBreaks("abc\n", 3), 1);
}

}  // namespace
}  // namespace term
