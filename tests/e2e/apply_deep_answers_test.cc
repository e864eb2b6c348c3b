// Server answers nested far deeper than any real one (plans, task states, task blocks, apply
// answers) end the run with status 1 and a message instead of exhausting the stack; answers at
// the nesting bound are still read and printed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/apply_fixture.h"

namespace zptest {
namespace {

FakeResponse Json(std::string body) {
  return FakeResponse{.status = 200, .body = std::move(body), .contentType = "application/json"};
}

std::string Arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

// A plan whose steps nest `n` levels of children.
std::string Plan(int n) {
  std::string items;
  for (int i = 0; i < n; ++i) items += R"({"name":"s)" + std::to_string(i) + R"(","children":[)";
  for (int i = 0; i < n; ++i) items += "]}";
  return R"({"task":{"description":"D","steps":[)" + items + "]}}";
}

// A deployment task whose blocks nest `n` levels.
std::string Blocks(int n) {
  std::string blocks;
  for (int i = 0; i < n; ++i) blocks += R"({"description":"b","state":"DONE","id":"b","blocks":[)";
  for (int i = 0; i < n; ++i) blocks += "]}";
  return R"({"state":"EXECUTING","block":{"blocks":[)" + blocks + "]}}";
}

const std::string kTooDeep = "exceeded max depth of 1000";

TEST_F(ApplyE2E, DeeplyNestedAnswersEndTheRunWithAMessage) {
  Write("p.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec: []\n");
  Write("d.yaml", "kind: Deployment\napiVersion: zp-deploy/v1\nspec:\n  package: App/1.0\n");
  Write("r.yaml", "kind: Release\napiVersion: zp-release/v1\nspec:\n  template: T\n");
  const std::string started = R"({"changes":{"task":{"id":"t1","description":"T","started":true}}})";
  release_.SetApply(Json(started));
  release_.SetTaskAnswers("t1", {Json(R"({"status":"IN_PROGRESS","currentSimpleTasks":)" + Arrays(200000) + "}")});

  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::string> args;
  } cases[] = {
      {"plan children", [&] { deploy_.SetPreview(Json(Plan(20000))); }, {"preview", "-f", "p.yaml"}},
      {"apply answer", [&] { deploy_.SetApply(Json(R"({"changes":)" + Arrays(60000) + "}")); }, {"apply", "-f", "p.yaml"}},
      {"release task state", [] {}, {"apply", "-f", "r.yaml"}},
      {"deployment task blocks",
       [&] {
         deploy_.SetApply(Json(started));
         deploy_.SetTaskAnswers("t1", {Json(Blocks(60000))});
       },
       {"apply", "-f", "d.yaml", "-v"}},
  };
  for (const auto& c : cases) {
    c.setUp();
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(kTooDeep), std::string::npos) << c.name << "\n" << r.err.substr(0, 2000);
  }
}

TEST_F(ApplyE2E, AnswersAtTheNestingBoundAreRead) {
  Write("p.yaml", "kind: Applications\napiVersion: zp-deploy/v1\nspec: []\n");
  // Each level of children takes two levels of JSON below the task's steps.
  deploy_.SetPreview(Json(Plan(498)));
  auto r = Run({"preview", "-f", "p.yaml"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.out.find("└── s497\n"), std::string::npos);
}

}  // namespace
}  // namespace zptest
