#include "pkg/op/op_install.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using Response = zptest::FakeKubectl::Response;

constexpr const char* kNsList =
    "get namespace team-a -n team-a -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";

TEST(InstallTest, ANamespaceIsCreatedOnlyWhenMissing) {
  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl(tmp.path());
  kubectl.On("get namespace *", std::vector<Response>{Response{""}, Response{"team-a\n"}});
  kubectl.On("create namespace team-a", Response{"namespace/team-a created\n"});
  console::ScopedCapture capture;
  op::createNamespace("team-a");
  op::createNamespace("team-a");
  EXPECT_EQ(kubectl.CallLines(), (Lines{kNsList, "create namespace team-a", kNsList}));
  EXPECT_EQ(capture.out(),
            "Created namespace \x1b[1;36mteam-a\x1b[0m\n"
            "Skip creating namespace \x1b[1;36mteam-a\x1b[0m, already exists\n");
}

TEST(InstallDeathTest, AFailedCreateEndsTheRun) {
  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl(tmp.path());
  kubectl.On("get namespace *", Response{""});
  kubectl.On("create namespace *", Response{"", "forbidden\n", 1});
  EXPECT_EXIT(op::createNamespace("team-a"), ::testing::ExitedWithCode(1),
              "Cannot create namespace team-a: error while executing: command: .*kubectl create namespace team-a\n"
              "forbidden");
  // A name that kubectl would read as an option never reaches it.
  EXPECT_EXIT(op::createNamespace("--all"), ::testing::ExitedWithCode(1), "Cannot create namespace --all: refusing");
}

}  // namespace
