// Every writer of the installer against a symbolic link planted at the path it writes: the run
// ends with an error naming the path, and what the link points at stays as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "blueprintlib/pkg/blueprint/repository/local/local_repository.h"
#include "blueprintlib/pkg/cloud/k8s/k8s_resource.h"
#include "blueprintlib/pkg/util/status.h"
#include "pkg/op/op_cr_files.h"
#include "pkg/op/op_helm_chart.h"
#include "pkg/op/op_install_remote_runner.h"
#include "pkg/op/op_util.h"
#include "pkg/op/update_yaml.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"

namespace op {
namespace {

namespace fs = std::filesystem;

// The run stamp used in every path here; both the custom resource paths and `kube` include it, so
// each writer called with it lands on the path where a link was planted.
constexpr const char* kStamp = "20240101-000000";

// Ends the process as the installer's steps do: a failure through Fatal, success with 0.
void EndWith(const zp::Status& st) {
  // A failure goes through util::Fatal, which each case expects to end with code 1. A success ends
  // with 0, which makes the EXPECT_EXIT below fail for that writer.
  if (!st.ok()) util::Fatal("%s\n", st.error());
  ::_exit(0);
}

// One case: its label for the trace, the path that is replaced by a link, and a call that must end
// the death-test child.
struct Writer {
  std::string name;
  fs::path link;                // where the link is planted
  std::function<void()> write;  // ends the process
};

class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child must see the links this process planted.
    style = GTEST_FLAG_GET(death_test_style);
    // The previous style is saved in `style` and restored in TearDown, so other tests keep their
    // own setting.
    GTEST_FLAG_SET(death_test_style, "fast");
    fs::create_directories(kube);
    // The victim's known content and mode 0644 are checked after each case to prove nothing wrote
    // or changed permissions through the link.
    tmp.Write("victim.txt", "keep");
    fs::permissions(tmp.path() / "victim.txt", fs::perms(0644));
  }

  void TearDown() override { GTEST_FLAG_SET(death_test_style, style); }

  unsigned VictimMode() const {
    struct stat st {};
    // Masks in the setuid, setgid and sticky bits along with the permissions. A failed stat yields
    // 0, so a deleted victim also fails the 0644 check.
    return ::stat((tmp.path() / "victim.txt").c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string style;
  zptest::TempDir tmp;
  // Initialized from `tmp`, which must stay declared before this member so it is built first.
  fs::path kube = tmp.path() / "cendrix/cnx-deploy/ns" / kStamp / "kubernetes";
};

TEST_F(PlantedLinkTest, EveryWriterRefusesTheLinkAndLeavesItsTargetUnchanged) {
  const std::string cr = getCrFilePath("cnx-deploy", "ns", kStamp, "");
  // A local repository whose versions file names the runner chart package, so readHelmPackage
  // copies runner.tgz into `kube`, onto the planted link.
  tmp.Write("repo/build/charts/versions.yaml", "release-runner-helm-chart: runner.tgz\n");
  tmp.Write("repo/build/charts/runner.tgz", "package");
  const fs::path chartZip = tmp.path() / "chart.zip";
  // One entry; extracting it writes release-runner/Chart.yaml under chart.zip.unpacked, where the
  // link sits.
  zptest::WriteZip(chartZip, {{.name = "release-runner/Chart.yaml", .content = "name: runner\n"}});
  zptest::FakeHttpServer srv;
  srv.ServeFile("/dl/downloaded.tgz", "package");
  const fs::path source = tmp.Write("source.yaml", "a: 1\n");
  // Only files that mention "!value" are re-rendered.
  const fs::path rendered = tmp.Write("rendered.yaml", "a: !format one  # no !value\n");

  const std::vector<Writer> writers = {
      {"custom resource file", cr, [&] { EndWith(CreateCRFile("cnx-deploy", "ns", kStamp, "spec: {}\n")); }},
      {"custom resource copy", cr,
       [&] {
         // The copy needs its "_default" source to exist; tmp.Write takes a path relative to the
         // temporary directory, hence fs::relative.
         tmp.Write(fs::relative(getCrFilePath("cnx-deploy", "ns", kStamp, "_default"), tmp.path()).string(), "d");
         CopyCRFileTo("cnx-deploy", "ns", kStamp, "_default", "");
         ::_exit(0);
       }},
      {"original custom resource", getCrFilePath("cnx-deploy", "ns", kStamp, "_original"),
       [&] {
         // The rename needs the current file at `cr`; the link waits at the "_original" name it
         // would be renamed to.
         tmp.Write(fs::relative(cr, tmp.path()).string(), "cr");
         RenameCRFileTo("cnx-deploy", "ns", kStamp, "_original");
         ::_exit(0);
       }},
      {"copied chart file", kube / "helm-chart.yaml",
       [&] { EndWith(copyFile(source.string(), (kube / "helm-chart.yaml").string())); }},
      {"unpacked chart", kube / "chart.zip.unpacked/release-runner/Chart.yaml",
       [&] { EndWith(extract(chartZip.string(), (kube / "chart.zip.unpacked").string())); }},
      {"chart package from the repository", kube / "runner.tgz",
       [&] {
         repository::local::LocalBlueprintRepository repo;
         repo.Name = "test";
         repo.Path = (tmp.path() / "repo").string();
         readHelmPackage(repo, kube.string());
         ::_exit(0);
       }},
      {"downloaded chart", kube / "downloaded.tgz",
       [&] {
         // The link's name matches the file name at the end of the URL that the fake server
         // serves.
         readHttpZipContent(srv.url() + "/dl/downloaded.tgz", kube.string());
         ::_exit(0);
       }},
      {"saved resource", kube / "pod_x.yaml",
       [&] {
         k8s::Resource pod = k8s::CreateResource("ns", "pod", yaml::Value("x"));
         pod.Private = true;
         EndWith(pod.SaveYamlFile((kube / "pod_x.yaml").string()));
       }},
      {"runner values made private", kube / "values-cli.yaml",
       [&] {
         restrictValuesFile((kube / "values-cli.yaml").string());
         ::_exit(0);
       }},
      {"re-rendered file", kube / "template/rendered.yaml", [&] { EndWith(applyFilesAndSave()); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    // Nested writer paths such as the unpacked chart need their parent directories before the link
    // can be made.
    fs::create_directories(w.link.parent_path());
    // The re-rendering reads through the link (it finds files by their names) but never writes.
    fs::create_symlink(w.name == "re-rendered file" ? rendered : tmp.path() / "victim.txt", w.link);
    // The message must contain the link path, preceded by a space, followed by the refusal text.
    EXPECT_EXIT(w.write(), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr(" " + w.link.string() + ": refusing to write through a symbolic link"));
    EXPECT_EQ(tmp.Read("victim.txt"), "keep");
    EXPECT_EQ(VictimMode(), 0644u);
    // The link itself must survive, not be replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(w.link));
    // Removed so a later case on the same path (the two custom resource cases share `cr`) can
    // plant its own link.
    fs::remove(w.link);
  }
  // The re-render source, read through its link, is unchanged after every case has run.
  EXPECT_EQ(tmp.Read("rendered.yaml"), "a: !format one  # no !value\n");
}

}  // namespace
}  // namespace op
