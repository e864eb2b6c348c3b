/*
 * Exercises the reading of multi-document YAML files, the following of their imports and the
 * running of a callback over every document. Each test writes its files into a fresh temporary
 * folder. It runs with context seams whose blueprint context is built empty. Reads that must abort
 * are checked with EXPECT_EXIT for exit code 1 and a message pattern, and console output is
 * captured wherever its exact text matters. One test sets the global verbose flag, so the fixture
 * clears it after every test.
 */
#include "pkg/zp/document_utils.h"

#include <gtest/gtest.h>

#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "tests/support/temp_dir.h"

namespace zp {
namespace {

// Every processing flag is set. The first flag is the one read back as Process.File on each
// document, as LinesAndColumns shows by clearing it.
constexpr ToProcess kAll{true, true, true};

// The run contexts built here need no blueprint repositories.
ContextSeams WithoutRepositories() {
  ContextSeams s = Seams();
  // Only this seam is replaced; the others come from Seams() unchanged. The lambda ignores the
  // store and both strings and always succeeds.
  s.ConstructBlueprintContext = [](config::Store&, const std::string&, const std::string&) {
    return zp::Result<blueprint::BlueprintContext>(blueprint::BlueprintContext{});
  };
  return s;
}

class DocumentsTest : public ::testing::Test {
 protected:
  // ForEachDocumentVerbose turns this global on. Without the reset, later tests in the same
  // process would print verbose output and miss their expected text.
  void TearDown() override { util::IsVerbose = false; }
  ScopedSeams seams_{WithoutRepositories()};
  std::string Write(const std::string& rel, const std::string& text) { return dir_.Write(rel, text).string(); }
  zptest::TempDir dir_;
};

TEST_F(DocumentsTest, LinesAndColumns) {
  const std::string plain = Write("plain.yaml",
                                  "kind: A\napiVersion: v\nmetadata: {}\nspec: 1\n"
                                  "---\n"
                                  "kind: B\napiVersion: v\n");
  auto file = readDocumentsFromFile(plain, std::nullopt, kAll, nullptr);
  ASSERT_EQ(file.Documents.size(), 2u);
  EXPECT_EQ(file.Documents[0]->Line, 1);
  EXPECT_EQ(file.Documents[1]->Line, 6);
  EXPECT_EQ(file.Documents[0]->Kind, "A");
  EXPECT_TRUE(file.Documents[1]->Metadata.empty());
  EXPECT_TRUE(file.Documents[1]->Process.File);
  EXPECT_FALSE(file.Parent.has_value());

  const std::string marked = Write("marked.yaml", "---\nkind: A\n");
  file = readDocumentsFromFile(marked, std::nullopt, ToProcess{false, true, true}, nullptr);
  ASSERT_EQ(file.Documents.size(), 1u);
  EXPECT_EQ(file.Documents[0]->Line, 1);
  EXPECT_FALSE(file.Documents[0]->Process.File);
}

TEST_F(DocumentsTest, TwoUnfitDocumentsAreDroppedSilently) {
  // The first document sets kind twice and the second carries a key named sixth. Both are unfit,
  // yet two such documents are skipped without any output, leaving only C.
  const std::string path = Write("two.yaml",
                                 "kind: A\napiVersion: v\nkind: A2\n"
                                 "---\n"
                                 "kind: B\nsixth: key\n"
                                 "---\n"
                                 "kind: C\napiVersion: v\n");
  console::ScopedCapture capture;
  auto file = readDocumentsFromFile(path, std::nullopt, kAll, nullptr);
  ASSERT_EQ(file.Documents.size(), 1u);
  EXPECT_EQ(file.Documents[0]->Kind, "C");
  EXPECT_EQ(capture.out() + capture.err(), "");
}

TEST_F(DocumentsTest, ThirdUnfitDocumentEndsTheRunWithTheHint) {
  const std::string path = Write("three.yaml",
                                 "kind: A\nkind: A2\n---\nkind: B\nkind: B2\n---\nkind: C\n---\n"
                                 "\nkind: D\napiVersion: v\nkind: D2\n");
  EXPECT_EXIT(readDocumentsFromFile(path, std::nullopt, kAll, nullptr), ::testing::ExitedWithCode(1),
              "    Error while processing YAML document at line 9 of ZP YAML file .*three.yaml:\n"
              "    Possible missing triple dash \\(---\\) to separate multiple YAML documents: yaml: unmarshal errors:\n"
              "  line [0-9]+: field kind already set in type");
}

TEST_F(DocumentsTest, SyntaxErrorEndsTheRunAtLineOne) {
  const std::string path = Write("syntax.yaml", "kind: A\n---\nkind: [unclosed\n");
  EXPECT_EXIT(readDocumentsFromFile(path, std::nullopt, kAll, nullptr), ::testing::ExitedWithCode(1),
              "    Error while processing YAML document at line 1 of ZP YAML file .*syntax.yaml:\n    yaml: ");
}

TEST_F(DocumentsTest, ImportsComeBeforeTheirImportersAndEachFileIsReadOnce) {
  // a.yaml imports through its metadata. b.yaml imports through the first mapping of its spec list
  // and names c.yaml again through ./sub/../sub, which must resolve to the same file.
  const std::string a = Write("a.yaml",
                              "kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [sub/c.yaml]\n  keep: 1\n");
  Write("sub/c.yaml", "kind: K\napiVersion: zp-deploy/v1\nspec:\n  x: 1\n");
  const std::string b = Write("b.yaml",
                              "kind: Import\napiVersion: zp-deploy/v1\nspec:\n- imports: [d.yaml, ./sub/../sub/c.yaml]\n"
                              "  other: 2\n- imports: [ignored.yaml]\n");
  Write("d.yaml", "kind: K\napiVersion: zp-release/v1\n");

  std::set<std::string> read;
  // a.yaml is named twice and c.yaml is reached twice, yet each of the four files comes back once
  // and the read set holds four entries. ignored.yaml is never opened. Imported files come before
  // the named ones, with d.yaml ahead of c.yaml.
  auto files = ParseDocuments({a, b, a}, read, std::nullopt, kAll, false, false, nullptr);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(std::filesystem::path(f.FileName).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"d.yaml", "c.yaml", "a.yaml", "b.yaml"}));
  EXPECT_EQ(read.size(), 4u);

  // Parent is the file that first imported a file: c.yaml keeps a.yaml as its parent although
  // b.yaml names it too. Imports lists hold normalised full paths in the order they were written.
  EXPECT_EQ(files[0].Parent, b);
  EXPECT_EQ(files[1].Parent, a);
  EXPECT_EQ(files[1].FileName, (dir_.path() / "sub/c.yaml").string());
  EXPECT_EQ(files[2].Imports, (std::vector<std::string>{(dir_.path() / "sub/c.yaml").string()}));
  EXPECT_EQ(files[3].Imports,
            (std::vector<std::string>{(dir_.path() / "d.yaml").string(), (dir_.path() / "sub/c.yaml").string()}));

  // The "imports" entries are taken out of the documents; only the first spec mapping counts.
  const Document& docA = *files[2].Documents[0];
  EXPECT_FALSE(docA.Metadata.Contains("imports"));
  EXPECT_TRUE(docA.Metadata.Contains("keep"));
  const Document& docB = *files[3].Documents[0];
  EXPECT_FALSE(docB.Spec.AsList()[0].AsMap().Contains("imports"));
  EXPECT_TRUE(docB.Spec.AsList()[1].AsMap().Contains("imports"));
}

// a.yaml and b.yaml import each other, and b.yaml also imports itself. Reading still ends, with
// each file read once and the import b.yaml placed before a.yaml.
TEST_F(DocumentsTest, ImportCircleEnds) {
  const std::string a = Write("a.yaml", "kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [b.yaml]\n");
  Write("b.yaml", "kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [a.yaml, b.yaml]\n");
  std::set<std::string> read;
  auto files = ParseDocuments({a}, read, std::nullopt, kAll, false, false, nullptr);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FileName, (dir_.path() / "b.yaml").string());
}

// Each case must end the run with exit code 1 and a message matching its pattern. A blank string,
// a number and a tagged value all count as empty elements. An Import whose apiVersion is unknown
// fails even without an imports field.
TEST_F(DocumentsTest, ImportErrors) {
  struct Case {
    const char* file;
    const char* pattern;
  } cases[] = {
      {"kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: x.yaml\n",
       "The 'imports' field in metadata has wrong format. Must be a list of strings.\n"},
      {"kind: Import\napiVersion: zp/v1\nspec:\n  imports: {a: b}\n",
       "The 'imports' field in spec has wrong format. Must be a list of strings.\n"},
      {"kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: ['  ']\n", "The 'imports' field contains empty elements.\n"},
      {"kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [1]\n", "The 'imports' field contains empty elements.\n"},
      {"kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [!value x]\n",
       "The 'imports' field contains empty elements.\n"},
      {"kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [/etc/x.yaml]\n",
       "absolute path is not allowed in imports: /etc/x.yaml\n"},
      {"kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [missing.yaml]\n",
       "Error while opening ZP YAML file .*/missing.yaml:\nopen .*/missing.yaml: no such file or directory\n"},
      {"kind: Import\napiVersion: zp-other/v1\n", "unknown apiVersion for Import spec kind: zp-other/v1\n"},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same imp.yaml and gets a fresh read set, so no case sees the file
    // as already read.
    const std::string path = Write("imp.yaml", c.file);
    std::set<std::string> read;
    EXPECT_EXIT(ParseDocuments({path}, read, std::nullopt, kAll, false, false, nullptr), ::testing::ExitedWithCode(1),
                c.pattern)
        << c.file;
  }
}

TEST(FormatVersions, AllFormatVersions) {
  // The match is exact and case-sensitive: "ZP/V1", an unknown major version and the empty string
  // are all refused.
  for (const char* v : {"zp/v1", "zp-deploy/v1", "zp-release/v1"}) EXPECT_TRUE(InAllFormatVersions(v));
  for (const char* v : {"", "zp/v2", "ZP/V1"}) EXPECT_FALSE(InAllFormatVersions(v));
}

TEST_F(DocumentsTest, ForEachDocumentLoop) {
  // There are three layers. The home values file sets who and where, and the project's p.zpvals
  // sets who again. The imported lib.yaml lies in a folder with no values file of its own.
  Write("home/.kelvanor/home.zpvals", "who=home\nwhere=home\n");
  const std::string main = Write("proj/main.yaml",
                                 "kind: Import\napiVersion: zp/v1\nmetadata:\n  imports: [../lib/lib.yaml]\n"
                                 "---\nkind: Applications\napiVersion: zp-deploy/v1\n");
  Write("proj/p.zpvals", "who=project\n");
  Write("lib/lib.yaml", "kind: Environments\napiVersion: zp-deploy/v1\n");

  struct Seen {
    std::string file, kind, who, where;
  };
  std::vector<Seen> seen;
  console::ScopedCapture capture;
  // lib.yaml sees only the home values. main.yaml sees the project's who over the home one and
  // still inherits where from home.
  ForEachDocument("Applying", {"proj/main.yaml"}, nullptr, false, false,
                  [&](Context& ctx, FileWithDocuments& file, Document& doc) {
                    seen.push_back({file.FileName, doc.Kind, ctx.values["who"], ctx.values["where"]});
                  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].file, (dir_.path() / "lib/lib.yaml").string());
  EXPECT_EQ(seen[0].kind, "Environments");
  EXPECT_EQ(seen[0].who, "home");
  EXPECT_EQ(seen[1].file, main);
  EXPECT_EQ(seen[1].kind, "Applications");
  EXPECT_EQ(seen[1].who, "project");
  EXPECT_EQ(seen[1].where, "home");
  // Each file is announced as [index/total] with the verb, and an imported file names its
  // importer. Files are separated by a blank line, and the run ends with Done.
  EXPECT_EQ(capture.out(),
            "[1/2] Applying lib.yaml (imported by main.yaml)\n"
            "\n"
            "[2/2] Applying main.yaml\n"
            "Done\n");
}

TEST_F(DocumentsTest, ForEachDocumentVerbose) {
  const std::string main = Write("main.yaml", "kind: A\napiVersion: zp-deploy/v1\n---\nkind: B\napiVersion: v\n");
  util::IsVerbose = true;
  console::ScopedCapture capture;
  int calls = 0;
  ForEachDocument("Previewing", {main}, nullptr, false, false, [&](Context&, FileWithDocuments&, Document&) { ++calls; });
  EXPECT_EQ(calls, 2);
  // Verbose output adds the values in force, EMPTY when there is no values file, and one line per
  // document giving its start line.
  EXPECT_EQ(capture.out(),
            "[1/1] Previewing " + main +
                "\n    Values:\n        EMPTY\n\n"
                "    Previewing document at line 1\n\n    Previewing document at line 4\n");
}

TEST_F(DocumentsTest, ForEachDocumentFailures) {
  Write("main.yaml", "kind: A\napiVersion: zp-deploy/v1\n");
  // A value name that begins with a digit makes the configuration read fail, which ends the run.
  Write("bad.zpvals", "1x=y\n");
  EXPECT_EXIT(ForEachDocument("Applying", {"main.yaml"}, nullptr, false, false,
                              [](Context&, FileWithDocuments&, Document&) {}),
              ::testing::ExitedWithCode(1), "Error while reading configuration: the name of the value 1x is invalid");
  // A missing named file ends the run with the file reader's open error.
  EXPECT_EXIT(ForEachDocument("Applying", {"nothere.yaml"}, nullptr, false, false,
                              [](Context&, FileWithDocuments&, Document&) {}),
              ::testing::ExitedWithCode(1), "Error while opening ZP YAML file .*nothere.yaml:\nopen ");
}

}  // namespace
}  // namespace zp
