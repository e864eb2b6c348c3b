// Conformance of the YAML reader over the shared YAML test suite: every
// case's events equal its test.event, every case with an "error" file fails,
// except the cases listed with a reason in expected_deviations.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/yaml-events/event_notation.h"

namespace {

namespace fs = std::filesystem;

// The shared folder sits beside the checkout; a worktree one level deeper
// finds it one folder further up.
fs::path SuiteDir() {
  for (fs::path base : {fs::path(ZP_SHARED_DIR), fs::path(ZP_SOURCE_DIR) / ".." / ".." / "shared"}) {
    if (fs::is_directory(base / "yaml-test-suite")) return base / "yaml-test-suite";
  }
  return fs::path(ZP_SHARED_DIR) / "yaml-test-suite";
}

const fs::path kSuiteDir = SuiteDir();

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

struct Case {
  std::string id;  // "229Q" or "SM9W/01"
  fs::path dir;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  if (!fs::is_directory(kSuiteDir)) return cases;
  for (const auto& e : fs::directory_iterator(kSuiteDir)) {
    if (!e.is_directory()) continue;
    std::string id = e.path().filename().string();
    if (fs::exists(e.path() / "in.yaml")) cases.push_back({id, e.path()});
    for (const auto& sub : fs::directory_iterator(e.path())) {
      if (sub.is_directory() && fs::exists(sub.path() / "in.yaml")) {
        cases.push_back({id + "/" + sub.path().filename().string(), sub.path()});
      }
    }
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.id < b.id; });
  return cases;
}

// Case id -> reason.
std::map<std::string, std::string> Deviations() {
  std::map<std::string, std::string> out;
  for (const std::string& line : Lines(ReadFile(ZP_YAML_SUITE_DEVIATIONS))) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return out;
}

// Empty when the reader behaves as the case expects; else what differs.
std::string CheckCase(const Case& c) {
  std::string input = ReadFile(c.dir / "in.yaml");
  bool want_error = fs::exists(c.dir / "error");
  yamlevents::EventsResult r;
  yamlevents::ParseEvents(input, false, &r);
  if (want_error) {
    if (r.ok) return "parsed without error but the case expects one";
    return "";
  }
  if (!r.ok) return "unexpected " + yamlevents::ErrorText(r.parser);
  std::vector<std::string> want = Lines(ReadFile(c.dir / "test.event"));
  if (r.lines == want) return "";
  std::string diff;
  for (size_t i = 0; i < std::max(want.size(), r.lines.size()); i++) {
    std::string w = i < want.size() ? want[i] : "(none)";
    std::string g = i < r.lines.size() ? r.lines[i] : "(none)";
    if (w != g) {
      diff = "event " + std::to_string(i) + ": want \"" + w + "\", got \"" + g + "\"";
      break;
    }
  }
  return diff;
}

TEST(YamlSuite, EveryCaseMatchesOrIsAnExpectedDeviation) {
  std::vector<Case> cases = AllCases();
  ASSERT_GT(cases.size(), 100u) << "test suite not found under " << kSuiteDir;
  std::map<std::string, std::string> deviations = Deviations();
  int passed = 0;
  for (const Case& c : cases) {
    std::string problem = CheckCase(c);
    auto dev = deviations.find(c.id);
    if (dev == deviations.end()) {
      EXPECT_EQ(problem, "") << "case " << c.id;
      if (problem.empty()) passed++;
    } else {
      EXPECT_NE(problem, "") << "case " << c.id << " now conforms; drop it from the deviations";
    }
  }
  for (const auto& [id, reason] : deviations) {
    // A named copy: clang 14 cannot capture a structured binding.
    const auto& name = id;
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.id == name; }))
        << "deviation " << id << " names no case";
    EXPECT_FALSE(reason.empty()) << "deviation " << id << " gives no reason";
  }
  RecordProperty("conforming_cases", passed);
}

}  // namespace
