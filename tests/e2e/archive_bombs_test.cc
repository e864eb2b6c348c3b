// Archive bombs through the program's own entry points: the release runner's chart downloaded by
// `zp kube install`, and a blueprint zip given with `--repo` (a file or a URL) or configured as a
// zip repository of `zp blueprint`. Each run ends with status 1 and a message naming the archive,
// and nothing of the archive is left unpacked. The test build's ZP_TEST_UNPACK_LIMITS lowers the
// bounds, so that a bomb of a few KiB is enough.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/kube_fixture.h"
#include "tests/support/fake_http_server.h"

namespace {

namespace fs = std::filesystem;
using zptest::FixtureAnswers;
using zptest::FixtureRepo;
using zptest::KubeRun;

const std::string kLimits = "1048576:100";
const std::string kTooBig = " unpacks to more than 1048576 bytes";
const std::string kTooMany = " holds more than 100 entries";

enum class Bomb { Zeros, Entries };

// A zip (name ending in ".zip") or a gzip-compressed tar below the run's folder: 4 MiB of zeros
// in one file, or 200 small files. Every entry lies below "bomb-content".
fs::path WriteBomb(const KubeRun& run, const std::string& name, Bomb bomb) {
  static const char* script = R"(
import io, sys, tarfile, zipfile
path, kind = sys.argv[1], sys.argv[2]
entries = [('bomb-content/Chart.yaml', b'name: bomb\n')]
if kind == 'zeros':
    entries.append(('bomb-content/deep/zeros', bytes(4 << 20)))
else:
    entries += [('bomb-content/f%d.txt' % i, b'x') for i in range(200)]
if path.endswith('.zip'):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for n, d in entries:
            z.writestr(n, d)
else:
    with tarfile.open(path, 'w:gz') as t:
        for n, d in entries:
            info = tarfile.TarInfo(n)
            info.size = len(d)
            t.addfile(info, io.BytesIO(d))
)";
  const fs::path path = run.dir() / name;
  zptest::RunProgram("/usr/bin/python3", {"-c", script, path.string(), bomb == Bomb::Zeros ? "zeros" : "entries"},
                     {{"PATH", "/usr/bin:/bin"}}, run.dir());
  return path;
}

// Whatever of a bomb is found unpacked below the run's folder.
std::vector<std::string> Unpacked(const KubeRun& run) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(run.dir())) {
    const std::string name = e.path().filename().string();
    if (name == "bomb-content" || name.ends_with(".unpacked")) found.push_back(e.path().string());
  }
  return found;
}

TEST(ArchiveBombs, DownloadedRunnerChartStopsAtTheLimit) {
  struct Case {
    std::string file;
    Bomb bomb;
    std::string error;  // after the archive's path
  };
  const Case cases[] = {
      {"release-runner-zeros.tgz", Bomb::Zeros, kTooBig},
      {"release-runner-many.tgz", Bomb::Entries, kTooMany},
      {"release-runner-zeros.zip", Bomb::Zeros, kTooBig},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    kube.env["ZP_TEST_UNPACK_LIMITS"] = kLimits;
    kube.tools.AddNamespace("cendrix");
    zptest::FakeHttpServer srv;
    srv.ServeFile("/charts/" + c.file, zptest::ReadFile(WriteBomb(kube, c.file, c.bomb)));
    std::string answers = zptest::ReadFile(FixtureAnswers("runner-install-chart-folder.yaml"));
    answers = std::regex_replace(answers, std::regex("RemoteRunnerHelmChartUrl: [^\n]*"),
                                 "RemoteRunnerHelmChartUrl: " + srv.url() + "/charts/" + c.file);
    auto r = kube({"kube", "install", "--skip-prompts", "--repo", FixtureRepo(), "-a",
                   kube.Write("answers.yaml", answers).string()});
    EXPECT_EQ(r.status, 1) << c.file << "\n" << r.out << r.err;
    // The download stays in the run's kubernetes folder; its unpacked form is gone.
    const fs::path chart = kube.FindGenerated("/kubernetes/" + c.file);
    ASSERT_FALSE(chart.empty()) << c.file << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "Cannot use helm chart release-runner: archive " + chart.string() + c.error + "\n") << c.file;
    EXPECT_EQ(Unpacked(kube), std::vector<std::string>{}) << c.file;
    for (const auto& line : kube.tools.CallLines("helm")) EXPECT_NE(line.rfind("install", 0), 0u) << line;
  }
}

TEST(ArchiveBombs, BlueprintZipStopsAtTheLimit) {
  zptest::FakeHttpServer srv;
  struct Case {
    std::string name;
    Bomb bomb;
    bool served;      // given as a URL, else as a file
    bool repository;  // configured for `zp blueprint`, else given to `zp kube install --repo`
    std::string error;
  };
  const Case cases[] = {
      {"file of zeros", Bomb::Zeros, false, false, kTooBig},
      {"file of many entries", Bomb::Entries, false, false, kTooMany},
      {"URL of zeros", Bomb::Zeros, true, false, kTooBig},
      {"repository of zeros", Bomb::Zeros, false, true, kTooBig},
  };
  for (const auto& c : cases) {
    KubeRun kube;
    kube.env["ZP_TEST_UNPACK_LIMITS"] = kLimits;
    const fs::path zip = WriteBomb(kube, "blueprints.zip", c.bomb);
    std::string location = zip.string();
    // A download is saved into "ziprepo" under the name of its URL, and unpacked from there.
    std::string archive = location;
    if (c.served) {
      srv.ServeFile("/bombs/blueprints.zip", zptest::ReadFile(zip));
      location = srv.url() + "/bombs/blueprints.zip";
      archive = "ziprepo/blueprints.zip";
    }
    zptest::RunResult r;
    if (c.repository) {
      kube.Write("home/.kelvanor/config.yaml", "blueprint:\n  current-repository: bombs\n  repositories:\n"
                                               "  - name: bombs\n    type: zip\n    path: " + location + "\n");
      r = kube({"blueprint", "-b", "anything"});
    } else {
      r = kube({"kube", "install", "--dry-run", "--skip-prompts", "--repo", location, "-a",
                FixtureAnswers("release-install.yaml")});
    }
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    const std::string context = c.repository ? "Error while reading configuration: "
                                             : "Error while invoking blueprint: error while creating local blueprint "
                                               "context: ";
    EXPECT_EQ(r.err, context + "cannot unzip file " + archive + ": archive " + archive + c.error + "\n") << c.name;
    EXPECT_EQ(Unpacked(kube), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
