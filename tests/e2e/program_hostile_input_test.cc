// `zp blueprint` over blueprints a user may receive from someone else: includes without end,
// expressions and templates that would exhaust the stack or memory, zone names and file paths
// that name folders or devices. Each run ends with status 1 and a message, and removes what it
// created.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string Blueprint(const std::string& params, const std::string& files, const std::string& extra = "") {
  return "apiVersion: zp/v2\nkind: Blueprint\nmetadata:\n  name: t\nspec:\n  parameters:\n" + params +
         "  files:\n" + files + extra;
}

const std::string kParam = "    - name: P\n      type: Input\n      prompt: P?\n";

// Names in the run's folder, the home folder (configuration the run keeps) left out.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "home") out.insert(e.path().filename().string());
  }
  return out;
}

struct Case {
  std::string name;
  std::map<std::string, std::string> files;  // below "bps/"
  std::string message;                       // part of the error
  std::vector<std::string> flags = {"-a", "answers.yaml", "-s"};
};

std::map<std::string, std::string> Template(const std::string& text) {
  return {{"t/blueprint.yaml", Blueprint(kParam, "    - path: out.txt.tmpl\n")}, {"t/out.txt.tmpl", text}};
}

std::map<std::string, std::string> Includes(int levels, int perLevel) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < levels; ++i) {
    std::string extra;
    if (i + 1 < levels) {
      extra = "  includeAfter:\n";
      for (int k = 0; k < perLevel; ++k) extra += "    - blueprint: b" + std::to_string(i + 1) + "\n";
    }
    files["b" + std::to_string(i) + "/blueprint.yaml"] = Blueprint(i == 0 ? kParam : "    []\n", "    []\n", extra);
  }
  files["t/blueprint.yaml"] = Blueprint(kParam, "    []\n", "  includeAfter:\n    - blueprint: b0\n");
  return files;
}

TEST(ProgramHostileInput, BlueprintRunsEndWithAnErrorAndLeaveNothing) {
  std::string power = "2";
  for (int i = 0; i < 10000; ++i) power += " ** 2";
  std::vector<Case> cases = {
      {"include chain", Includes(100, 1), "is included more than 64 levels deep"},
      {"include diamond", Includes(26, 2), "makes the composition hold more than 1000 blueprints"},
      {"power chain",
       {{"t/blueprint.yaml",
         Blueprint(kParam, "    []\n", "  includeAfter:\n    - blueprint: i\n      includeIf: !expr \"" + power + "\"\n")},
        {"i/blueprint.yaml", Blueprint("    []\n", "    []\n")}},
       "expression nested too deeply"},
      {"repeat", Template("{{ repeat 9223372036854775807 \"ab\" }}"), "error calling repeat: result too large"},
      {"output limit", Template("{{ range until 100 }}{{ repeat 60000000 \"x\" }}{{ end }}"),
       "output is larger than 67108864 bytes"},
      {"zone with a NUL", Template("{{ dateInZone \"15:04\" 0 \"UTC\\x00/x\" }}"), "invalid time zone name"},
      {"device as a File default",
       {{"t/blueprint.yaml",
         Blueprint("    - name: F\n      type: File\n      prompt: F?\n      default: /dev/zero\n", "    []\n")}},
       "read /dev/zero: not a regular file",
       {"-d"}},
  };
  struct stat st;
  if (::stat("/usr/share/zoneinfo/Europe", &st) == 0 && S_ISDIR(st.st_mode)) {
    cases.push_back({"zone folder", Template("{{ dateInZone \"15:04\" 0 \"Europe\" }}"),
                     "time zone \"Europe\" is not a zone file"});
  }
  for (const auto& c : cases) {
    zptest::ZpRun zp;
    for (const auto& [path, text] : c.files) zp.Write("bps/" + path, text);
    zp.Write("answers.yaml", "P: x\n");
    const auto before = Entries(zp.dir());
    std::vector<std::string> args = {"blueprint", "-l", (zp.dir() / "bps").string(), "-b", "t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zp(args);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Error while creating Blueprint: "), std::string::npos) << c.name;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(Entries(zp.dir()), before) << c.name;
  }
}

}  // namespace
