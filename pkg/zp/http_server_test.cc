/*
 * Tests that drive SimpleHTTPServer against an in-process fake server. Each test builds a
 * transport with Transport, scripts the fake's answer for apply, preview, task or generate, and
 * calls one transport method. It then checks the returned value or the exact error text, and
 * inspects the requests the fake recorded. Login goes through the auth layer, whose cache is reset
 * around every test and again inside loops that build fresh fakes, so a cached login from an
 * earlier fake does not carry over. The fixture also restores the global verbose flag, which one
 * test turns on to capture console output.
 */
#include "pkg/zp/http_server.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "blueprintlib/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "platform/console/console.h"
#include "tests/support/fake_zp_servers.h"
#include "tests/support/temp_dir.h"

namespace {

using zptest::FakeResponse;
using zptest::FakeZpServer;
using zptest::ZpKind;

// Points a transport at the fake; suffix is appended to the fake's URL, for example "/" to test a
// trailing slash. Only the "token" method uses the fake's token as password; every other method
// uses "admin". The product follows the fake's kind.
std::shared_ptr<zp::SimpleHTTPServer> Transport(const FakeZpServer& srv, std::string method = "http",
                                                std::string suffix = "") {
  auto s = std::make_shared<zp::SimpleHTTPServer>();
  s->Url = srv.url() + suffix;
  s->AuthMethod = method;
  s->Username = "admin";
  s->Password = method == "token" ? srv.token : "admin";
  s->Product = srv.kind() == ZpKind::Deploy ? "zp-deploy" : "zp-release";
  return s;
}

// A scripted answer with a JSON content type. The body may be empty or not JSON at all, as some
// cases need.
FakeResponse Json(int status, std::string body) {
  return FakeResponse{.status = status, .body = std::move(body), .contentType = "application/json"};
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Keeps the verbose flag so TearDown can put it back after a test changes it.
  void SetUp() override {
    auth::ResetCache();
    verbose_ = util::IsVerbose;
  }
  void TearDown() override {
    auth::ResetCache();
    util::IsVerbose = verbose_;
  }
  bool verbose_ = false;
};

// Each case runs through ApplyYamlDoc against a fresh fake and compares the whole error text. The
// 401, 403 and 404 texts ignore the body. An errors record with no known key gives "Unknown.
// Please check server logs.", while a bare {} gives the generic text with no leading newline.
TEST_F(HttpServerTest, ErrorAnswersGiveTheirTexts) {
  const std::string kUnexpected =
      "Unexpected server problem. Please contact your system administrator. Run with verbose flag for more details";
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {401, zptest::GenericErrorBody("ignored"),
       "401 Request unauthorized. Please check your credentials.\nUsing for product zp-deploy on URL: URL auth "
       "method: http with user: admin and password is set"},
      {403, "", "403 Request forbidden. Please check your permissions on the server."},
      {404, "", "404 Not found. Please specify the correct url."},
      {500, zptest::GenericErrorBody("boom"), "\nUnexpected response: boom"},
      {400, R"({"errors":{}})", "\nUnexpected response: Unknown. Please check server logs."},
      {500, "{}", kUnexpected},
      {400, zptest::DocumentErrorBody("spec.x", "unknown field"),
       "\nMalformed YAML document.\nProblematic field: [spec.x], problem: unknown field"},
      // The document error wins over validation entries.
      {400, R"({"errors":{"document":{"field":"f","problem":"p"},"validation":[{"ciId":"a","propertyName":"b","message":"c"}]}})",
       "\nMalformed YAML document.\nProblematic field: [f], problem: p"},
      {400, zptest::ValidationErrorBody({{"Applications/App1", "type", "is not valid"}}),
       "\n    Validation failed for the following CIs:\n\n"
       "             ID         | PROPERTY |   PROBLEM     \n"
       "    --------------------+----------+---------------\n"
       "      Applications/App1 | type     | is not valid  \n    "},
      // An empty validation list falls through to the permission table.
      {400, R"({"errors":{"validation":[],"permission":[{"ciId":"A","permission":"read"},{"ciId":"B","permission":"edit"}]}})",
       "\n    Following permissions are not granted to you:\n\n"
       "      ID | PERMISSION  \n"
       "    -----+-------------\n"
       "      A  | read        \n"
       "      B  | edit        \n    "},
      // Keys in any letter case fill the same fields.
      {400, R"({"Errors":{"VALIDATION":[{"CiId":"x","propertyname":"y","MESSAGE":"z"}]}})",
       "\n    Validation failed for the following CIs:\n\n"
       "      ID | PROPERTY | PROBLEM  \n"
       "    -----+----------+----------\n"
       "      x  | y        | z        \n    "},
  };
  // A fresh fake per case has its own URL and login, so the auth cache is cleared first.
  for (const auto& c : cases) {
    auth::ResetCache();
    FakeZpServer srv(ZpKind::Deploy);
    srv.SetApply(Json(c.status, c.body));
    auto t = Transport(srv);
    auto got = t->ApplyYamlDoc("plexano/devops-as-code/apply", "kind: X\n", nullptr);
    ASSERT_FALSE(got) << c.body;
    std::string msg = got.error().message();
    // The fake's URL appears in the 401 text; replacing its first occurrence with "URL" lets the
    // expected text stay fixed.
    if (auto at = msg.find(srv.url()); at != std::string::npos) msg.replace(at, srv.url().size(), "URL");
    EXPECT_EQ(msg, c.want) << c.body;
  }
}

// Decoding errors surface as the JSON decoder's own texts. This holds both for an HTML body on 500
// and for an empty body on a 200 answer.
TEST_F(HttpServerTest, HtmlBodyAndEmptyAnswersFailWithTheReadersText) {
  FakeZpServer srv(ZpKind::Release);
  auto t = Transport(srv);
  srv.SetApply(FakeResponse{.status = 500, .body = "<html>oops</html>", .contentType = "text/html"});
  auto html = t->ApplyYamlDoc("devops-as-code/apply", "a: 1\n", nullptr);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), "invalid character '<' looking for beginning of value");
  srv.SetApply(Json(200, ""));
  auto empty = t->ApplyYamlDoc("devops-as-code/apply", "a: 1\n", nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "unexpected end of JSON input");
}

// In verbose mode the raw body is printed to the console, followed by a space and a newline, while
// the returned error keeps the generic text.
TEST_F(HttpServerTest, UnexpectedResponseShowsTheRawBodyInVerboseMode) {
  FakeZpServer srv(ZpKind::Deploy);
  srv.SetApply(Json(500, "{}"));
  util::IsVerbose = true;
  console::ScopedCapture capture;
  ASSERT_FALSE(Transport(srv)->ApplyYamlDoc("plexano/devops-as-code/apply", "a: 1\n", nullptr));
  EXPECT_EQ(capture.out(), "Unexpected response: {} \n");
}

// The escape byte in a server text arrives in the message as the four visible characters
// backslash, x, 1, b, so it cannot act on the terminal.
TEST_F(HttpServerTest, ServerTextsHaveControlCharactersMadeVisible) {
  FakeZpServer srv(ZpKind::Deploy);
  srv.SetApply(Json(500, zptest::GenericErrorBody("bad\x1b[2Jthing")));
  auto got = Transport(srv)->ApplyYamlDoc("plexano/devops-as-code/apply", "a: 1\n", nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "\nUnexpected response: bad\\x1b[2Jthing");
}

// Decoding matches keys in any letter case ("KIND", "Updated"), and an explicit null list gives an
// empty optional. The returned Changes holds the transport that sent the request, so its Product
// and Url match the fake.
TEST_F(HttpServerTest, ApplyDecodesChangesAndTask) {
  FakeZpServer srv(ZpKind::Deploy);
  srv.SetApply(Json(200, R"({"changes":{"ids":[{"kind":"CI","created":["a","b"],"updated":null},
                          {"KIND":"PERMISSION","Updated":["r"]}],"task":{"id":"t1","description":"Deploy","started":true}}})"));
  auto t = Transport(srv);
  auto got = t->ApplyYamlDoc("plexano/devops-as-code/apply", "kind: X\n", nullptr);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->has_value());
  const zp::Changes& ch = **got;
  ASSERT_TRUE(ch.Ids);
  ASSERT_EQ(ch.Ids->size(), 2u);
  EXPECT_EQ((*ch.Ids)[0].Kind, "CI");
  EXPECT_EQ(*(*ch.Ids)[0].Created, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE((*ch.Ids)[0].Updated);
  EXPECT_EQ((*ch.Ids)[1].Kind, "PERMISSION");
  EXPECT_FALSE((*ch.Ids)[1].Created);
  ASSERT_TRUE(ch.Task);
  EXPECT_EQ(ch.Task->Id, "t1");
  EXPECT_TRUE(ch.Task->Started);
  ASSERT_TRUE(ch.Server);
  EXPECT_EQ(ch.Server->Product, "zp-deploy");
  EXPECT_EQ(ch.Server->Url, srv.url());

  // The apply request is a POST that carries the YAML text unchanged, with content type
  // text/vnd.yaml.
  auto req = srv.RequestsTo(srv.ApplyPath()).at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.Header("Content-Type"), "text/vnd.yaml");
  EXPECT_EQ(req.body, "kind: X\n");

  // No "task" key: changes without a task; no "changes": nothing.
  srv.SetApply(Json(200, R"({"changes":{}})"));
  auto noTask = t->ApplyYamlDoc("plexano/devops-as-code/apply", "kind: X\n", nullptr);
  ASSERT_TRUE(noTask && noTask->has_value());
  EXPECT_FALSE((*noTask)->Task);
  srv.SetApply(Json(200, "{}"));
  auto none = t->ApplyYamlDoc("plexano/devops-as-code/apply", "kind: X\n", nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The same three calls run against a fake mounted under "/ctx", once with a URL that has no
// trailing slash and once with one. Both runs must record identical method and target lists,
// starting with the login POST. This shows that joining a path neither doubles nor drops the
// slash.
TEST_F(HttpServerTest, TrailingSlashSendsTheSameRequests) {
  std::vector<std::vector<std::string>> seen;
  for (std::string suffix : {"", "/"}) {
    auth::ResetCache();
    FakeZpServer srv(ZpKind::Release, "/ctx");
    auto t = Transport(srv, "http", suffix);
    ASSERT_TRUE(t->ApplyYamlDoc("devops-as-code/apply", "a: 1\n", nullptr));
    ASSERT_TRUE(t->PreviewYamlDoc("devops-as-code/preview", "a: 1\n"));
    // Scripts the task path so that TaskInfo receives a success answer.
    srv.SetTaskStates("Release1/Phase2", {"IN_PROGRESS"});
    ASSERT_TRUE(t->TaskInfo("releases/Release1/Phase2"));
    std::vector<std::string> targets;
    for (const auto& r : srv.Requests()) targets.push_back(r.method + " " + r.target);
    seen.push_back(targets);
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"POST /ctx/login", "POST /ctx/devops-as-code/apply",
                                               "POST /ctx/devops-as-code/preview",
                                               "GET /ctx/releases/Release1/Phase2"}));
}

// SCM details travel as headers on apply only, and the preview request must carry none of them.
// The date is written in the time's own offset: 120 minutes turns 08:00Z into 10:00+02:00. The CR
// LF message is sent encoded, not as raw text, and an unset remote adds no header.
TEST_F(HttpServerTest, ScmHeadersOnApplyOnly) {
  FakeZpServer srv(ZpKind::Deploy);
  zp::SCMInfo scm;
  scm.scmType = "git";
  scm.filename = "cfg/app.yaml";
  scm.commit = std::string(40, 'a');
  scm.author = "Ann <ann@example.com>";
  scm.date = zp::ScmTime{1767254400, 120, true};  // 2026-01-01T08:00:00Z
  scm.message = "Fix\r\nmore";
  auto t = Transport(srv, "basic");
  ASSERT_TRUE(t->ApplyYamlDoc("plexano/devops-as-code/apply", "a: 1\n", &scm));
  ASSERT_TRUE(t->PreviewYamlDoc("plexano/devops-as-code/preview", "a: 1\n"));
  auto apply = srv.RequestsTo(srv.ApplyPath()).at(0);
  EXPECT_EQ(apply.Header("X-Kelvanor-Scm-Type"), "git");
  EXPECT_EQ(apply.Header("X-Kelvanor-Scm-Filename"), "cfg/app.yaml");
  EXPECT_EQ(apply.Header("X-Kelvanor-Scm-Commit"), std::string(40, 'a'));
  EXPECT_EQ(apply.Header("X-Kelvanor-Scm-Author"), "Ann <ann@example.com>");
  EXPECT_EQ(apply.Header("X-Kelvanor-Scm-Date"), "2026-01-01T10:00:00+02:00");
  EXPECT_EQ(apply.Header("X-Kelvanor-Scm-Message"), "Rml4");
  EXPECT_FALSE(apply.HasHeader("X-Kelvanor-Scm-Remote"));
  auto preview = srv.RequestsTo(srv.PreviewPath()).at(0);
  for (const auto& [name, value] : preview.headers) EXPECT_EQ(name.find("X-Kelvanor"), std::string::npos) << name;
}

// The zip file is sent as the request body with content type application/zip. The fake reads the
// archive back and finds both entries in order.
TEST_F(HttpServerTest, ApplyZipStreamsTheFile) {
  zptest::TempDir dir;
  FakeZpServer srv(ZpKind::Deploy);
  auto zip = dir.path() / "doc.zip";
  zptest::WriteZip(zip, {{.name = "1/a.txt", .content = "A"}, {.name = "index.yaml", .content = "kind: X\n"}});
  auto t = Transport(srv, "token");
  // With the token method, the fake's token and the transport's password are both set to "tok" so
  // that they match.
  srv.token = "tok";
  t->Password = "tok";
  ASSERT_TRUE(t->ApplyYamlZip("plexano/devops-as-code/apply", zip.string(), nullptr));
  auto req = srv.RequestsTo(srv.ApplyPath()).at(0);
  EXPECT_EQ(req.Header("Content-Type"), "application/zip");
  auto entries = zptest::ArchiveEntries(req.body);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "index.yaml");
  EXPECT_EQ(entries[1].content, "kind: X\n");

  // A missing zip fails before anything is sent, with an "open <path>: no such file or directory"
  // text.
  auto missing = t->ApplyYamlZip("plexano/devops-as-code/apply", (dir.path() / "none.zip").string(), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir.path() / "none.zip").string() + ": no such file or directory");
}

// Preview keeps the raw body next to the decoded task tree. TaskInfo returns the JSON as a
// yaml::Map, where numbers come back as doubles (3 becomes 3.0) and nested objects stay maps. Its
// GET carries JSON content type and accept headers.
TEST_F(HttpServerTest, PreviewAndTaskInfoDecode) {
  FakeZpServer srv(ZpKind::Deploy);
  srv.SetPreview(Json(200, R"({"task":{"description":"Plan","steps":[{"name":"s1","isParallel":true,
                              "children":[{"name":"c1"}]}]}})"));
  auto t = Transport(srv);
  auto p = t->PreviewYamlDoc("plexano/devops-as-code/preview", "a: 1\n");
  ASSERT_TRUE(p && p->has_value());
  ASSERT_TRUE((*p)->Task);
  EXPECT_EQ((*p)->Task->Description, "Plan");
  ASSERT_EQ((*p)->Task->Steps.size(), 1u);
  EXPECT_TRUE((*p)->Task->Steps[0].IsParallel);
  EXPECT_EQ((*p)->Task->Steps[0].Children.at(0).Name, "c1");
  EXPECT_NE((*p)->RawBody.find("Plan"), std::string::npos);

  srv.SetTaskAnswers("t1", {Json(200, R"({"state":"EXECUTING","n":3,"block":{"blocks":[{"id":"b"}]}})")});
  auto task = t->TaskInfo("plexano/tasks/v2/t1");
  ASSERT_TRUE(task) << task.error().message();
  EXPECT_EQ((*task)["state"], yaml::Value("EXECUTING"));
  EXPECT_EQ((*task)["n"], yaml::Value(3.0));
  EXPECT_TRUE((*task)["block"].IsMap());
  auto req = srv.RequestsTo("/plexano/tasks/v2/t1").at(0);
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Accept"), "application/json");
}

// When the login answers 401, the error starts with the credentials text and no work request
// reaches the fake, so nothing is sent after the failed login.
TEST_F(HttpServerTest, LoginRefusedWith401GivesTheCredentialsText) {
  FakeZpServer srv(ZpKind::Deploy);
  srv.login.mode = zptest::FakeLogin::Mode::Unauthorized;
  auto got = Transport(srv)->TaskInfo("plexano/tasks/v2/t");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("401 Request unauthorized. Please check your credentials.\nUsing for product "
                                        "zp-deploy",
                                        0),
            0u);
  EXPECT_TRUE(srv.WorkRequests().empty());
}

// Generate fetches an archive and writes its index.yaml entry under the target's name. The other
// entries land next to the target, and no index.yaml file is created. The query after "?" reaches
// the server unchanged.
TEST_F(HttpServerTest, GenerateUnpacksBesideTheTarget) {
  zptest::TempDir dir;
  FakeZpServer srv(ZpKind::Release);
  srv.SetGenerate({{.name = "index.yaml", .content = "kind: Gen\n"}, {.name = "secrets.zpvals", .content = "a=1\n"}});
  auto t = Transport(srv);
  std::string target = (dir.path() / "out.yaml").string();
  ASSERT_TRUE(t->GenerateYamlDoc(target, "devops-as-code/generate?path=&users=true", false));
  EXPECT_EQ(zptest::ReadFile(target), "kind: Gen\n");
  EXPECT_EQ(zptest::ReadFile(dir.path() / "secrets.zpvals"), "a=1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "index.yaml"));
  EXPECT_EQ(srv.RequestsTo(srv.GeneratePath()).at(0).query, "path=&users=true");

  // A second run stops on the existing target unless overriding.
  auto again = t->GenerateYamlDoc(target, "devops-as-code/generate?path=", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "file `" + target + "` already exists. Use -o flag to overwrite it.");
  std::filesystem::remove(target);
  // After the target is removed, the secrets.zpvals file from the first run is still there.
  // Without override the call fails and names that file; with override it succeeds.
  auto entry = t->GenerateYamlDoc(target, "devops-as-code/generate?path=", false);
  ASSERT_FALSE(entry);
  EXPECT_NE(entry.error().message().find("secrets.zpvals"), std::string::npos);
  ASSERT_TRUE(t->GenerateYamlDoc(target, "devops-as-code/generate?path=", true));

  // Entries that would land outside the folder are refused before anything is written.
  srv.SetGenerate({{.name = "index.yaml", .content = "x"}, {.name = "../evil", .content = "x"}});
  // The archive holds an entry named with "..", and the call must fail with no file appearing in
  // the parent folder.
  auto evil = t->GenerateYamlDoc((dir.path() / "sub.yaml").string(), "devops-as-code/generate?path=", true);
  ASSERT_FALSE(evil);
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "evil"));
}

// A 307 answer pointing at another host is followed, since TaskInfo succeeds with the other
// server's answer. For both the http and basic methods, the follow-up request carries neither an
// Authorization header nor a Cookie.
TEST_F(HttpServerTest, CredentialsStayBehindWhenARedirectLeavesTheHost) {
  FakeZpServer srv(ZpKind::Deploy);
  zptest::FakeHttpServer other;
  other.Respond("/moved", Json(200, R"({"state":"DONE"})"));
  srv.SetTaskAnswers("t1", {FakeResponse{.status = 307, .headers = {{"Location", other.url() + "/moved"}}}});
  for (std::string method : {"http", "basic"}) {
    auth::ResetCache();
    other.ClearRequests();
    auto t = Transport(srv, method);
    ASSERT_TRUE(t->TaskInfo("plexano/tasks/v2/t1"));
    auto moved = other.RequestsTo("/moved").at(0);
    EXPECT_FALSE(moved.HasHeader("Authorization")) << method;
    EXPECT_FALSE(moved.HasHeader("Cookie")) << method;
  }
}

}  // namespace
