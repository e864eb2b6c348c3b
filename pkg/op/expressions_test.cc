#include "pkg/op/expressions.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/hash.h"
#include "pkg/op/op_steps.h"

namespace op {
namespace {

using Args = std::vector<yaml::Value>;

TEST(KubeExpressions, VersionAttributes) {
  auto fns = KubeExpressionFunctions({});
  auto& version = fns.at("version");

  auto tag = version({"getversionfromtag", "repo/img:24.1.2"});
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->AsString(), "24.1.2");
  // Without its parameter the chooser sees none and reports the count.
  EXPECT_EQ(version({"getversionfromtag"}).error().message(),
            "Error when executing expression function 'getversionfromtag', invalid number of arguments sent in "
            "getVersionFromTag");

  auto check = version({"checkversion", "zpd", "24.1.0"});
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->AsBool());
  // A version alone passes no parameter at all.
  EXPECT_EQ(version({"checkversion", "24.1.0"}).error().message(),
            "Error when executing expression function 'checkversion', invalid number of arguments sent in "
            "checkVersion");
  EXPECT_EQ(version({"checkversion", "zpd", "nope"}).error().message(),
            "Error when executing expression function 'checkversion', nope is not a valid version/tag");

  for (const Args& args : {Args{"_showapplicableversions"}, Args{"_showapplicableversions", "zpd"}}) {
    auto shown = version(args);
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(shown->AsList().empty());
  }

  EXPECT_EQ(version({"latest"}).error().message(), "attribute 'latest' is not valid for expression function 'version'");
  // The attribute's text form decides, and only the exact lower-case names pass.
  EXPECT_EQ(version({2.0}).error().message(), "attribute '2' is not valid for expression function 'version'");
  EXPECT_EQ(version({"CheckVersion", "a", "1.0"}).error().message(),
            "attribute 'CheckVersion' is not valid for expression function 'version'");
  auto none = version({});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("argument"), std::string::npos);
}

TEST(KubeExpressions, AnswerDigests) {
  // The values as the engine hands them over: converted, so not only texts.
  yaml::Map values{{"A", "x"}, {"B", 2.0}, {"C", true}};
  auto fns = KubeExpressionFunctions(values);
  auto& including = fns.at("md5HashOfAnswersIncluding");
  auto& notIncluding = fns.at("md5HashOfAnswersNotIncluding");

  const std::string whole = *util::Md5HashFromMap(values);
  EXPECT_EQ(including({})->AsString(), whole);
  EXPECT_EQ(notIncluding({})->AsString(), whole);

  yaml::Map ab{{"A", "x"}, {"B", 2.0}};
  EXPECT_EQ(including({"A", "B"})->AsString(), *util::Md5HashFromMap(ab));
  EXPECT_EQ(notIncluding({"C"})->AsString(), *util::Md5HashFromMap(ab));
  EXPECT_NE(including({"A"})->AsString(), including({"B"})->AsString());
  // The digests read the values the functions were made with.
  values.Set("A", "changed");
  EXPECT_EQ(including({})->AsString(), whole);
  // No values yet: the digest of "{}".
  EXPECT_EQ(KubeExpressionFunctions({}).at("md5HashOfAnswersNotIncluding")({})->AsString(),
            "99914b932bd37a50b983c5e7c90ae93b");
}

}  // namespace
}  // namespace op
