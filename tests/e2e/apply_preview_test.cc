// `zp preview` end to end: the plan tree, no source-control headers, no temporary files.
#include <gtest/gtest.h>

#include "tests/e2e/apply_fixture.h"

namespace zptest {
namespace {

TEST_F(ApplyE2E, PreviewPrintsThePlanTree) {
  Write("p.yaml",
        "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  package: App/1.0\n  extra: !file f.txt\n---\n"
        "kind: Applications\napiVersion: zp-deploy/v1\nspec: []\n");
  Write("f.txt", "F\n");
  // p.yaml holds two documents and each gets its own preview request, answered in this order. The
  // expected output below has only the first plan's tree, so the second answer, which has no task,
  // adds nothing.
  deploy_.SetAnswers(deploy_.PreviewPath(),
                     {{.body = R"({"task":{"description":"Deploy App 1.0","steps":[
                          {"name":"A","isParallel":true,"children":[{"name":"A1"},{"name":"A2","children":[{"name":"A2x"}]}]},
                          {"name":"B"}]}})",
                       .contentType = "application/json"},
                      {.body = R"({"other":true})", .contentType = "application/json"}});
  auto r = Run({"preview", "-f", "p.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every sibling but the last gets ├── and the last gets └──. Children of a non-last step are
  // indented with │ and three spaces, children of a last step with four spaces, and isParallel
  // adds the [Parallel] tag.
  EXPECT_EQ(r.out,
            "[1/1] Previewing p.yaml\n"
            "Deploy App 1.0\n"
            "├── [Parallel] A\n"
            "│   ├── A1\n"
            "│   └── A2\n"
            "│       └── A2x\n"
            "└── B\n");
  auto sent = deploy_.RequestsTo(deploy_.PreviewPath());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(ScmHeaders(sent).empty());
  // The YAML text, not an archive.
  EXPECT_EQ(sent[0].body.rfind("kind: Deployment\n", 0), 0u) << sent[0].body;
  EXPECT_TRUE(TempLeft().empty());
  EXPECT_TRUE(deploy_.RequestsTo(deploy_.ApplyPath()).empty());
}

TEST_F(ApplyE2E, PreviewFailureAndRequiredFile) {
  Write("p.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec: []\n");
  // A 400 answer from the preview endpoint ends the run with status 1 and an error that points at
  // the document's line.
  deploy_.SetPreview({.status = 400, .body = GenericErrorBody("no plan"), .contentType = "application/json"});
  auto r = Run({"preview", "-f", "p.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error while processing YAML document at line 1 of ZP YAML file "), std::string::npos) << r.err;
  // Without -f the run fails and the error names the missing file flag.
  r = Run({"preview"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"file\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zptest
