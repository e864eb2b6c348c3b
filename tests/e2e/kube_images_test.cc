// `zp kube images list|pack|unpack` (and the `op` twin) against the fake docker, with the
// fixture operator blueprints as the local blueprint folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/fake_tools.h"
#include "tests/support/sanitizer.h"
#include "tests/support/sparse_tar.h"

namespace zptest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Default operator image for the deploy server type. The fake render also names it, yet the list
// prints it once and last instead of at its sorted place.
const std::string kOperator = "docker.io/cendrix/deploy-operator:24.1.0";

// What `helm template` prints for the deploy chart: the operator image among the rendered
// ones, duplicates, and an "image" mapping with a nested "image" text.
constexpr const char* kDeployRender = R"(---
# Source: cendrix-deploy/templates/master.yaml
apiVersion: apps/v1
kind: StatefulSet
spec:
  template:
    spec:
      initContainers:
      - image: docker.io/library/busybox:stable
      containers:
      - image: docker.io/cendrix/zp-deploy:24.1.0
      - image: docker.io/cendrix/zp-deploy:24.1.0
---
# Source: cendrix-deploy/templates/db.yaml
kind: Deployment
spec:
  image:
    repository: ignored/repository
    tag: "1"
    image: nested/from-mapping:2
  containers:
  - image: docker.io/cendrix/deploy-operator:24.1.0
  - image: bitnami/postgresql:15
)";

// Expected list output, built from kDeployRender. The other images are sorted and unique, so the
// two zp-deploy lines give one entry. Only string values under an "image" key count, so
// "nested/from-mapping:2" appears and "ignored/repository" does not. The operator is appended
// last, although "docker.io/cendrix/deploy-operator" would sort before
// "docker.io/cendrix/zp-deploy".
const std::string kDeployList =
    "bitnami/postgresql:15\n"
    "docker.io/cendrix/zp-deploy:24.1.0\n"
    "docker.io/library/busybox:stable\n"
    "nested/from-mapping:2\n" +
    kOperator + "\n";

// ZP_SOURCE_DIR is a build-time macro, so the fixture folder is read in place from the source tree
// and passed as --local-repo.
std::string fixtureRepo() { return std::string(ZP_SOURCE_DIR) + "/tests/fixtures/operator-blueprints"; }

// Only docker is faked for these runs.
FakeTools::Options dockerOnly() {
  FakeTools::Options o;
  o.tools = {"docker"};
  return o;
}

class KubeImages : public ::testing::Test {
 protected:
  // TMPDIR points into the run's own folder so that Scratch can see every temporary file zp leaves
  // behind. Each test starts with kDeployRender as docker's output, and a test can override it
  // with Render.
  KubeImages() {
    fs::create_directories(run.dir() / "tmp");
    run.env["TMPDIR"] = (run.dir() / "tmp").string();
    fx.ApplyTo(run.env);
    Render(kDeployRender);
  }

  // The text the fake `docker run` prints after its download messages.
  void Render(const std::string& text) {
    // Write returns the path of the written file, and the fake docker reads its `run` output from
    // the file named by this variable.
    run.env["ZP_FAKE_DOCKER_RUN_OUTPUT"] = run.Write("render.txt", text).string();
  }
  RunResult Zp(std::vector<std::string> args) { return run(args); }
  // Command lines the fake docker logged, one per call, in call order.
  std::vector<std::string> DockerLines() const { return fx.CallLines("docker"); }
  // A tar with these entries, written by Python's tarfile ("gz" compresses it).
  fs::path Tar(const std::string& name, const std::string& entry, const std::string& body, const std::string& mode = "") {
    // The tar is built by a Python child process in the run folder. Python's tarfile opens mode
    // "w:" for an empty `mode`, which gives an uncompressed tar, and "w:gz" for "gz".
    fs::path out = run.dir() / name;
    // Arguments arrive as sys.argv[1] (output path), [2] (entry name), [3] (entry body) and [4]
    // (compression suffix). The body is encoded to bytes so that the entry size is its byte
    // length.
    std::string script =
        "import io,sys,tarfile\n"
        "t=tarfile.open(sys.argv[1],'w:'+sys.argv[4])\n"
        "d=sys.argv[3].encode()\n"
        "i=tarfile.TarInfo(sys.argv[2]);i.size=len(d)\n"
        "t.addfile(i,io.BytesIO(d));t.close()\n";
    // PATH is narrowed to the system folders for this child only, so that the fake tools on the
    // run's PATH are not picked up.
    RunProgram("/usr/bin/python3", {"-c", script, out.string(), entry, body, mode}, {{"PATH", "/usr/bin:/bin"}},
               run.dir());
    return out;
  }
  // Every file and folder the runs left in the temporary folder.
  std::vector<fs::path> Scratch() const {
    std::vector<fs::path> out;
    // Recursive walk, so files inside the values folder are reported too. The order is whatever
    // the iterator yields, so callers must not rely on it.
    for (const auto& e : fs::recursive_directory_iterator(run.dir() / "tmp")) out.push_back(e.path());
    return out;
  }

  // `run` is declared before `fx` so that it is already constructed when fx's initializer calls
  // run.dir(); members are initialized in declaration order.
  ZpRun run;
  // The fake tools live under "fx" in the run's folder and provide docker alone.
  FakeTools fx{run.dir() / "fx", dockerOnly()};
};

TEST_F(KubeImages, ListPrintsTheSortedUniqueImagesWithTheOperatorLast) {
  // The first run finds the operator image missing: docker's download messages come first.
  auto first = Zp({"kube", "images", "list", "--server-type", "deploy", "--local-repo", fixtureRepo()});
  // On the first run one `docker run` call renders the chart, and its pull messages are not part
  // of stdout.
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  auto calls = fx.Calls("docker");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv[0], "run");
  EXPECT_THAT(first.out, HasSubstr("Listing all images for deploy\n"));
  EXPECT_THAT(first.out, HasSubstr("Using image to generate list: " + kOperator + "\n"));
  EXPECT_THAT(first.out, HasSubstr(kDeployList));
  // The download message is looked for in the kept temporary files, which are joined into one
  // string, rather than in stdout.
  std::string kept;
  for (const auto& p : Scratch()) {
    if (fs::is_regular_file(p)) kept += ReadFile(p);
  }
  EXPECT_THAT(kept, HasSubstr("Unable to find image '" + kOperator + "' locally\n"));

  // The image is local now: no messages, the same list; --quiet keeps the list.
  auto quiet = Zp({"kube", "images", "list", "-s", "deploy", "-l", fixtureRepo(), "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_THAT(quiet.out, HasSubstr(kDeployList));
  EXPECT_THAT(quiet.out, Not(HasSubstr("Listing all images")));

  // The `op` twin has flags of its own and lists the same.
  auto op = Zp({"op", "images", "list", "-s", "deploy", "-l", fixtureRepo()});
  ASSERT_EQ(op.status, 0) << op.out << op.err;
  EXPECT_THAT(op.out, HasSubstr(kDeployList));
}

TEST_F(KubeImages, ListRendersTheChartInTheOperatorImageWithTheValuesMounted) {
  auto r = Zp({"kube", "images", "list", "-s", "deploy", "-l", fixtureRepo(), "-r", "reg.test", "-i", "me/op", "-V",
               "7.0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto call = fx.Calls("docker").at(0);
  // With these flags docker gets 11 arguments: the two volume specs sit at indices 3 and 5, the
  // entrypoint, image and "-c" at 6 to 9, and the helm command at 10.
  ASSERT_EQ(call.argv.size(), 11u) << call.Line();
  // A volume spec has the form host:container:ro, so the host folder is the text before the first
  // colon.
  const std::string folder = call.argv[3].substr(0, call.argv[3].find(':'));
  EXPECT_EQ(fs::path(folder).parent_path(), run.dir() / "tmp");
  // rfind(prefix, 0) == 0 is the starts-with check used throughout: it only matches at position 0.
  EXPECT_EQ(fs::path(folder).filename().string().rfind("cendrix-", 0), 0u) << folder;
  // The same host folder is mounted twice, read-only, at values1 and values2.
  EXPECT_EQ(call.argv[3], folder + ":/opt/helm/values1:ro");
  EXPECT_EQ(call.argv[5], folder + ":/opt/helm/values2:ro");
  // The image is composed as registry/image:version, here "reg.test/me/op:7.0" from -r, -i and -V.
  EXPECT_EQ((std::vector<std::string>(call.argv.begin() + 6, call.argv.begin() + 10)),
            (std::vector<std::string>{"--entrypoint", "sh", "reg.test/me/op:7.0", "-c"}));

  // Values file first, then the version file, each under its own mount point.
  const auto& files = call.raw["mounts"][0]["files"];
  ASSERT_EQ(files.size(), 2u) << call.raw["mounts"].dump();
  std::string values, versions;
  for (const auto& f : files) {
    EXPECT_EQ(f["mode"], "0644");
    (f["name"].get<std::string>().rfind("all-images-", 0) == 0 ? values : versions) = f["name"];
  }
  EXPECT_EQ(call.argv[10],
            "helm template cendrix /opt/helm/helm-charts/cendrix-deploy --release-name --skip-tests --skip-crds "
            "--hide-notes --skip-schema-validation --dry-run=client --values /opt/helm/values1/" +
                values + " --values /opt/helm/values2/" + versions);
  for (const auto& f : files) {
    if (f["name"] == versions) {
      // The version file carries image repository and tag values taken from the fixture
      // blueprints.
      EXPECT_THAT(f["content"].get<std::string>(),
                  HasSubstr("master:\n  image:\n    repository: cendrix/zp-deploy\n    tag: \"24.1.0\"\n"));
    }
  }

  // Only the helm output stays, owner-only, and its path is printed; nothing is writable by others.
  auto left = Scratch();
  // Two entries are left: the values folder and the helm output file.
  ASSERT_EQ(left.size(), 2u);
  // Mask 022 selects the group and other write bits, and none may be set.
  for (const auto& p : left) EXPECT_EQ(ModeOf(p) & 022, 0u) << p;
  EXPECT_EQ(ModeOf(folder), 0755u);
  // Scratch's order is unspecified, so the helm output is whichever entry is not the values
  // folder.
  fs::path helmOut = left[0] == fs::path(folder) ? left[1] : left[0];
  EXPECT_EQ(helmOut.filename().string().rfind("helm-out-", 0), 0u);
  EXPECT_EQ(ModeOf(helmOut), 0600u);
  EXPECT_THAT(r.out, HasSubstr("Helm output command is in file: " + helmOut.string() + "\n"));
  // The helm output file holds the whole render that the fake docker printed.
  EXPECT_THAT(ReadFile(helmOut), HasSubstr(kDeployRender));
}

TEST_F(KubeImages, ServerTypeNames) {
  // "zp-release" is accepted and reported as "release", and it selects the release operator image
  // and chart.
  auto release = Zp({"kube", "images", "list", "-s", "zp-release", "-l", fixtureRepo()});
  ASSERT_EQ(release.status, 0) << release.out << release.err;
  EXPECT_THAT(release.out, HasSubstr("Listing all images for release\n"));
  auto call = fx.Calls("docker").at(0);
  EXPECT_EQ(call.argv[8], "docker.io/cendrix/release-operator:24.1.0");
  EXPECT_THAT(call.argv[10], HasSubstr("helm template cendrix /opt/helm/helm-charts/cendrix-release "));

  // "Release" shows that the name is case-sensitive, and the empty string shows that a value is
  // required. Both fail with status 1.
  for (const std::string bad : {"Release", ""}) {
    auto r = Zp({"kube", "images", "list", "--server-type", bad, "-l", fixtureRepo()});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err,
              "Could not list all Docker images: use value for --server-type release or deploy, use --help for "
              "details\n")
        << bad;
  }
  // Neither rejected value reaches docker: the only call is the one from the valid run above.
  EXPECT_EQ(fx.Calls("docker").size(), 1u);
}

TEST_F(KubeImages, DevModeWithoutLocalBlueprintsFailsAtOnce) {
  // --dev with no --local-repo fails before any output or docker call.
  auto r = Zp({"kube", "images", "list", "-s", "deploy", "--dev"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Could not list all Docker images: "));
  EXPECT_THAT(r.err, HasSubstr("--local-repo"));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(DockerLines().empty());
}

TEST_F(KubeImages, CustomResourceSpecIsRenderedBetweenVersionsAndHooks) {
  // Only the spec mapping of the first document is used; the second document ("b: 1") does not
  // reach the values files.
  run.Write("cr.yaml", "apiVersion: x/v1\nkind: CendrixDeploy\nspec:\n  master:\n    replicaCount: 3\n---\nb: 1\n");
  auto r = Zp({"kube", "images", "list", "-s", "deploy", "-l", fixtureRepo(), "-c", "cr.yaml"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With -c the heading drops "all" and names the CR path.
  EXPECT_THAT(r.out, HasSubstr("Listing images for deploy\n"));
  EXPECT_THAT(r.out, HasSubstr("Using custom resource path to generate list: cr.yaml\n"));
  auto call = fx.Calls("docker").at(0);
  const std::string helm = call.argv.back();
  std::vector<std::string> order;
  // Each "/opt/helm/values" occurrence is followed by a digit and a slash. "/opt/helm/values" is
  // 16 characters, so find('/', at + 16) lands on the slash after "values1". The file name runs
  // from there to the next space. For the last name find returns npos, and substr then reads to
  // the end of the string.
  for (std::size_t at = helm.find("/opt/helm/values"); at != std::string::npos;
       at = helm.find("/opt/helm/values", at + 1)) {
    std::size_t slash = helm.find('/', at + 16);
    order.push_back(helm.substr(slash + 1, helm.find(' ', slash) - slash - 1));
  }
  std::map<std::string, std::string> content;
  // Maps each mounted file name to its content so that the helm argument order can be checked
  // against what each file holds.
  for (const auto& f : call.raw["mounts"][0]["files"]) content[f["name"]] = f["content"];
  ASSERT_EQ(order.size(), 3u) << helm;
  EXPECT_EQ(order[0].rfind("version-images-", 0), 0u);
  // The spec content is written without its "spec:" key, one level less indented.
  EXPECT_EQ(content[order[1]], "master:\n  replicaCount: 3\n");
  // A third values file of fixed hook settings comes last, after the CR spec.
  EXPECT_EQ(content[order[2]], "---\nhooks:\n  genSelfSigned:\n    forceExecute: true\n");
  EXPECT_THAT(r.out, HasSubstr(kDeployList));
}

TEST_F(KubeImages, CustomResourceWithoutASpecMappingFailsBeforeDocker) {
  struct Case {
    const char* name;
    const char* cr;
    const char* err;
  };
  // Null and absent spec give the same message. A top-level list fails earlier, at the step that
  // reads versions from the blueprints, so only that prefix is compared.
  const Case cases[] = {
      {"null spec", "kind: CendrixDeploy\nspec:\n",
       "Could not list all Docker images: error getting spec section from input CR file\n"},
      {"no spec", "kind: CendrixDeploy\n",
       "Could not list all Docker images: error getting spec section from input CR file\n"},
      {"a list first", "- spec:\n    a: 1\n", "Could not list all Docker images: error getting versions from blueprints: "},
  };
  for (const auto& c : cases) {
    run.Write("cr.yaml", c.cr);
    auto r = Zp({"kube", "images", "list", "-s", "deploy", "-l", fixtureRepo(), "-c", "cr.yaml"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
  }
  // Every failure happens before docker is called, and nothing is left in the temporary folder.
  EXPECT_TRUE(DockerLines().empty());
  EXPECT_TRUE(Scratch().empty());
}

TEST_F(KubeImages, PackPullsEveryImageThenSavesThemInListOrder) {
  auto r = Zp({"kube", "images", "pack", "-s", "deploy", "-l", fixtureRepo(), "-p", "deploy-images.tar.gz"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto lines = DockerLines();
  // Seven calls: one render, five pulls and one save.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].rfind("run --rm ", 0), 0u);
  // The pulls follow the printed list order, with the operator last.
  EXPECT_EQ((std::vector<std::string>(lines.begin() + 1, lines.end() - 1)),
            (std::vector<std::string>{"pull bitnami/postgresql:15", "pull docker.io/cendrix/zp-deploy:24.1.0",
                                      "pull docker.io/library/busybox:stable", "pull nested/from-mapping:2",
                                      "pull " + kOperator}));
  EXPECT_EQ(lines.back(),
            "image save -o deploy-images.tar.gz bitnami/postgresql:15 docker.io/cendrix/zp-deploy:24.1.0 "
            "docker.io/library/busybox:stable nested/from-mapping:2 " +
                kOperator);
  // The counter is 1-based over the five images, so the operator shows as [5/5].
  EXPECT_THAT(r.out, HasSubstr("Pulling Docker image [5/5]: " + kOperator + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Packed Docker images in file deploy-images.tar.gz\n"));

  // The package unpacks again, its names in index order.
  auto u = Zp({"kube", "images", "unpack", "-u", "deploy-images.tar.gz"});
  ASSERT_EQ(u.status, 0) << u.out << u.err;
  EXPECT_THAT(u.out, HasSubstr("Files to unpack:\n\tbitnami/postgresql:15\n\tdocker.io/cendrix/zp-deploy:24.1.0\n"));
  EXPECT_THAT(u.out, HasSubstr("\n\t" + kOperator + "\n\nUnpacking images\nUnpacked Docker images from "
                                                     "deploy-images.tar.gz\n"));
  // Loading is a single `docker load -i` of the package file.
  EXPECT_EQ(DockerLines().back(), "load -i deploy-images.tar.gz");
}

TEST_F(KubeImages, PackStopsEarly) {
  // A missing -p and a missing -s are each rejected before any output or docker call.
  auto noFile = Zp({"kube", "images", "pack", "-s", "deploy", "-l", fixtureRepo()});
  EXPECT_EQ(noFile.status, 1);
  EXPECT_EQ(noFile.err,
            "Could not list all Docker images: use value for --output-package-file filename for output package file\n");
  EXPECT_EQ(noFile.out, "");
  auto noType = Zp({"kube", "images", "pack", "-p", "x.tar"});
  EXPECT_EQ(noType.status, 1);
  EXPECT_EQ(noType.err, "Could not list all Docker images: use value for --server-type release or deploy\n");
  EXPECT_TRUE(DockerLines().empty());

  // Seeding marks busybox as missing, so its pull fails. It is third in the list, so the pulls
  // stop there.
  fx.Seed({{"docker", {{"missing", {"docker.io/library/busybox:stable"}}}}});
  auto r = Zp({"kube", "images", "pack", "-s", "deploy", "-l", fixtureRepo(), "-p", "out.tar"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              HasSubstr("Error while packing Docker images: could not pull Docker image docker.io/library/busybox:stable: "
                        "error while executing: command: "));
  auto lines = DockerLines();
  EXPECT_EQ(lines.back(), "pull docker.io/library/busybox:stable");
  // A failed pull stops the pack before `image save`, so no package file is written.
  for (const auto& l : lines) EXPECT_EQ(l.find("save"), std::string::npos) << l;
  EXPECT_FALSE(fs::exists(run.dir() / "out.tar"));
}

TEST_F(KubeImages, UnpackReadsTheIndexBeforeDocker) {
  // Names in the index's order, not sorted.
  auto index = Tar("two.tar", "index.json",
                   R"({"manifests":[{"annotations":{"io.containerd.image.name":"z/last:1"}},)"
                   R"({"annotations":{"io.containerd.image.name":"a/first:1"}}]})");
  auto ok = Zp({"kube", "images", "unpack", "--input-package-file", index.string()});
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("Files to unpack:\n\tz/last:1\n\ta/first:1\n"));
  // Only one docker call is made: listing reads index.json from the tar itself.
  EXPECT_EQ(DockerLines(), (std::vector<std::string>{"load -i " + index.string()}));

  struct Case {
    const char* name;
    std::string file;
    std::string err;
  };
  // index.json nested under blobs/ is not found, so only a top-level entry counts.
  const std::string noIndex = Tar("noindex.tar", "blobs/index.json", "{}").string();
  // A gzip-compressed tar is rejected when its header is read, so only a plain tar gets past that
  // step.
  const std::string gz = Tar("p.tar.gz", "index.json", "{}", "gz").string();
  const Case cases[] = {
      {"no index", noIndex,
       "Error while unpacking Docker images: could not unpack Docker images from " + noIndex +
           ": could not list images from file: index.json not found in tar.gz file " + noIndex + "\n"},
      {"gzip", gz,
       "Error while unpacking Docker images: could not unpack Docker images from " + gz +
           ": could not list images from file: could not read tar header from file " + gz + ": "},
  };
  for (const auto& c : cases) {
    auto r = Zp({"kube", "images", "unpack", "-u", c.file});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
  }
  // Without -u the path is empty, and the messages show the empty name where the path would go.
  auto none = Zp({"kube", "images", "unpack"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "Error while unpacking Docker images: could not unpack Docker images from : could not list images from "
            "file: could not open tar.gz file : open : no such file or directory\n");
  // Still just the load from the first unpack: no failing case reached docker.
  EXPECT_EQ(DockerLines().size(), 1u);
}

TEST_F(KubeImages, UnpackRefusesAFifoAndAHugeSparseIndex) {
  const std::string fifo = (run.dir() / "fifo.tar").string();
  // A FIFO would block a reader. The open step rejects it as not a regular file, so that never
  // happens.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 6 GiB of "index.json" in a package of a few KiB.
  const std::string sparse = (run.dir() / "sparse.tar").string();
  // 6 << 30 is 6442450944 bytes, declared as the size of index.json. The file itself stays tiny
  // because the data is sparse.
  WriteSparseTar(sparse, "index.json", "{}", std::uint64_t{6} << 30);
  // 67108864 bytes in the expected error is 64 MiB, the cap on index.json.
  ASSERT_LT(fs::file_size(sparse), 4096u);
  const std::string prefix = "Error while unpacking Docker images: could not unpack Docker images from ";
  struct Case {
    std::string file, err;
  } cases[] = {
      {fifo, prefix + fifo + ": could not list images from file: could not open tar.gz file " + fifo + ": open " +
                 fifo + ": not a regular file\n"},
      {sparse, prefix + sparse + ": could not list images from file: could not decode index.json from file " + sparse +
                   ": index.json is larger than 67108864 bytes\n"},
  };
  for (const auto& c : cases) {
    auto r = Zp({"kube", "images", "unpack", "-u", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, c.err);
  }
#if !ZP_UNDER_SANITIZER
  // getrusage over children reports ru_maxrss in KiB on Linux, so 256 * 1024 is 256 MiB. The zp
  // child must reject the 6 GiB entry without reading it into memory. The check is skipped under
  // sanitizers, which inflate memory use.
  struct rusage ru;
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 256 * 1024) << "peak RSS of a child in KiB";
#endif
  EXPECT_TRUE(DockerLines().empty());
}

// Image names come from outside (the rendered chart, a package's "index.json"): an escape
// sequence or a line break in one is printed escaped, never raw.
TEST_F(KubeImages, ControlCharactersOfImageNamesAreEscaped) {
  // In a double-quoted YAML string, \e and \n give an ESC byte and a line break, so the image name
  // carries a terminal sequence and a fake extra line.
  Render("---\nkind: Pod\nspec:\n  image: \"evil\\e[2J\\nFake: line\"\n");
  auto list = Zp({"kube", "images", "list", "-s", "deploy", "-l", fixtureRepo()});
  ASSERT_EQ(list.status, 0) << list.out << list.err;
  EXPECT_THAT(list.out, HasSubstr("evil\\x1b[2J\\x0aFake: line\n"));

  auto index = Tar("evil.tar", "index.json",
                   R"({"manifests":[{"annotations":{"io.containerd.image.name":"a\u001b]0;title\u0007\r\nb:1"}}]})");
  auto unpack = Zp({"kube", "images", "unpack", "-u", index.string()});
  ASSERT_EQ(unpack.status, 0) << unpack.out << unpack.err;
  // Each control byte appears as \x plus two lowercase hex digits.
  EXPECT_THAT(unpack.out, HasSubstr("a\\x1b]0;title\\x07\\x0d\\x0ab:1"));

  // stdout and stderr of each run are joined, so a raw byte on either stream fails the check.
  for (const std::string& out : {list.out + list.err, unpack.out + unpack.err}) {
    EXPECT_THAT(out, Not(HasSubstr("\x1b[2J")));
    EXPECT_THAT(out, Not(HasSubstr("\x1b]")));
    EXPECT_THAT(out, Not(HasSubstr("\nFake")));
    EXPECT_THAT(out, Not(HasSubstr("\r")));
  }
}

TEST_F(KubeImages, ImagesAloneShowsItsHelp) {
  // Both the "kube" and "op" families print their sub-command list when given no sub-command, and
  // exit 0.
  for (const std::string family : {"kube", "op"}) {
    auto r = Zp({family, "images"});
    EXPECT_EQ(r.status, 0) << family << r.err;
    EXPECT_THAT(r.out, HasSubstr("Available Commands:")) << family;
    EXPECT_THAT(r.out, HasSubstr("  list ")) << family;
    EXPECT_THAT(r.out, HasSubstr("  pack ")) << family;
    EXPECT_THAT(r.out, HasSubstr("  unpack ")) << family;
  }
  auto help = Zp({"kube", "images", "list", "--help"});
  EXPECT_THAT(help.out, HasSubstr("  -r, --registry string"));
  EXPECT_THAT(help.out, HasSubstr("(default \"docker.io\")"));
  // --dev is left out of the help text, yet it is accepted, as
  // DevModeWithoutLocalBlueprintsFailsAtOnce shows.
  EXPECT_THAT(help.out, Not(HasSubstr("--dev")));
  EXPECT_TRUE(DockerLines().empty());
}

}  // namespace
}  // namespace zptest
