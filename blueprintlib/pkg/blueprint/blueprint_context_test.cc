/*
 * Tests BlueprintContext and ConstructLocalBlueprintContext. Construction tests use real temporary
 * folders, zip archives and a local HTTP server. The other tests use two fakes: RecordingRepo
 * answers file reads from a map and records every requested path, and FakePrompter records the
 * select question it receives and returns a settable answer. ContextOf makes one repository both
 * the active and the only defined repository.
 */
#include "blueprintlib/pkg/blueprint/blueprint_context.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"
#include "blueprintlib/pkg/util/status.h"
#include "platform/console/console.h"
#include "platform/prompt/prompt.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "yaml/yaml.h"

namespace blueprint {
namespace {

namespace fs = std::filesystem;

// A repository that answers from a map and records what was asked.
class RecordingRepo : public repository::BlueprintRepository {
 public:
  // Contents served by exact path; any other path fails with "missing <path>".
  std::map<std::string, std::string> files;
  repository::Listing listing;
  zp::Status initStatus;
  // Every path passed to GetFileContents, in call order, including failed ones.
  std::vector<std::string> asked;

  zp::Result<std::string> GetFileContents(const std::string& p) override {
    asked.push_back(p);
    if (auto it = files.find(p); it != files.end()) return it->second;
    return zp::Error("missing " + p);
  }
  std::string GetInfo() const override { return "Provider: rec\n  Name: r"; }
  std::string GetName() const override { return "r"; }
  std::string GetProvider() const override { return "rec"; }
  // A default-constructed Status is success, as in the code's `return {}`, so only tests that set
  // initStatus see a failure.
  zp::Status Initialize() override { return initStatus; }
  zp::Result<repository::Listing> ListBlueprintsFromRepo() override { return listing; }
};

// Only selection is expected; the other prompt kinds fail with "unexpected", so a test notices a
// wrong prompt kind.
class FakePrompter : public Prompter {
 public:
  std::string message, defaultOption;
  std::vector<std::string> options;
  int calls = 0;
  // Defaults to "web"; a test replaces it with an error to check that the error is passed on.
  zp::Result<std::string> answer = std::string("web");
  zp::Result<std::string> Input(const Question&) override { return zp::Error("unexpected"); }
  zp::Result<std::string> Password(const Question&) override { return zp::Error("unexpected"); }
  zp::Result<std::string> Editor(const Question&) override { return zp::Error("unexpected"); }
  zp::Result<bool> Confirm(const Question&) override { return zp::Error("unexpected"); }

 protected:
  // Overriding DoSelect rather than Select keeps the base Select's checks of options and default
  // in the path under test.
  zp::Result<std::string> DoSelect(const Question& q) override {
    ++calls;
    message = q.Message;
    options = q.Options;
    defaultOption = q.Default;
    return answer;
  }
};

BlueprintContext ContextOf(std::shared_ptr<repository::BlueprintRepository> repo) {
  BlueprintContext ctx;
  ctx.ActiveRepo = repo;
  ctx.DefinedRepos = {repo};
  return ctx;
}

TEST(ConstructLocalBlueprintContext, FolderFileUrlAndInvalid) {
  zptest::TempDir tmp;
  tmp.Write("folder/p/blueprint.yaml", "");
  zptest::WriteZip("bp.zip", {{"z/blueprint.yaml", ""}});
  zptest::FakeHttpServer srv;
  srv.ServeFile("/dl/remote.zip", zptest::MakeZip({{"r/blueprint.yaml", ""}}));

  auto folder = ConstructLocalBlueprintContext("folder");
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  EXPECT_EQ(folder->ActiveRepo->GetProvider(), "local");
  EXPECT_EQ(folder->ActiveRepo->GetName(), "cmd-arg");
  ASSERT_EQ(folder->DefinedRepos.size(), 1u);
  EXPECT_EQ(folder->DefinedRepos[0], folder->ActiveRepo);

  auto file = ConstructLocalBlueprintContext("bp.zip");
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file->ActiveRepo->GetProvider(), "zip");
  // A file archive is unpacked into "ziprepo" relative to the working directory.
  EXPECT_TRUE(fs::exists("ziprepo/z/blueprint.yaml"));

  auto url = ConstructLocalBlueprintContext(srv.url() + "/dl/remote.zip");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(url->ActiveRepo->GetName(), "cmd-arg");
  EXPECT_EQ(srv.Count("/dl/remote.zip"), 2);  // the probe, then the download
  EXPECT_TRUE(fs::exists("ziprepo/remote.zip"));
  EXPECT_TRUE(fs::exists("ziprepo/r/blueprint.yaml"));

  // Each rejected location must appear unchanged in the message; a URL that does not answer
  // successfully counts as invalid, just like a missing path.
  for (std::string bad : {std::string("nope"), std::string("~/folder"), srv.url() + "/missing.zip"}) {
    auto r = ConstructLocalBlueprintContext(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "error: provided local repository directory [" + bad + "] is not valid");
  }
  tmp.Write("text.zip", "not an archive");
  auto broken = ConstructLocalBlueprintContext("text.zip");
  ASSERT_FALSE(broken.ok());
  // A file that is not an archive passes the existence check and fails later while unzipping; only
  // the message prefix is compared.
  EXPECT_EQ(broken.error().message().rfind("cannot unzip file text.zip: ", 0), 0u) << broken.error().message();
}

TEST(BlueprintContext, ListingKeepsOnlyFoldersWithADefinition) {
  zptest::TempDir tmp;
  tmp.Write("r/a/blueprint.yaml", "");
  tmp.Write("r/a/z/blueprint.yaml", "");
  tmp.Write("r/a/z/f.txt", "");
  auto ctx = ConstructLocalBlueprintContext("r");
  ASSERT_TRUE(ctx.ok());
  auto m = ctx->initCurrentRepoClient();
  ASSERT_TRUE(m.ok());
  // Only "a" is listed: "a/z" also has a definition file but is not reported as a separate
  // blueprint.
  EXPECT_EQ(m->size(), 1u);
  EXPECT_EQ(m->count("a"), 1u);

  auto rec = std::make_shared<RecordingRepo>();
  rec->listing.Blueprints["has"] = models::NewBlueprintRemote("has", "has");
  rec->listing.Blueprints["filesOnly"] = models::NewBlueprintRemote("filesOnly", "filesOnly");
  rec->listing.Paths = {"has"};
  auto c = ContextOf(rec);
  // Calls parseRepositoryTree directly to check the filter on Paths without Initialize.
  auto filtered = c.parseRepositoryTree();
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(filtered->size(), 1u);
  EXPECT_EQ(filtered->count("has"), 1u);
}

TEST(BlueprintContext, InitializeFailureAndVerboseInfo) {
  auto rec = std::make_shared<RecordingRepo>();
  rec->initStatus = zp::Error("no client");
  auto c = ContextOf(rec);
  console::ScopedCapture capture;
  // IsVerbose is process-wide; it is reset right after the call so the output of other tests is
  // unaffected.
  util::IsVerbose = true;
  auto r = c.initCurrentRepoClient();
  util::IsVerbose = false;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no client");
  EXPECT_EQ(capture.out(), "Using active blueprint repo\nProvider: rec\n  Name: r\n");
}

TEST(BlueprintContext, ChoosingSkipsFragments) {
  auto rec = std::make_shared<RecordingRepo>();
  auto c = ContextOf(rec);
  models::BlueprintMap m;
  for (const char* p : {"web", "fragments", "fragments/db", "fragments-old", "api"}) {
    m[p] = models::NewBlueprintRemote(p, p);
  }
  FakePrompter prompter;
  // A given path is returned unchanged, even one under "fragments", and no prompt is made.
  EXPECT_EQ(*c.askUserToChooseBlueprint(m, "fragments/db", {&prompter}), "fragments/db");
  EXPECT_EQ(prompter.calls, 0);

  auto chosen = c.askUserToChooseBlueprint(m, "", {&prompter});
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, "web");
  EXPECT_EQ(prompter.message, "Choose a blueprint:");
  EXPECT_EQ(prompter.options, (std::vector<std::string>{"api", "web"}));
  // The default is the first sorted option, independent of the fake's answer "web".
  EXPECT_EQ(prompter.defaultOption, "api");

  m.erase("api");
  ASSERT_TRUE(c.askUserToChooseBlueprint(m, "", {&prompter}).ok());
  EXPECT_EQ(prompter.options, std::vector<std::string>{"web"});  // still asked for one candidate
  EXPECT_EQ(prompter.calls, 2);

  // The prompter's error reaches the caller with its message unchanged.
  prompter.answer = zp::Error("interrupt");
  auto failed = c.askUserToChooseBlueprint(m, "", {&prompter});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "interrupt");

  // With only "fragments" entries left, no candidates remain and the error names the repository
  // and provider.
  m.erase("web");
  auto none = c.askUserToChooseBlueprint(m, "", {&prompter});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no blueprints found in repository [r - rec]");
}

TEST(BlueprintContext, DefaultPrompterFailsWithoutATerminal) {
  auto c = ContextOf(std::make_shared<RecordingRepo>());
  models::BlueprintMap m{{"web", models::NewBlueprintRemote("web", "web")}};
  // Descriptors -1 give a terminal prompter with no terminal; as the expected message shows, empty
  // AskOptions falls back to the prompter installed by ScopedPrompter.
  prompt::TerminalPrompter closed(-1, -1);
  prompt::ScopedPrompter scoped(&closed);
  auto r = c.askUserToChooseBlueprint(m, "", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot ask \"Choose a blueprint:\": no terminal to prompt on");
}

TEST(BlueprintContext, FetchAddsTheTemplateSuffixOnce) {
  auto rec = std::make_shared<RecordingRepo>();
  auto c = ContextOf(rec);
  (void)c.fetchFileContents("a/b.tmpl", true);
  (void)c.fetchFileContents("a/b", true);
  (void)c.fetchFileContents("a/b", false);
  (void)c.fetchFileContents("a/b.tmpl", false);
  // The suffix is added once and only with isTemplate; "a/b.tmpl" is never doubled, and without
  // isTemplate paths pass through unchanged.
  EXPECT_EQ(rec->asked, (std::vector<std::string>{"a/b.tmpl", "a/b.tmpl", "a/b", "a/b.tmpl"}));
}

// A small stand-in for the definition model: its file entries.
struct FileEntry {
  std::string Path;
  std::string FullPath;
};
struct Definition {
  std::vector<FileEntry> TemplateConfigs;
};

// Reads spec.files[].path into entries with an empty FullPath, leaving FullPath for
// parseDefinitionFile to fill in.
zp::Result<Definition> ReadFiles(const std::string& data, const std::string&, BlueprintContext&) {
  yaml::Value doc;
  if (auto st = yaml::Unmarshal(data, &doc); !st.ok()) return st.error();
  Definition d;
  for (const auto& f : doc["spec"]["files"].AsList()) d.TemplateConfigs.push_back({f["path"].AsString(), ""});
  return d;
}

TEST(BlueprintContext, ParseDefinitionFileSetsCleanFullPaths) {
  auto rec = std::make_shared<RecordingRepo>();
  rec->files["a/blueprint.yaml"] = "spec:\n  files:\n  - path: x/../y.tmpl\n  - path: ./z/w.txt\n";
  auto c = ContextOf(rec);
  auto bp = models::NewBlueprintRemote("a", "a");
  bp.DefinitionFile = {"blueprint.yaml", "a/blueprint.yaml", std::nullopt};
  auto d = c.parseDefinitionFile<Definition>(&bp, "a", ReadFiles);
  ASSERT_TRUE(d.ok()) << d.error().message();
  ASSERT_EQ(d->TemplateConfigs.size(), 2u);
  // "x/../y.tmpl" under "a" is cleaned to "a/y.tmpl", while Path keeps the raw text.
  EXPECT_EQ(d->TemplateConfigs[0].FullPath, "a/y.tmpl");
  EXPECT_EQ(d->TemplateConfigs[0].Path, "x/../y.tmpl");
  EXPECT_EQ(d->TemplateConfigs[1].FullPath, "a/z/w.txt");

  // A null blueprint yields the not-found error with the given path and the repository name.
  auto notFound = c.parseDefinitionFile<Definition>(nullptr, "b/c", ReadFiles);
  ASSERT_FALSE(notFound.ok());
  EXPECT_EQ(notFound.error().message(), "blueprint [b/c] not found in repository r");

  // Only DefinitionFile.Path is fetched; the repository's read error passes through unchanged.
  bp.DefinitionFile.Path = "a/missing.yaml";
  auto missing = c.parseDefinitionFile<Definition>(&bp, "a", ReadFiles);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "missing a/missing.yaml");
}

}  // namespace
}  // namespace blueprint
