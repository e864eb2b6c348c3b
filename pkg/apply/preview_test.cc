/*
 * Tests preview printing: the plan tree layout, the green parallel mark on a colour terminal,
 * printing or skipping a server answer, and the fatal error that carries the document line.
 */
#include "pkg/apply/preview.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/apply/testing_support.h"
#include "pkg/auth/auth.h"
#include "platform/console/console.h"
#include "platform/term/color.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace apply {
namespace {

using zptest::FakeZpServer;
using zptest::ZpKind;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { auth::ResetCache(); }
  void TearDown() override { auth::ResetCache(); }
  zp::FileWithDocuments File() {
    zp::FileWithDocuments f;
    f.FileName = (dir_.path() / "p.yaml").string();
    return f;
  }
  zptest::TempDir dir_;
};

// A is parallel with A1 and A2 under it, and A2 has A2x; B is a plain sibling. The tree therefore
// exercises middle and last branches at several depths.
models::TaskInfo Plan() {
  models::TaskInfo t;
  t.Description = "D";
  models::TaskPreviewItem a{"A", {{"A1", {}, false}, {"A2", {{"A2x", {}, false}}, false}}, true};
  t.Steps = {a, {"B", {}, false}};
  return t;
}

TEST_F(PreviewTest, PlanTree) {
  console::ScopedCapture capture;  // not a terminal: no colour
  printTask(Plan());
  EXPECT_EQ(capture.out(),
            "D\n"
            "├── [Parallel] A\n"
            "│   ├── A1\n"
            "│   └── A2\n"
            "│       └── A2x\n"
            "└── B\n");
}

TEST_F(PreviewTest, ParallelMarkIsPlainGreenOnATerminal) {
  // NO_COLOR is unset and TERM is set so that colour can be on. The exact bytes are checked only
  // when ColorEnabled reports true.
  zptest::ScopedEnv noColor("NO_COLOR", std::nullopt);
  zptest::ScopedEnv term("TERM", "xterm");
  console::ScopedCapture capture(true);
  term::Tree root("R");
  printTaskItem(root, {"A", {}, true});
  util::Info("%s", root.String());
  if (term::ColorEnabled()) {
    EXPECT_EQ(capture.out(), "R\n└── \x1b[32m[Parallel]\x1b[0m A\n");
  }
}

TEST_F(PreviewTest, PreviewDocumentPrintsThePlanOrNothing) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetPreview({.body = R"({"task":{"description":"Plan","steps":[{"name":"S","children":[],"isParallel":false}]}})"});
  auto ctx = testing::ContextFor(&deploy, nullptr);
  auto doc = testing::DocFor("zp-deploy/v1");
  auto file = File();
  {
    console::ScopedCapture capture;
    previewDocument(ctx, file, doc);
    EXPECT_EQ(capture.out(), "Plan\n└── S\n");
  }
  // A second answer without a task prints nothing.
  deploy.SetPreview({.body = R"({"other":1})"});
  auto again = testing::DocFor("zp-deploy/v1");
  console::ScopedCapture capture;
  previewDocument(ctx, file, again);
  EXPECT_EQ(capture.out(), "");
  auto sent = deploy.RequestsTo(deploy.PreviewPath());
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    // Neither preview request may carry a header whose name starts with the SCM header prefix.
    for (const auto& [name, value] : r.headers) EXPECT_EQ(name.rfind("X-Kelvanor-Scm", 0), std::string::npos) << name;
  }
}

TEST_F(PreviewTest, FailureEndsTheRunWithTheDocumentLine) {
  FakeZpServer deploy(ZpKind::Deploy);
  deploy.SetPreview({.status = 400, .body = zptest::DocumentErrorBody("spec", "is wrong"),
                     .contentType = "application/json"});
  auto ctx = testing::ContextFor(&deploy, nullptr);
  auto doc = testing::DocFor("zp-deploy/v1");
  // The line set here must appear in the fatal message.
  doc.Line = 3;
  auto file = File();
  EXPECT_EXIT(previewDocument(ctx, file, doc), ::testing::ExitedWithCode(1),
              "Error while processing YAML document at line 3 of ZP YAML file .*p.yaml:\n");
}

}  // namespace
}  // namespace apply
