// The images subcommands built on a parent of the test's own; the program's command tree is
// not linked into this test, so the build texts the actions read are defined here.
#include "cmd/zp/cmd/op_images.cc"  // NOLINT: the command sources are not part of a library

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cmd {
// The included source reads these build strings and the program's command tree is not linked, so
// the test defines them.
const std::string CliVersion = "0.0.0-test";
const std::string CliNightly = "false";
const std::string CliSnapshot = "false";
}  // namespace cmd

namespace {

using ::testing::HasSubstr;

// Builds the children on a parent the test owns, then checks their order and, flag by flag, the
// shorthand and default.
TEST(ImagesCommand, AddsListPackAndUnpackWithTheirOwnFlags) {
  cli::Command images("images", "Manage images used by the operator installation");
  cmd::initImagesCommand(images);
  std::vector<std::string> names;
  for (cli::Command* c : images.Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"list", "pack", "unpack"}));

  struct FlagCase {
    const char* command;
    const char* name;
    const char* shorthand;
    const char* def;
  };
  // Each row gives the command, the flag, its shorthand and its default as text; boolean defaults
  // read "false".
  const FlagCase flags[] = {
      {"list", "server-type", "s", ""},       {"list", "registry", "r", "docker.io"},
      {"list", "image", "i", ""},             {"list", "version", "V", ""},
      {"list", "custom-resource", "c", ""},   {"list", "local-repo", "l", ""},
      {"list", "dev", "d", "false"},          {"pack", "server-type", "s", ""},
      {"pack", "registry", "r", "docker.io"}, {"pack", "output-package-file", "p", ""},
      {"pack", "dev", "d", "false"},          {"unpack", "input-package-file", "u", ""},
  };
  for (const auto& f : flags) {
    cli::Command* c = images.Find({f.command}).cmd;
    cli::Flag* flag = c->Flags().Lookup(f.name);
    ASSERT_NE(flag, nullptr) << f.command << " --" << f.name;
    EXPECT_EQ(flag->Shorthand(), f.shorthand) << f.name;
    EXPECT_EQ(flag->DefValue(), f.def) << f.name;
  }
  // Each child's flags stay on that child: list has no output file flag, and unpack has no server
  // type flag.
  EXPECT_EQ(images.Find({"list"}).cmd->Flags().Lookup("output-package-file"), nullptr);
  EXPECT_EQ(images.Find({"unpack"}).cmd->Flags().Lookup("server-type"), nullptr);

  cli::Command* list = images.Find({"list"}).cmd;
  // A hidden flag must not appear in the usage text.
  EXPECT_TRUE(list->Flags().Lookup("dev")->Hidden());
  EXPECT_THAT(list->UsageText(), ::testing::Not(HasSubstr("--dev")));
  // The last nine characters of the list example are a newline and eight blanks.
  EXPECT_EQ(list->Example.substr(list->Example.size() - 9), "\n        ");
  EXPECT_EQ(images.Find({"unpack"}).cmd->Example,
            "\n        # List all packed images and unpack them\n        zp kube images unpack --input-package-file "
            "deploy-images.tar.gz\n");
}

// Both the bare names and the "zp-" prefixed names are accepted. Matching is case-sensitive, and
// empty input maps to empty.
TEST(ImagesCommand, ServerTypeNames) {
  EXPECT_EQ(cmd::normaliseServerType("zp-release"), "release");
  EXPECT_EQ(cmd::normaliseServerType("zp-deploy"), "deploy");
  EXPECT_EQ(cmd::normaliseServerType("deploy"), "deploy");
  EXPECT_EQ(cmd::normaliseServerType("Release"), "");
  EXPECT_EQ(cmd::normaliseServerType(""), "");
}

}  // namespace
