/*
 * Exercises the HTTP client against an in-process fake server that records every request it gets.
 * The tests cover the status, headers and each Set-Cookie line of a response, and bodies sent from
 * memory, from a file or as multipart parts. They also cover basic authentication, redirects (the
 * limit, the method change, credential stripping and a per-step hook), refusal of header
 * injection, whole-exchange timeouts and the proxy bypass for loopback, plus the URL helpers. The
 * last test checks the fake server's own scripting: folders, answer sequences, handlers and
 * request records. Each test builds its own servers, so no state passes between them.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"

namespace http {
namespace {

using zptest::FakeHttpServer;
using zptest::FakeResponse;

// A 404 still counts as a successful exchange, because ok() reports transport success and the
// status is just data. Set-Cookie lines stay separate instead of being joined, and header lookup
// ignores case, so 'x-one' finds 'X-One'.
TEST(HttpClient, GetReturnsStatusHeadersEveryCookieAndFinalUrl) {
  FakeHttpServer srv;
  srv.Respond("/a", FakeResponse{.status = 404,
                                 .body = "nope",
                                 .headers = {{"Set-Cookie", "A=1; Path=/"}, {"Set-Cookie", "B=2"}, {"X-One", "x"}}});
  // No redirect happens here, so finalUrl is the request URL with its query, and the server
  // receives the query 'q=1' unchanged.
  auto r = Client().Get(srv.url() + "/a?q=1");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->statusText, "404 Not Found");
  EXPECT_EQ(r->body, "nope");
  EXPECT_EQ(r->Header("x-one"), "x");
  EXPECT_EQ(r->setCookies, (std::vector<std::string>{"A=1; Path=/", "B=2"}));
  EXPECT_EQ(r->finalUrl, srv.url() + "/a?q=1");
  ASSERT_EQ(srv.Count("/a"), 1);
  EXPECT_EQ(srv.RequestsTo("/a")[0].query, "q=1");
}

// Requests() lists requests in arrival order, so indexes 0 to 4 match the order of the Do calls:
// memory, file, multipart, then the two bare bodies.
TEST(HttpClient, SendsBodiesFromMemoryFileAndMultipart) {
  zptest::TempDir tmp;
  // Nine bytes with an embedded NUL show that file bodies and file parts are sent byte for byte,
  // not cut at the NUL.
  auto file = tmp.Write("up.bin", std::string("file\0data", 9));
  FakeHttpServer srv;
  srv.Status("/p", 200);
  Client c;

  Request mem{.method = "POST", .url = srv.url() + "/p", .headers = {{"Content-Type", "application/json"}},
              .body = "{\"a\":1}"};
  ASSERT_TRUE(c.Do(mem).ok());
  Request fromFile{.method = "PUT", .url = srv.url() + "/p", .bodyFile = file.string()};
  ASSERT_TRUE(c.Do(fromFile).ok());
  Request multi{.method = "POST", .url = srv.url() + "/p"};
  // A part given a filePath is read from disk and carries the file's base name, 'up.bin', as its
  // filename.
  multi.multipart = {{.name = "meta", .data = "m"}, {.name = "file", .filePath = file.string()}};
  ASSERT_TRUE(c.Do(multi).ok());

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{\"a\":1}");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].body, std::string("file\0data", 9));
  ASSERT_EQ(reqs[2].parts.size(), 2u);
  EXPECT_EQ(reqs[2].parts[0].name, "file");  // the server lists parts by name
  EXPECT_EQ(reqs[2].parts[0].filename, "up.bin");
  EXPECT_EQ(reqs[2].parts[0].content, std::string("file\0data", 9));
  EXPECT_EQ(reqs[2].parts[1].content, "m");

  // A body without a type header goes out without one (libcurl would call it a form).
  Request plain{.method = "POST", .url = srv.url() + "/p", .body = "repo-name"};
  ASSERT_TRUE(c.Do(plain).ok());
  Request put{.method = "PUT", .url = srv.url() + "/p", .body = "id"};
  ASSERT_TRUE(c.Do(put).ok());
  reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].body, "repo-name");
  EXPECT_FALSE(reqs[3].HasHeader("Content-Type"));
  EXPECT_FALSE(reqs[4].HasHeader("Content-Type"));
  // A body streamed from bodyFile also goes out without a Content-Type, like the in-memory bodies
  // at indexes 3 and 4.
  EXPECT_FALSE(reqs[1].HasHeader("Content-Type"));
  // Multipart bodies get a generated boundary, so only the prefix of the header is checked.
  EXPECT_NE(reqs[2].Header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);

  // A bodyFile that does not exist makes Do return an error.
  Request missing{.method = "PUT", .url = srv.url() + "/p", .bodyFile = (tmp.path() / "none").string()};
  EXPECT_FALSE(c.Do(missing).ok());
}

TEST(HttpClient, BasicAuthentication) {
  FakeHttpServer srv;
  srv.Status("/x", 200);
  // An empty password still produces the 'user:' form with its colon, so the header is Basic plus
  // the base64 of 'user:'.
  Request r{.url = srv.url() + "/x", .basicAuth = BasicAuth{"user", ""}};
  ASSERT_TRUE(Client().Do(r).ok());
  EXPECT_EQ(srv.RequestsTo("/x")[0].Header("Authorization"), "Basic " + Base64Encode("user:"));
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
}

// /one answers 301 to an absolute path with a query, and /two answers 307 to the relative 'three',
// which resolves against /two?k=v to /three. Targets() records each request target with its query,
// three in all.
TEST(HttpClient, FollowsRedirectsAndKnowsTheFinalUrl) {
  FakeHttpServer srv;
  srv.Redirect("/one", "/two?k=v", 301);
  srv.Redirect("/two", "three", 307);
  srv.ServeFile("/three", "done");
  auto r = Client().Get(srv.url() + "/one");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(r->finalUrl, srv.url() + "/three");
  EXPECT_EQ(srv.Targets(), (std::vector<std::string>{"/one", "/two?k=v", "/three"}));
}

// With followRedirects off, the 303 is the final answer: its Location and cookie come back to the
// caller, and /home is never requested.
TEST(HttpClient, RedirectsNotFollowedWhenSwitchedOff) {
  FakeHttpServer srv;
  srv.Respond("/login", FakeResponse{.status = 303, .headers = {{"Location", "/home"}, {"Set-Cookie", "S=1"}}});
  auto r = Client(Client::Options{.followRedirects = false}).Get(srv.url() + "/login");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->Header("Location"), "/home");
  EXPECT_EQ(r->setCookies, std::vector<std::string>{"S=1"});
  EXPECT_EQ(srv.Count("/home"), 0);
}

// /loop redirects to itself, so the first request plus ten followed redirects give 11 hits. The
// next redirect is refused with an error instead of being returned as a response.
TEST(HttpClient, StopsAfterTenRedirects) {
  FakeHttpServer srv;
  srv.Redirect("/loop", "/loop");
  auto r = Client().Get(srv.url() + "/loop");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("stopped after 10 redirects"), std::string::npos) << r.error().message();
  EXPECT_EQ(srv.Count("/loop"), 11);
}

// A 303 turns POST into GET and drops the body, while a 307 repeats both, so /target sees GET with
// '' and then POST with 'b2'.
TEST(HttpClient, PostTurnsIntoGetAfter303ButNotAfter307) {
  FakeHttpServer srv;
  srv.Redirect("/see", "/target", 303);
  srv.Redirect("/temp", "/target", 307);
  srv.Status("/target", 200);
  Client c;
  ASSERT_TRUE(c.Do(Request{.method = "POST", .url = srv.url() + "/see", .body = "b1"}).ok());
  ASSERT_TRUE(c.Do(Request{.method = "POST", .url = srv.url() + "/temp", .body = "b2"}).ok());
  auto t = srv.RequestsTo("/target");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].method, "GET");
  EXPECT_EQ(t[0].body, "");
  EXPECT_EQ(t[1].method, "POST");
  EXPECT_EQ(t[1].body, "b2");
}

// Carries each credential the client strips across hosts (Cookie, PRIVATE-TOKEN, X-Xsrf-Token and
// basic auth) plus X-Other, a control header that must survive every hop.
Request WithCredentials(const std::string& url) {
  return Request{.url = url,
                 .headers = {{"Cookie", "SESSION=s"}, {"PRIVATE-TOKEN", "t"}, {"X-Xsrf-Token", "x"}, {"X-Other", "o"}},
                 .basicAuth = BasicAuth{"u", "p"}};
}

// A redirect within one server keeps every credential; the fake server parses the forwarded Cookie
// header into its cookies map.
TEST(HttpClient, CredentialsStayOnTheSameHost) {
  FakeHttpServer srv;
  srv.Redirect("/a", "/b");
  srv.Status("/b", 200);
  ASSERT_TRUE(Client().Do(WithCredentials(srv.url() + "/a")).ok());
  auto b = srv.RequestsTo("/b").at(0);
  EXPECT_EQ(b.Header("Authorization"), "Basic " + Base64Encode("u:p"));
  EXPECT_EQ(b.cookies.at("SESSION"), "s");
  EXPECT_EQ(b.Header("PRIVATE-TOKEN"), "t");
  EXPECT_EQ(b.Header("X-Xsrf-Token"), "x");
}

// Each server has its own URL, and moving from first to other counts as leaving the host, so
// credentials are gone from the /b request and from the later /c request alike.
TEST(HttpClient, CredentialsDroppedWhenARedirectLeavesTheHost) {
  FakeHttpServer first, other;
  first.Redirect("/a", other.url() + "/b");
  other.Redirect("/b", first.url() + "/c");  // coming back does not restore them
  first.Status("/c", 200);
  ASSERT_TRUE(Client().Do(WithCredentials(first.url() + "/a")).ok());
  EXPECT_TRUE(first.RequestsTo("/a").at(0).HasHeader("Authorization"));
  for (const auto& r : {other.RequestsTo("/b").at(0), first.RequestsTo("/c").at(0)}) {
    SCOPED_TRACE(r.path);
    for (auto h : {"Authorization", "Cookie", "PRIVATE-TOKEN", "X-Xsrf-Token"}) EXPECT_FALSE(r.HasHeader(h)) << h;
    // X-Other survives, so only the credential headers are removed, not every custom header.
    EXPECT_EQ(r.Header("X-Other"), "o");
  }
}

// A Location holding blanks and raw non-ASCII bytes is percent-escaped before it is sent, query
// included. A Location that already holds escapes such as %2F keeps them exactly, neither decoded
// nor escaped twice.
TEST(HttpClient, RedirectTargetIsSentEscaped) {
  FakeHttpServer srv;
  srv.Redirect("/r1", "/dir with blank/\xC3\xBC.zip?x=a b");
  srv.Redirect("/r2", "/keep%2Fslash/a%20b");
  srv.Status("/dir%20with%20blank/%C3%BC.zip", 200);
  srv.Status("/keep%2Fslash/a%20b", 200);
  auto r1 = Client().Get(srv.url() + "/r1");
  ASSERT_TRUE(r1.ok()) << r1.error().message();
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->finalUrl, srv.url() + "/dir%20with%20blank/%C3%BC.zip?x=a%20b");
  auto r2 = Client().Get(srv.url() + "/r2");
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->status, 200);
  EXPECT_EQ(srv.Targets().back(), "/keep%2Fslash/a%20b");
}

// The hook runs once per followed redirect, with a 1-based step number and the next request, which
// it may edit; the header it sets at step 2 reaches /c. An error status from the hook ends Get
// with exactly that error.
TEST(HttpClient, RedirectHookSeesEachStepAndMayStopTheChain) {
  FakeHttpServer srv;
  srv.Redirect("/a", "/b");
  srv.Redirect("/b", "/c");
  srv.Status("/c", 200);
  std::vector<std::string> seen;
  Client c(Client::Options{.onRedirect = [&](RedirectStep& s) -> zp::Status {
    seen.push_back(std::to_string(s.number) + " " + s.next.url);
    SetHeader(s.next.headers, "X-Hop", std::to_string(s.number));
    return {};
  }});
  ASSERT_TRUE(c.Get(srv.url() + "/a").ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"1 " + srv.url() + "/b", "2 " + srv.url() + "/c"}));
  EXPECT_EQ(srv.RequestsTo("/c").at(0).Header("X-Hop"), "2");

  Client stop(Client::Options{.onRedirect = [](RedirectStep&) { return zp::Status(zp::Error("no thanks")); }});
  auto r = stop.Get(srv.url() + "/a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no thanks");
}

// Each case puts CR, LF or NUL in a header value or name. Do must fail with a message that shows
// neither the URL's password nor the injected text.
TEST(HttpClient, HeaderWithLineBreakOrNulIsRefusedBeforeSending) {
  FakeHttpServer srv;
  srv.Status("/h", 200);
  struct Case {
    Header header;
  };
  const std::vector<Case> cases = {
      {{"X-Remote", "https://host/r.git\r\nX-Injected: yes"}},
      {{"X-Remote", "a\nb"}},
      {{"X-Remote", std::string("a\0b", 3)}},
      {{"X-Bad\r\nX-Injected", "yes"}},
  };
  for (const auto& c : cases) {
    // The URL carries a user and a password so that the error text can be checked for the
    // password's absence.
    Request r{.method = "POST", .url = "http://u:pw@127.0.0.1:" + std::to_string(srv.port()) + "/h",
              .headers = {c.header}};
    auto res = Client().Do(r);
    ASSERT_FALSE(res.ok()) << c.header.name;
    EXPECT_NE(res.error().message().find("refusing the header"), std::string::npos) << res.error().message();
    EXPECT_EQ(res.error().message().find("pw@"), std::string::npos) << res.error().message();
    EXPECT_EQ(res.error().message().find("Injected: yes"), std::string::npos) << res.error().message();
  }
  // None of the refused requests reached the server.
  EXPECT_EQ(srv.Count("/h"), 0);
  // A redirect hook may not bring one in either.
  srv.Redirect("/from", "/h");
  Client::Options options;
  // Headers the hook adds are checked like the caller's own, so the redirected request to /h is
  // never sent.
  options.onRedirect = [](RedirectStep& step) -> zp::Status {
    step.next.headers.push_back({"X-Late", "a\r\nb"});
    return {};
  };
  EXPECT_FALSE(Client(options).Get(srv.url() + "/from").ok());
  EXPECT_EQ(srv.Count("/h"), 0);
}

// The server waits 1500 ms before it answers, so a 200 ms timeout fails with an error naming the
// method and the quoted URL, while a 5000 ms timeout succeeds.
TEST(HttpClient, TimeOutCoversTheWholeExchange) {
  FakeHttpServer srv;
  srv.Respond("/slow", FakeResponse{.status = 200, .delay = std::chrono::milliseconds(1500)});
  auto r = Client(Client::Options{.timeout = std::chrono::milliseconds(200)}).Get(srv.url() + "/slow");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("Get \"" + srv.url() + "/slow\""), std::string::npos) << r.error().message();
  auto ok = Client(Client::Options{.timeout = std::chrono::milliseconds(5000)}).Get(srv.url() + "/slow");
  EXPECT_TRUE(ok.ok());
}

TEST(HttpClient, ConnectionFailureIsAnError) {
  // Nothing is expected to listen on this loopback port. The error begins with the method, the
  // quoted URL and a colon, the same shape as the timeout error.
  auto r = Client().Get("http://127.0.0.1:9/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("Get \"http://127.0.0.1:9/x\": ", 0), 0u) << r.error().message();
}

// HTTP_PROXY points at a loopback port with no listener, so the request succeeds only if loopback
// targets skip the environment proxy.
TEST(HttpClient, LoopbackNeverGoesThroughTheEnvironmentProxy) {
  FakeHttpServer srv;
  srv.Status("/x", 200);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  auto r = Client().Get(srv.url() + "/x");
  ::unsetenv("HTTP_PROXY");
  // The variable is already unset here, so a failing assertion that returns early cannot leave it
  // set for later tests.
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
}

TEST(HttpUrl, HelpersTable) {
  // Redact masks only a password after 'user:', so a bare user or an '@' inside the query stays as
  // it is.
  EXPECT_EQ(Redact("https://u:secret@h/x"), "https://u:*****@h/x");
  EXPECT_EQ(Redact("https://u@h/x"), "https://u@h/x");
  EXPECT_EQ(Redact("https://h/x?a=b@c"), "https://h/x?a=b@c");
  // Valid escapes such as %41 are kept, and a stray '%' becomes %25; Unescape, on the next line,
  // leaves an invalid %zz alone.
  EXPECT_EQ(EscapeUrlText("/a b/%41%zz"), "/a%20b/%41%25zz");
  EXPECT_EQ(Unescape("a%20b%2F%zz"), "a b/%zz");
  // '../c' from /a/b climbs to the root, and the base URL's query is not carried over; WithPath,
  // by contrast, replaces the path and keeps the query.
  EXPECT_EQ(*ResolveUrl("http://h/a/b?q", "../c"), "http://h/c");
  EXPECT_EQ(*WithPath("http://h/a?q=1", "/x/y"), "http://h/x/y?q=1");
  auto p = ParseUrl("https://h:8443/p%20q?z=1");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->host, "h");
  EXPECT_EQ(p->port, "8443");
  EXPECT_EQ(p->path, "/p%20q");
  EXPECT_EQ(p->query, "z=1");
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// ServeFolder maps URL paths under /static to files, unescaping them and answering 404 for '..'. A
// list of responses is served in order, and On registers a handler for one method and path that
// sees the cookies parsed from the request.
TEST(FakeHttpServer, ScriptsSequencesFoldersAndRecordsRequests) {
  zptest::TempDir tmp;
  tmp.Write("site/a b/f.txt", "file");
  FakeHttpServer srv;
  srv.ServeFolder("/static", tmp.path() / "site");
  srv.Respond("/seq", {FakeResponse{.status = 500}, FakeResponse{.status = 200, .body = "ok"}});
  srv.On("POST", "/echo", [](const zptest::RecordedRequest& r) {
    return FakeResponse{.status = 201, .body = r.body + "|" + r.cookies.at("k")};
  });
  Client c;
  EXPECT_EQ(c.Get(srv.url() + "/static/a%20b/f.txt")->body, "file");
  EXPECT_EQ(c.Get(srv.url() + "/static/../x")->status, 404);
  EXPECT_EQ(c.Get(srv.url() + "/seq")->status, 500);
  EXPECT_EQ(c.Get(srv.url() + "/seq")->status, 200);
  EXPECT_EQ(c.Get(srv.url() + "/seq")->body, "ok");  // the last answer repeats
  auto echo = c.Do(Request{.method = "POST", .url = srv.url() + "/echo", .headers = {{"Cookie", "k=v; j=w"}},
                           .body = "hi"});
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(echo->status, 201);
  EXPECT_EQ(echo->body, "hi|v");
  EXPECT_EQ(c.Get(srv.url() + "/echo")->status, 404);  // the route is for POST only
  auto last = srv.RequestsTo("/echo");
  // The refused GET is recorded too, so the records include requests that were answered with 404.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].cookies.at("j"), "w");
  EXPECT_EQ(last[0].method, "POST");
}

}  // namespace
}  // namespace http
