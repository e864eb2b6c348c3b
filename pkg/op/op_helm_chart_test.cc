/*
 * Exercises fetchHelmPackage against each chart source in a fresh temporary folder: the folder
 * "repo" wrapped as the active repository, local folders and packaged files, and a fake HTTP
 * server for downloads. Most failure cases are death tests, since the code under test ends the
 * process with exit code 1; their messages are matched as regular expressions, which is why
 * brackets are escaped. The fixture creates the kubernetes folder before each test so the writers
 * and the copy have somewhere to write. refuseDowngrade is tested directly on hand-built redirect
 * steps.
 */
#include "pkg/op/op_helm_chart.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/process/process.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

namespace fs = std::filesystem;

class HelmChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style re-executes the test binary for each death test instead of forking the
    // running process as it is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::create_directories(kube);
  }

  // A blueprint context whose active repository is the folder "repo" of the test.
  blueprint::BlueprintContext RepoContext() {
    auto repo = std::make_shared<repository::local::LocalBlueprintRepository>();
    repo->Name = "test";
    repo->Path = (tmp.path() / "repo").string();
    blueprint::BlueprintContext ctx;
    ctx.ActiveRepo = repo;
    return ctx;
  }

  // Each call builds a new context, so repository reads see the files written since the previous
  // call.
  std::string Fetch(const Answers& answers) {
    auto ctx = RepoContext();
    return fetchHelmPackage(ctx, answers, kube.string());
  }

  void Tgz(const std::string& archive, const std::string& dir) {
    proc::Command tar;
    tar.Name = "tar";
    // -C makes "release-runner" the archive's top folder, so the packaged chart unpacks to a
    // release-runner folder, as the redirect test's expected path shows.
    tar.Args = {"-czf", archive, "-C", dir, "release-runner"};
    ASSERT_TRUE(proc::SpawnRunner().Run(tar).ok());
  }

  zptest::TempDir tmp;
  fs::path kube = tmp.path() / "cendrix/cnx-release-runner/cendrix/20240101-000000/kubernetes";
};

TEST_F(HelmChartTest, RepositoryPackageIsCopiedIntoTheKubernetesFolder) {
  const std::string package("\x1f\x8b\0binary", 9);
  tmp.Write("repo/build/charts/versions.yaml", "release-runner-helm-chart: release-runner-24.1.0.tgz\nother: x\n");
  tmp.Write("repo/build/charts/release-runner-24.1.0.tgz", package);
  // The URL answer is present but ignored because the default location is on.
  std::string chart = Fetch({{"RemoteRunnerUseDefaultLocation", "true"}, {"RemoteRunnerHelmChartUrl", "ignored"}});
  EXPECT_EQ(chart, (kube / "release-runner-24.1.0.tgz").string());
  EXPECT_EQ(zptest::ReadFile(chart), package);
}

TEST_F(HelmChartTest, RepositoryFailuresEndTheRun) {
  const Answers fromRepo{{"RemoteRunnerUseDefaultLocation", "true"}};
  // No versions.yaml exists yet, so reading it from the repository fails.
  EXPECT_EXIT(Fetch(fromRepo), ::testing::ExitedWithCode(1), "Cannot read runner helm chart package version: ");
  tmp.Write("repo/build/charts/versions.yaml", "other: x\n");
  // Without the key the name is empty, shown as "[]" in the message.
  EXPECT_EXIT(Fetch(fromRepo), ::testing::ExitedWithCode(1), "Cannot read runner helm chart package \\[\\]: ");
  tmp.Write("repo/build/charts/versions.yaml", "release-runner-helm-chart: [a, b]\n");
  // A list where a string is expected makes the whole file fail to parse.
  EXPECT_EXIT(Fetch(fromRepo), ::testing::ExitedWithCode(1), "Cannot parse runner helm chart package version: ");
  tmp.Write("repo/build/charts/versions.yaml", "release-runner-helm-chart: missing.tgz\n");
  EXPECT_EXIT(Fetch(fromRepo), ::testing::ExitedWithCode(1), "Cannot read runner helm chart package \\[missing.tgz\\]: ");
  // A name from the repository never leads out of the kubernetes folder.
  tmp.Write("repo/build/charts/versions.yaml", "release-runner-helm-chart: ../../escape.tgz\n");
  // The escaping path names an existing file, so the failure comes from the name check and not
  // from a missing file.
  tmp.Write("repo/escape.tgz", "x");
  EXPECT_EXIT(Fetch(fromRepo), ::testing::ExitedWithCode(1), "Cannot read runner helm chart package \\[../../escape.tgz\\]: ");
}

TEST_F(HelmChartTest, LocalFolderIsCopiedAndTheChartFolderFoundInIt) {
  tmp.Write("charts/release-runner/Chart.yaml", "name: release-runner\nversion: 1.0.0\n");
  tmp.Write("charts/release-runner/templates/deployment.yaml", "kind: Deployment\n");
  std::string chart = Fetch({{"RemoteRunnerHelmChartUrl", "charts"}});
  EXPECT_EQ(chart, (kube / "helm-chart/release-runner").string());
  EXPECT_EQ(zptest::ReadFile(kube / "helm-chart/release-runner/templates/deployment.yaml"), "kind: Deployment\n");

  // A second copy into the same run's folder fails.
  EXPECT_EXIT(Fetch({{"RemoteRunnerHelmChartUrl", "charts"}}), ::testing::ExitedWithCode(1),
              "Cannot copy helm chart release-runner: ");
  tmp.Write("empty/readme.txt", "no chart");
  // Removed so the copy from "empty" does not fail on the earlier copy; the search then finds no
  // Chart.yaml.
  fs::remove_all(kube / "helm-chart");
  EXPECT_EXIT(Fetch({{"RemoteRunnerHelmChartUrl", (tmp.path() / "empty").string()}}), ::testing::ExitedWithCode(1),
              "Cannot use helm chart release-runner: no such file Chart.yaml under directory ");
}

TEST_F(HelmChartTest, LocalPackagedChartIsUsedWhereItLies) {
  tmp.Write("src/release-runner/Chart.yaml", "name: release-runner\n");
  Tgz((tmp.path() / "release-runner-1.0.0.tgz").string(), (tmp.path() / "src").string());
  // A path that is not a folder comes back exactly as given, here relative.
  EXPECT_EQ(Fetch({{"RemoteRunnerHelmChartUrl", "release-runner-1.0.0.tgz"}}), "release-runner-1.0.0.tgz");
  // Nothing is copied into the kubernetes folder for a packaged file.
  EXPECT_TRUE(fs::is_empty(kube));
}

TEST_F(HelmChartTest, MissingLocalPathsEndTheRun) {
  // No location at all is an empty local path; "http" later in the text does not make a URL.
  for (const std::string location : {"", "charts/http-chart"}) {
    EXPECT_EXIT(Fetch({{"RemoteRunnerHelmChartUrl", location}}), ::testing::ExitedWithCode(1),
                "Cannot use helm chart release-runner path does not exists: ")
        << location;
  }
}

TEST_F(HelmChartTest, DownloadedZipIsUnpackedBesideItAndTheChartFoundInItsTopFolder) {
  zptest::FakeHttpServer srv;
  // The archive holds an explicit folder entry before its files.
  srv.ServeFile("/dl/chart.zip", zptest::MakeZip({{.name = "release-runner/", .type = zptest::ZipEntry::Type::Folder, .mode = 0755},
                                                  {.name = "release-runner/Chart.yaml", .content = "name: release-runner\n"},
                                                  {.name = "release-runner/values.yaml", .content = "a: 1\n"}}));
  std::string chart = Fetch({{"RemoteRunnerHelmChartUrl", srv.url() + "/dl/chart.zip"}});
  // The downloaded file stays in place and the chart is found in a ".unpacked" folder beside it.
  EXPECT_EQ(chart, (kube / "chart.zip.unpacked/release-runner").string());
  EXPECT_TRUE(fs::is_regular_file(kube / "chart.zip"));
  EXPECT_EQ(zptest::ReadFile(kube / "chart.zip.unpacked/release-runner/values.yaml"), "a: 1\n");
}

TEST_F(HelmChartTest, RedirectedDownloadIsSavedUnderTheFinalName) {
  tmp.Write("src/release-runner/Chart.yaml", "name: release-runner\n");
  Tgz((tmp.path() / "pkg.tgz").string(), (tmp.path() / "src").string());
  zptest::FakeHttpServer srv;
  srv.ServeFile("/files/release-runner-2.0.0.tgz", zptest::ReadFile(tmp.path() / "pkg.tgz"));
  srv.Redirect("/latest/chart", "/files/release-runner-2.0.0.tgz");
  std::string chart = Fetch({{"RemoteRunnerHelmChartUrl", srv.url() + "/latest/chart"}});
  EXPECT_EQ(chart, (kube / "release-runner-2.0.0.tgz.unpacked/release-runner").string());
  // No file is saved under the name that was requested before the redirect.
  EXPECT_FALSE(fs::exists(kube / "chart"));
  // The redirecting path is requested exactly once.
  EXPECT_EQ(srv.Count("/latest/chart"), 1);
}

TEST_F(HelmChartTest, DownloadFailures) {
  zptest::FakeHttpServer srv;
  srv.Status("/gone.tgz", 404);
  // A path ending in '/' leaves an empty file name, so the printed target is the folder followed
  // by '/'.
  srv.ServeFile("/dir/", "listing");
  EXPECT_EXIT(Fetch({{"RemoteRunnerHelmChartUrl", srv.url() + "/gone.tgz"}}), ::testing::ExitedWithCode(1),
              "Cannot download Cendrix Release Runner helm chart package \\[http://127.0.0.1:[0-9]+/gone.tgz\\]: "
              "status response 404 Not Found");
  EXPECT_EXIT(Fetch({{"RemoteRunnerHelmChartUrl", srv.url() + "/dir/"}}), ::testing::ExitedWithCode(1),
              "Cannot create Cendrix Release Runner helm chart package \\[.*/kubernetes/\\] on filesystem: ");
  // A chart archive entry that leads outside the unpacked folder stops the unpacking.
  srv.ServeFile("/evil.zip", zptest::MakeZip({{.name = "../x", .content = "out"}}));
  EXPECT_EXIT(Fetch({{"RemoteRunnerHelmChartUrl", srv.url() + "/evil.zip"}}), ::testing::ExitedWithCode(1),
              "Cannot use helm chart release-runner: .*illegal file path");
  // Relative to the unpacked folder, "../x" would land at kube/x, which must not exist after the
  // failure.
  EXPECT_FALSE(fs::exists(kube / "x"));
}

TEST_F(HelmChartTest, DownloadFromHttpsNeverFollowsARedirectToPlainHttp) {
  http::Response answer;
  answer.finalUrl = "https://charts.example/runner.tgz";
  http::Request next;
  next.url = "http://charts.example/runner.tgz";
  http::RedirectStep step{answer, next, 1};
  auto refused = refuseDowngrade(step);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "refusing the redirect from https://charts.example/runner.tgz to http://charts.example/runner.tgz: it "
            "leaves HTTPS");
  // A redirect from HTTPS to HTTPS on another host is allowed.
  next.url = "https://mirror.example/runner.tgz";
  EXPECT_TRUE(refuseDowngrade(step).ok());
  // A download that began on plain http may keep redirecting over plain http.
  answer.finalUrl = "http://charts.example/runner.tgz";
  next.url = "http://mirror.example/runner.tgz";
  EXPECT_TRUE(refuseDowngrade(step).ok());
}

}  // namespace
}  // namespace op
