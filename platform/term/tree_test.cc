/*
 * Checks the drawn text of nested trees, a lone root and a child with two lines.
 */
#include "platform/term/tree.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(Tree, DrawsChildrenUnderTheirParentsWithBranchLines) {
  Tree t("D");
  Tree& a = t.Add("[Parallel] A");
  a.Add("A1");
  // Add returns the new child, so the chained call nests A2a under A2.
  a.Add("A2").Add("A2a");
  t.Add("B");
  EXPECT_EQ(t.String(),
            "D\n"
            "\u251c\u2500\u2500 [Parallel] A\n"
            "\u2502   \u251c\u2500\u2500 A1\n"
            "\u2502   \u2514\u2500\u2500 A2\n"
            "\u2502       \u2514\u2500\u2500 A2a\n"
            "\u2514\u2500\u2500 B\n");
}

TEST(Tree, ARootAloneAndTextsOfSeveralLines) {
  EXPECT_EQ(Tree("only").String(), "only\n");
  Tree t("root");
  // The second line continues after a bar because another child follows.
  t.Add("one\ntwo");
  t.Add("three");
  EXPECT_EQ(t.String(),
            "root\n"
            "\u251c\u2500\u2500 one\n"
            "\u2502   two\n"
            "\u2514\u2500\u2500 three\n");
}

}  // namespace
}  // namespace term
