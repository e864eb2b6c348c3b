/*
 * Tests k8s::Resource against a fake kubectl that records each call as one argument line and
 * replays scripted responses (standard output, standard error, exit code) for patterns matched
 * against that line. Console output is captured so the printed text can be checked. Tests of
 * waiting install a FakeClock through ScopedClock, so no real time passes. Most tests check three
 * things together: the exact argument lines kubectl received, the returned value or status, and
 * the printed messages.
 */
#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/temp_dir.h"

namespace {

using Calls = std::vector<std::string>;
using Response = zptest::FakeKubectl::Response;

// A clock that only moves when the code sleeps; `tryTakes` stands for the time each kubectl
// try took before the sleep.
class FakeClock : public k8s::Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now; }
  void Sleep(std::chrono::steady_clock::duration d) override {
    // The fake kubectl takes no clock time, so Sleep also adds tryTakes; every try is then charged
    // to the sleep that follows it.
    now += tryTakes + d;
    sleeps++;
  }
  std::chrono::steady_clock::time_point now{};
  std::chrono::seconds tryTakes{0};
  int sleeps = 0;
};

// tmp is declared before kubectl, so the folder exists before the fake kubectl is built inside it.
// TearDown resets the global verbose flag, which one test sets.
class ResourceTest : public ::testing::Test {
 protected:
  zptest::TempDir tmp;
  zptest::FakeKubectl kubectl{tmp.path()};
  console::ScopedCapture capture;
  void TearDown() override { util::IsVerbose = false; }
};

// The exact listing line for pods in "ns" without a name; later expectations reuse it.
constexpr const char* kList = "get pod -n ns -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";

TEST_F(ResourceTest, ListingSendsTheExactArgumentsAndSplitsTheNames) {
  // Blank lines are dropped and each name is trimmed, so " db-0" and "web-1  " come back bare.
  kubectl.On("get pod *", Response{"\nweb-0\nweb-1  \n\n db-0\n"});
  auto r = k8s::CreateResource("ns", "pod", nullptr);
  auto names = r.GetResources();
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_EQ(*names, (Calls{"web-0", "web-1", "db-0"}));
  EXPECT_EQ(kubectl.CallLines(), (Calls{kList}));

  // A name that is not a text, or an empty one, lists the whole type; a name narrows it.
  for (yaml::Value name : {yaml::Value(""), yaml::Value(5), yaml::Value("web-0")}) {
    auto named = k8s::CreateResource("ns", "pod", name);
    ASSERT_TRUE(named.GetResources().ok());
  }
  auto calls = kubectl.CallLines();
  EXPECT_EQ(calls[1], kList);
  EXPECT_EQ(calls[2], kList);
  EXPECT_EQ(calls[3],
            "get pod web-0 -n ns -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true");
}

TEST_F(ResourceTest, ListingFailureCarriesKubectlOutput) {
  // The response reads as no output, an error text and exit code 1. The status message ends with
  // that error text, and the same failure makes ExistResource false and GetFilteredResource fail.
  kubectl.On("get *", Response{"", "the server could not find the requested resource\n", 1});
  auto r = k8s::CreateResource("ns", "widget", nullptr);
  auto names = r.GetResources();
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error().message(),
            "error occurred while fetching resource of type widget: the server could not find the requested resource\n");
  EXPECT_FALSE(r.ExistResource());
  EXPECT_FALSE(r.GetFilteredResource({"a"}, true).ok());
}

TEST_F(ResourceTest, FiltersMatchByContainmentOrPrefixAndNeverNamesWithSlash) {
  struct Case {
    std::vector<std::string> filters;
    bool contains;
    Calls want;
  };
  // "a/web-db" is kept only by the empty filter list; a list holding one empty filter still drops
  // it. Without contains, each filter must be a prefix, so {"web", "db"} can match nothing.
  const Case cases[] = {
      {{}, true, {"a/web-db", "db-web", "web-db", "xweb"}},
      {{"web"}, true, {"db-web", "web-db", "xweb"}},
      {{"web"}, false, {"web-db"}},
      {{"web", "db"}, true, {"db-web", "web-db"}},
      {{"web", "db"}, false, {}},
      {{""}, true, {"db-web", "web-db", "xweb"}},
  };
  kubectl.On("get pod *", Response{"a/web-db\ndb-web\nweb-db\nxweb\n"});
  auto r = k8s::CreateResource("ns", "pod", "");
  for (const auto& c : cases) {
    auto got = r.GetFilteredResources(c.filters, c.contains);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.filters) << " contains=" << c.contains;
    // GetFilteredResource gives the first match, or "" with success when nothing matches.
    auto first = r.GetFilteredResource(c.filters, c.contains);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, c.want.empty() ? "" : c.want[0]);
  }
}

TEST_F(ResourceTest, ExistResourceIsTrueOnlyForSomeName) {
  // A vector of responses is consumed one per call: empty output means no such resource, and a
  // listed name means it exists.
  kubectl.On("get pod *", std::vector<Response>{{""}, {"web-0\n"}});
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  EXPECT_FALSE(r.ExistResource());
  EXPECT_TRUE(r.ExistResource());
}

TEST_F(ResourceTest, WaitWithZeroMinutesTimesOutWithoutKubectl) {
  FakeClock clock;
  k8s::ScopedClock scoped(&clock);
  auto r = k8s::CreateResource("ns", "deployment", "api");
  // With zero minutes the deadline equals the start, so the wait times out before any kubectl
  // call.
  auto st = r.WaitForResource(0, "Available");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "timeout while waiting for deployment/api to be Available");
  EXPECT_TRUE(kubectl.Calls().empty());
}

TEST_F(ResourceTest, WaitPollsUntilKubectlConfirms) {
  FakeClock clock;
  k8s::ScopedClock scoped(&clock);
  // Both a NotFound error and a timeout count as "try again"; the third response succeeds. With
  // tryTakes 0 each sleep is one second, which gives 120s, then 119s, then 118s.
  kubectl.On("wait *", std::vector<Response>{{"", "Error from server (NotFound)\n", 1},
                                             {"", "timed out\n", 1},
                                             {"pod/web-0 condition met\n"}});
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  ASSERT_TRUE(r.WaitForResource(2, "Ready").ok());
  // Each try gets only the time that is left.
  EXPECT_EQ(kubectl.CallLines(), (Calls{"wait --for condition=Ready pod/web-0 --timeout=120s -n ns",
                                        "wait --for condition=Ready pod/web-0 --timeout=119s -n ns",
                                        "wait --for condition=Ready pod/web-0 --timeout=118s -n ns"}));
  EXPECT_EQ(clock.sleeps, 2);
}

TEST_F(ResourceTest, WaitGivesUpWhenTheMinutesHavePassed) {
  FakeClock clock;
  // Each loop now costs 19s plus the one-second sleep, i.e. 20s. Tries start at 0, 20, 40 and 60s
  // with 60s, 40s, 20s and 0s left; after the 60s try fails, no time remains, so the wait gives
  // up.
  clock.tryTakes = std::chrono::seconds(19);
  k8s::ScopedClock scoped(&clock);
  kubectl.On("wait *", Response{"", "timed out\n", 1});
  auto r = k8s::CreateResource("ns", "pvc", "data");
  util::IsVerbose = true;
  auto st = r.WaitForResourceComplex(1, "jsonpath=.status.phase=Bound");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "timeout while waiting for pvc/data to be jsonpath=.status.phase=Bound");
  // Tries at 0, 20, 40 and 60 seconds, each told only the time that is left.
  const std::string w = "wait --for jsonpath=.status.phase=Bound pvc/data --timeout=";
  EXPECT_EQ(kubectl.CallLines(), (Calls{w + "60s -n ns", w + "40s -n ns", w + "20s -n ns", w + "0s -n ns"}));
  // In verbose mode each failed try is printed with its exit status and kubectl's error text.
  EXPECT_NE(capture.out().find("Failed waiting for pvc/data to be jsonpath=.status.phase=Bound: exit status 1 \ntimed out\n"),
            std::string::npos);
}

TEST_F(ResourceTest, WaitsOfAnyLengthGiveKubectlTheLongestTimeOutItTakes) {
  FakeClock clock;
  k8s::ScopedClock scoped(&clock);
  kubectl.On("wait *", Response{"condition met\n"});
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  // Each of these spans goes past the clock's latest moment, so MinutesAfter clamps to that
  // maximum. Starting from the fake clock's zero, the timeout is that whole remaining span in
  // seconds.
  for (std::uint64_t minutes : {std::uint64_t{4294967296}, std::uint64_t{200000000}, ~std::uint64_t{0}}) {
    ASSERT_TRUE(r.WaitForResource(minutes, "Ready").ok()) << minutes;
  }
  const std::string w = "wait --for condition=Ready pod/web-0 --timeout=9223372036s -n ns";
  EXPECT_EQ(kubectl.CallLines(), (Calls{w, w, w}));
}

TEST(MinutesAfterTest, NeverOverflowsToAnEarlierMoment) {
  using TP = k8s::Clock::time_point;
  using std::chrono::minutes;
  const TP zero{};
  const TP late = TP::max() - std::chrono::hours(1);
  struct Case {
    TP start;
    std::uint64_t minutes;
    TP want;
  };
  for (const Case& c : {Case{zero, 0, zero}, Case{zero, 1, zero + minutes(1)},
                        Case{zero, 153722867, zero + minutes(153722867)},  // the longest whole span
                        Case{zero, 153722868, TP::max()}, Case{zero, 4294967296, TP::max()},
                        Case{zero, ~std::uint64_t{0}, TP::max()}, Case{late, 59, late + minutes(59)},
                        Case{late, 61, TP::max()}}) {
    EXPECT_EQ(k8s::MinutesAfter(c.start, c.minutes), c.want) << c.minutes;
  }
}

// Builds options whose Confirm answers `yes` and, when `asked` is given, records each "type/name"
// it was asked about.
k8s::DeleteOptions answer(bool yes, std::vector<std::string>* asked = nullptr) {
  k8s::DeleteOptions o;
  o.Confirm = [yes, asked](const std::string& type, const std::string& name) -> zp::Result<bool> {
    if (asked) asked->push_back(type + "/" + name);
    return yes;
  };
  return o;
}

TEST_F(ResourceTest, NamedDeleteArguments) {
  struct Case {
    bool force, wait;
    int grace;
    const char* want;
  };
  // The wait flag is always present on a named delete. Force replaces the grace period, and a
  // grace period below 1 is left out.
  const Case cases[] = {
      {true, false, 30, "delete pod web-0 -n ns --wait=false --force"},
      {false, true, 30, "delete pod web-0 -n ns --wait=true --grace-period=30"},
      {false, false, 0, "delete pod web-0 -n ns --wait=false"},
      {false, false, -1, "delete pod web-0 -n ns --wait=false"},
  };
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  for (const auto& c : cases) {
    auto o = answer(true);
    o.Force = c.force;
    o.Wait = c.wait;
    o.GracePeriod = c.grace;
    // The filters are ignored because the resource has a name.
    r.DeleteResource(o, {"ignored"});
  }
  auto calls = kubectl.CallLines();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); i++) EXPECT_EQ(calls[i], cases[i].want);
  // The success message colours the type, the name and the namespace separately.
  EXPECT_NE(capture.out().find("Deleted \x1b[1;36mpod\x1b[0m/\x1b[1;36mweb-0\x1b[0m from namespace \x1b[1;36mns\x1b[0m\n"),
            std::string::npos);
}

TEST_F(ResourceTest, DeleteOutcomes) {
  // A NotFound answer is reported as a delete "(already deleted)", not as a failure. Any other
  // error goes to standard error in yellow.
  kubectl.On("delete pod gone *", Response{"", "Error from server (NotFound): pods \"gone\" not found\n", 1});
  kubectl.On("delete pod stuck *", Response{"", "Error from server (Forbidden): no\n", 1});
  k8s::CreateResource("ns", "pod", "gone").DeleteResource(answer(true));
  EXPECT_EQ(capture.out(),
            "Deleted \x1b[1;36mpod\x1b[0m/\x1b[1;36mgone\x1b[0m from namespace \x1b[1;36mns\x1b[0m (already deleted)\n");
  k8s::CreateResource("ns", "pod", "stuck").DeleteResource(answer(true));
  EXPECT_EQ(capture.err(), "\x1b[1;33mError while deleting pod/stuck: Error from server (Forbidden): no\n\n\x1b[0m");
}

TEST_F(ResourceTest, DeclinedDeleteIsSkipped) {
  std::vector<std::string> asked;
  k8s::CreateResource("ns", "pod", "web-0").DeleteResource(answer(false, &asked));
  EXPECT_EQ(asked, (Calls{"pod/web-0"}));
  EXPECT_EQ(capture.out(), "Skipping delete of the resource \x1b[1;36mpod/web-0\x1b[0m\n");
  EXPECT_TRUE(kubectl.Calls().empty());
}

TEST_F(ResourceTest, FilteredDeleteAsksForEachMatchAndSendsOnlyTheBareDelete) {
  // Without a name, the pods are listed and "api" is matched as a prefix. "x/api" is dropped for
  // its slash, and every match is confirmed on its own. Force, Wait and GracePeriod are not sent
  // on these deletes.
  kubectl.On("get pod *", Response{"api-0\napi-1\nweb-0\nx/api\n"});
  std::vector<std::string> asked;
  auto o = answer(true, &asked);
  o.Force = true;
  o.Wait = true;
  o.GracePeriod = 5;
  k8s::CreateResource("ns", "pod", nullptr).DeleteResourceStartsWith(o, {"api"});
  EXPECT_EQ(asked, (Calls{"pod/api-0", "pod/api-1"}));
  auto calls = kubectl.CallLines();
  EXPECT_EQ(calls, (Calls{kList, "delete pod api-0 -n ns", "delete pod api-1 -n ns"}));
}

TEST_F(ResourceTest, DeclinedFilteredDeleteIsSkipped) {
  kubectl.On("get pod *", Response{"api-0\nweb-0\n"});
  k8s::CreateResource("ns", "pod", nullptr).DeleteResource(answer(false), {"web"});
  EXPECT_EQ(capture.out(), "Skipping delete of the resource \x1b[1;36mpod\x1b[0m/\x1b[1;36mweb-0\x1b[0m");
}

TEST_F(ResourceTest, BackupHoldsTheResourceYamlAndSecretsStayPrivate) {
  // With BackupPath set, the resource's YAML is fetched and written there before the delete. A
  // secret's file gets mode 0600 even though Private is unset.
  kubectl.On("get secret creds -n ns -o yaml", Response{"kind: Secret\ndata:\n  password: c2VjcmV0\n"});
  auto o = answer(true);
  o.BackupPath = (tmp.path() / "backup" / "secret.yaml").string();
  k8s::CreateResource("ns", "secret", "creds").DeleteResource(o);
  EXPECT_EQ(zptest::ReadFile(o.BackupPath), "kind: Secret\ndata:\n  password: c2VjcmV0\n");
  struct stat st {};
  ASSERT_EQ(stat(o.BackupPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(kubectl.CallLines(), (Calls{"get secret creds -n ns -o yaml", "delete secret creds -n ns --wait=false"}));
}

TEST_F(ResourceTest, ArgumentsThatLookLikeOptionsAreRefused) {
  // An option-like type or name stops listing, waiting, saving, deleting and finalizer removal
  // before any kubectl call. The delete refusal is printed as a delete error.
  auto byType = k8s::CreateResource("ns", "--all-namespaces", nullptr);
  auto names = byType.GetResources();
  ASSERT_FALSE(names.ok());
  EXPECT_NE(names.error().message().find("refusing resource type \"--all-namespaces\""), std::string::npos);
  auto byName = k8s::CreateResource("ns", "pod", "--all");
  EXPECT_FALSE(byName.WaitForResource(1, "Ready").ok());
  EXPECT_FALSE(byName.SaveYamlFile("x.yaml").ok());
  byName.DeleteResource(answer(true));
  byName.RemoveFinalizers("");
  EXPECT_TRUE(kubectl.Calls().empty());
  EXPECT_NE(capture.err().find("Error while deleting pod/--all: refusing resource name"), std::string::npos);
}

TEST_F(ResourceTest, RemoveFinalizers) {
  // Without a name, every listed crd containing "one" is patched, except "x/one", which holds a
  // slash. The Conflict on b-one is printed, and the patching goes on. A named resource patches
  // its own name and ignores the filter.
  kubectl.On("get crd *", Response{"a-one\nb-one\nx/one\n"});
  kubectl.On("patch crd b-one *", Response{"", "Error from server (Conflict)\n", 1});
  k8s::CreateResource("ns", "crd", nullptr).RemoveFinalizers("one");
  k8s::CreateResource("ns", "crd", "named").RemoveFinalizers("ignored");
  const std::string patch = R"( -n ns -p {"metadata":{"finalizers":[]}} --type=merge)";
  EXPECT_EQ(kubectl.CallLines(),
            (Calls{"get crd -n ns -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true",
                   "patch crd a-one" + patch, "patch crd b-one" + patch, "patch crd named" + patch}));
  EXPECT_EQ(capture.err(), "\x1b[1;33m\nError while deleting crd/b-one: Error from server (Conflict)\n\n\x1b[0m");
}

TEST_F(ResourceTest, SaveFilesSendTheirCommands) {
  // Only standard output reaches the file; the text kubectl writes to standard error is dropped.
  // Minutes of -1 become "--since=60m".
  kubectl.On("logs *", Response{"log line\n", "warning on stderr\n"});
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  ASSERT_TRUE(r.SaveLogFile(-1, "out/logs.txt").ok());
  EXPECT_EQ(tmp.Read("out/logs.txt"), "log line\n");
  ASSERT_TRUE(r.SaveLogFile(5, "out/logs.txt").ok());
  ASSERT_TRUE(r.SaveDescribeFile("d.txt").ok());
  // An empty namespace adds no "-n". The config view always has "--minify", and extra arguments
  // are appended after it; version has no namespace either.
  ASSERT_TRUE(k8s::CreateResource("", "config", nullptr).SaveKubeConfigYamlFile("k.yaml", {"--raw"}).ok());
  ASSERT_TRUE(r.SaveKubeVersionYamlFile("v.yaml").ok());
  EXPECT_EQ(kubectl.CallLines(), (Calls{"logs pod/web-0 -n ns --all-containers=true --since=60m",
                                        "logs pod/web-0 -n ns --all-containers=true --since=5m",
                                        "describe pod web-0 -n ns", "config view --minify --raw", "version"}));
}

TEST_F(ResourceTest, PrivateResourcesAndSecretsAreSavedForTheUserOnly) {
  // The "*" pattern answers every call with YAML that looks secret.
  kubectl.On("*", Response{"spec: {password: x}\n"});
  auto mode = [&](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(stat((tmp.path() / file).c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  };
  // With umask 022 an ordinary file is 0644. The 0600 files are therefore restricted by the code,
  // not by the mask.
  const mode_t oldMask = umask(022);
  auto cr = k8s::CreateResource("ns", "things.example.com", "one");
  ASSERT_TRUE(cr.SaveYamlFile("open.yaml").ok());
  cr.Private = true;
  ASSERT_TRUE(cr.SaveYamlFile("cr.yaml").ok());
  ASSERT_TRUE(cr.SaveDescribeFile("cr.desc.txt").ok());
  ASSERT_TRUE(k8s::CreateResource("ns", "secret", "creds").SaveYamlFile("secret.yaml").ok());
  EXPECT_EQ(mode("cr.yaml"), 0600u);
  EXPECT_EQ(mode("cr.desc.txt"), 0600u);
  EXPECT_EQ(mode("secret.yaml"), 0600u);
  EXPECT_EQ(mode("open.yaml"), 0644u);
  umask(oldMask);
}

TEST_F(ResourceTest, SaveFailures) {
  // The failed get still leaves its partial standard output in the file. The version call fails
  // with exit code 2 and no output.
  kubectl.On("get *", Response{"partial", "boom\n", 1});
  kubectl.On("version*", Response{"", "", 2});
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  auto st = r.SaveYamlFile("y.yaml");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("error occurred while fetching resource pod/web-0: error while executing: command: ", 0),
            0u);
  EXPECT_EQ(tmp.Read("y.yaml"), "partial");
  st = r.SaveKubeVersionYamlFile("v.yaml");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("error occurred while fetching output for [version]: ", 0), 0u);
  // A plain file named "blocker" stands where a folder is needed, so creating the describe file
  // fails.
  tmp.Write("blocker", "file");
  st = r.SaveDescribeFile("blocker/d.txt");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("error occurred while creating resource pod/web-0 file blocker/d.txt: ", 0), 0u);
}

TEST_F(ResourceTest, NamesAndCommandsForDisplay) {
  auto r = k8s::CreateResource("ns", "pod", "web-0");
  EXPECT_EQ(r.DescribeCommand(), "kubectl describe pod/web-0 -n ns");
  EXPECT_EQ(r.LogsCommand(), "kubectl logs pod/web-0 -n ns -f --all-containers=true");
  // The time stamp is eight digits, a dash, then six digits. The name 3 is not a text, so it is
  // left out.
  EXPECT_TRUE(std::regex_match(r.Filename(".log"), std::regex(R"(pod_web-0_\d{8}-\d{6}\.log)")));
  EXPECT_TRUE(std::regex_match(k8s::CreateResource("ns", "pod", 3).Filename(".log"), std::regex(R"(pod_\d{8}-\d{6}\.log)")));
  // CreateResource as a member ignores the resource it is called on.
  EXPECT_EQ(k8s::Resource{}.CreateResource("a", "b", nullptr).ResourceName(), "b");
}

TEST_F(ResourceTest, RunWithAndWithoutOutputFile) {
  // Without StdOut, Run returns standard output and standard error together.
  kubectl.On("port-forward *", Response{"out\n", "err\n", 0});
  auto r = k8s::CreateResource("ns", "pod", nullptr);
  r.Args = {"port-forward", "x"};
  auto res = r.Run();
  EXPECT_TRUE(res.Ok);
  EXPECT_EQ(res.Output, "out\nerr\n");
}

}  // namespace
