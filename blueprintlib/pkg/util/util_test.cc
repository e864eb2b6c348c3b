/*
 * Unit tests for the util helpers: listing files by extension, path checks and home expansion,
 * bounded file reads, running programs, YAML map helpers, the URL probe and field-wise struct
 * merging. File tests use relative names inside zptest::TempDir and rely on it being the working
 * directory, as the ToAbsolutePaths check shows. Fixtures add a PATH folder of shell scripts and a
 * local HTTP server. VerboseGuard turns util::IsVerbose on for one scope so the console capture
 * sees verbose lines.
 */
#include "blueprintlib/pkg/util/util.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <thread>

#include "blueprintlib/pkg/util/status.h"
#include "tests/support/temp_dir.h"

namespace {

// Restores the saved util::IsVerbose on destruction, so even a test that stops at a failed ASSERT
// leaves verbose mode as it found it.
class VerboseGuard {
 public:
  explicit VerboseGuard(bool on) : old_(util::IsVerbose) { util::IsVerbose = on; }
  ~VerboseGuard() { util::IsVerbose = old_; }

 private:
  bool old_;
};

// Left out are the upper-case extension, the .bak suffix, everything under x/ and the directory
// d.zpvals. The two plain matches come back sorted, a before b, though b was written first.
TEST(FindByExtInDirSortedTest, OnlyPlainFilesOfTheExactExtensionInNameOrder) {
  zptest::TempDir tmp;
  for (const char* name : {"b.zpvals", "a.zpvals", "c.ZPVALS", "e.zpvals.bak", "x/.zpvals", "x/y"}) {
    tmp.Write(std::string("d/") + name, "");
  }
  mkdir((tmp.path() / "d/d.zpvals").c_str(), 0755);
  const std::string d = (tmp.path() / "d").string();
  auto found = util::FindByExtInDirSorted(d, ".zpvals");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{d + "/a.zpvals", d + "/b.zpvals"}));

  // A name that is only the extension matches; the folder is joined cleanly.
  auto dotOnly = util::FindByExtInDirSorted(d + "/x/", ".zpvals");
  ASSERT_TRUE(dotOnly.ok());
  EXPECT_EQ(*dotOnly, std::vector<std::string>{d + "/x/.zpvals"});

  auto missing = util::FindByExtInDirSorted(d + "/nope", ".zpvals");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + d + "/nope: no such file or directory");
}

// Relative and empty paths pass. An absolute one fails with a message naming the section ("files")
// and the path, ending in a newline.
TEST(PathsTest, ValidateFilePath) {
  EXPECT_TRUE(util::ValidateFilePath("a/b", "files").ok());
  EXPECT_TRUE(util::ValidateFilePath("", "files").ok());
  auto st = util::ValidateFilePath("/etc/x", "files");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "absolute path is not allowed in files: /etc/x\n");
}

// PathExists with isDir=true accepts only the directory, and FileExists rejects it. Reading a
// directory must fail rather than give empty text.
TEST(PathsTest, Probes) {
  zptest::TempDir tmp;
  tmp.Write("f", "data");
  mkdir("dir", 0755);
  EXPECT_TRUE(util::PathExists("f", false));
  EXPECT_FALSE(util::PathExists("f", true));
  EXPECT_TRUE(util::PathExists("dir", true));
  EXPECT_FALSE(util::PathExists("missing", false));
  EXPECT_TRUE(util::FileExists("f"));
  EXPECT_FALSE(util::FileExists("dir"));
  EXPECT_FALSE(util::FileExists("missing"));

  auto data = util::FileRead("f");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, "data");
  auto missing = util::FileRead("missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open missing: no such file or directory");
  EXPECT_FALSE(util::FileRead("dir").ok());
}

// A path from outside input may name a device, a pipe or a huge file: each is refused at once.
TEST(PathsTest, FileReadRefusesWhatIsNotABoundedRegularFile) {
  zptest::TempDir tmp;
  // A FIFO with no writer, on which a blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  tmp.Write("big", std::string(100, 'x'));
  struct Case {
    std::string path;
    std::size_t limit;
    std::string message;
  } cases[] = {
      {"/dev/zero", util::kFileReadLimit, "read /dev/zero: not a regular file"},
      {"pipe", util::kFileReadLimit, "read pipe: not a regular file"},
      {"big", 99, "read big: file is larger than 99 bytes"},
  };
  for (const auto& c : cases) {
    auto r = util::FileRead(c.path, c.limit);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The limit is inclusive: 100 bytes fit a limit of 100 but not one of 99.
  auto fits = util::FileRead("big", 100);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->size(), 100u);
}

// Only the three inputs that expand print a "[path]" line; "~bob/x" and a tilde mid-path come back
// as given and print nothing. "~/a//b/" also shows the expanded path is cleaned of its double and
// trailing slash.
TEST(PathsTest, HomeExpansionAndConfigPath) {
  zptest::TempDir tmp;
  util::UserAccount user{"alice", "/home/alice"};
  VerboseGuard verbose(true);
  console::ScopedCapture cap;
  EXPECT_EQ(util::ExpandHomeDirIfNeeded("~", user), "/home/alice");
  EXPECT_EQ(util::ExpandHomeDirIfNeeded("~/", user), "/home/alice");
  EXPECT_EQ(util::ExpandHomeDirIfNeeded("~/a//b/", user), "/home/alice/a/b");
  EXPECT_EQ(util::ExpandHomeDirIfNeeded("~bob/x", user), "~bob/x");
  EXPECT_EQ(util::ExpandHomeDirIfNeeded("a/~/x", user), "a/~/x");
  EXPECT_EQ(cap.out(),
            "[path] path is user home directory [~]\n[path] path is user home directory [~]\n"
            "[path] expanding local relative path [~/a//b/] for user [alice]\n");

  auto cfg = util::DefaultConfigfilePath();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(*cfg, tmp.home().string() + "/.kelvanor/config.yaml");
}

// A bare name's folder is "." and a root file's is "/". ToAbsolutePaths joins relative entries to
// the working directory and cleans each: "./a/../b/" becomes cwd/b, "/abs//p" becomes "/abs/p" and
// "" becomes cwd.
TEST(PathsTest, FolderPartsAndAbsolutePaths) {
  zptest::TempDir tmp;
  EXPECT_EQ(util::AbsoluteFileDir("a/b/c.yaml"), "a/b");
  EXPECT_EQ(util::AbsoluteFileDir("c.yaml"), ".");
  EXPECT_EQ(util::AbsoluteFileDir("/c.yaml"), "/");
  const std::string cwd = tmp.path().string();
  EXPECT_EQ(util::ToAbsolutePaths({"x.yaml", "./a/../b/", "/abs//p", ""}),
            (std::vector<std::string>{cwd + "/x.yaml", cwd + "/b", "/abs/p", cwd}));
}

// Puts tests/fakes-like scripts into a folder first on PATH.
class ProcessCmdTest : public ::testing::Test {
 protected:
  // fails echoes $1 to stdout and $2 to stderr, then exits 4; works writes one line to each stream
  // and exits 0. Both are made executable, and their folder goes first on PATH so the plain names
  // resolve to them.
  void SetUp() override {
    oldPath_ = getenv("PATH");
    bin_ = tmp_.path() / "bin";
    tmp_.Write("bin/fails", "#!/bin/sh\necho \"out $1\"\necho \"err $2\" >&2\nexit 4\n");
    tmp_.Write("bin/works", "#!/bin/sh\necho fine\necho warn >&2\n");
    chmod((bin_ / "fails").c_str(), 0755);
    chmod((bin_ / "works").c_str(), 0755);
    setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  proc::Command Cmd(const std::string& name, std::vector<std::string> args) {
    proc::Command c;
    c.Name = name;
    c.Args = std::move(args);
    return c;
  }

  zptest::TempDir tmp_;
  std::filesystem::path bin_;
  std::string oldPath_;
};

// The error names the command line as given, unresolved, and no output is captured.
TEST_F(ProcessCmdTest, MissingProgram) {
  auto r = util::ProcessCmdResult(Cmd("zp-no-such-program", {"a", "b"}));
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message(), "error while executing: command: zp-no-such-program a b\n");
  EXPECT_EQ(r.output, "");
}

// Stdout and stderr arrive together in output. The error appends that same text after the command
// line, which shows the resolved full path.
TEST_F(ProcessCmdTest, FailingProgramGivesItsOutputWithTheError) {
  auto r = util::ProcessCmdResult(Cmd("fails", {"x", "y"}));
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.output, "out x\nerr y\n");
  EXPECT_EQ(r.status.error().message(),
            "error while executing: command: " + (bin_ / "fails").string() + " x y\nout x\nerr y\n");
}

// Verbose mode prints only a blank line and the command line; the script's stderr line lands in
// r.output, not on the console.
TEST_F(ProcessCmdTest, SuccessAndTheVerboseLine) {
  VerboseGuard verbose(true);
  console::ScopedCapture cap;
  auto r = util::ProcessCmdResult(Cmd("works", {"--flag"}));
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.output, "fine\nwarn\n");
  EXPECT_EQ(cap.out(), "\nExecuting command: " + (bin_ / "works").string() + " --flag\n");
}

// This variant prints nothing even on failure. Its error ends with the exit status or the lookup
// failure instead of the program's text.
TEST_F(ProcessCmdTest, WithoutOutput) {
  console::ScopedCapture cap;
  EXPECT_TRUE(util::ProcessCmdResultWithoutOutput(Cmd("works", {})).ok());
  auto st = util::ProcessCmdResultWithoutOutput(Cmd("fails", {"1"}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "error while executing: command: " + (bin_ / "fails").string() + " 1\nexit status 4");
  st = util::ProcessCmdResultWithoutOutput(Cmd("zp-no-such-program", {}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "error while executing: command: zp-no-such-program\n"
            "exec: \"zp-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(cap.out(), "");
}

// TransformToMap hands back pointers into the value, not copies, so setting "b" through maps[0]
// changes doc. A mapping gives one pointer and a list of mappings one per item; null, a string, a
// mixed list and a MapSlice give nothing.
TEST(MapHelpersTest, TransformToMapGivesTheMappingsThemselves) {
  yaml::Value doc = yaml::Map{{"a", 1}};
  auto maps = util::TransformToMap(doc);
  ASSERT_EQ(maps.size(), 1u);
  maps[0]->Set("b", 2);
  EXPECT_TRUE(doc.AsMap().Contains("b"));

  yaml::Value list = yaml::Value::List{yaml::Map{{"x", 1}}, yaml::Map{{"y", 2}}};
  auto items = util::TransformToMap(list);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], &list.AsList()[1].AsMap());

  for (const yaml::Value& v : {yaml::Value(), yaml::Value("text"), yaml::Value(yaml::Value::List{yaml::Map{}, 1}),
                               yaml::Value(yaml::MapSlice{})}) {
    EXPECT_TRUE(util::TransformToMap(v).empty());
  }
}

// Keys are sorted at every map level, "A" before "b" by byte order, but maps inside lists keep
// their order. The sorted copy still equals m, so yaml::Map equality ignores key order.
TEST(MapHelpersTest, SortedCopiesAndSmallHelpers) {
  yaml::Map m{{"b", yaml::Map{{"z", 1}, {"a", 2}}}, {"A", yaml::Value::List{yaml::Map{{"q", 1}, {"p", 2}}}}};
  yaml::Map sorted = util::SortMapStringInterface(m);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted.entries()[0].first, yaml::Value("A"));
  EXPECT_EQ(sorted.entries()[1].second.AsMap().entries()[0].first, yaml::Value("a"));
  // Maps inside lists are left as they are.
  EXPECT_EQ(sorted.entries()[0].second.AsList()[0].AsMap().entries()[0].first, yaml::Value("q"));
  EXPECT_EQ(sorted, m);

  // MapContainsKeyWithVal needs the key present with a non-empty value, and IsStringInSlice is
  // case-sensitive. ExtractStringKeysFromMap keeps the given order, k before j.
  std::map<std::string, std::string> conf{{"name", "x"}, {"path", ""}};
  EXPECT_TRUE(util::MapContainsKeyWithVal(conf, "name"));
  EXPECT_FALSE(util::MapContainsKeyWithVal(conf, "path"));
  EXPECT_FALSE(util::MapContainsKeyWithVal(conf, "url"));
  EXPECT_TRUE(util::IsStringInSlice("b", {"a", "b"}));
  EXPECT_FALSE(util::IsStringInSlice("B", {"a", "b"}));
  EXPECT_EQ(util::ExtractStringKeysFromMap({{"k", 1}, {"j", 2}}), (std::vector<std::string>{"k", "j"}));
}

// A local server on 127.0.0.1 for the URL probe.
class URLExistsTest : public ::testing::Test {
 protected:
  // Routes cover 200, 404, redirects ending in 200 and in 404, 204, an 8 MiB body and a reply held
  // for three seconds. SetUp binds the port before the thread starts and waits for is_running, so
  // no test races start-up.
  void SetUp() override {
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    server_.Get("/moved-away", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
    server_.Get("/created", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(8 << 20, 'x'), "application/zip");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Redirects are followed and a large body still passes. A 404, a 204, the closed port and strings
// that are not http URLs all give false.
TEST_F(URLExistsTest, OnlyAFinal200Counts) {
  EXPECT_TRUE(util::URLExists(Url("/ok")));
  EXPECT_TRUE(util::URLExists(Url("/moved")));
  EXPECT_TRUE(util::URLExists(Url("/big")));
  EXPECT_FALSE(util::URLExists(Url("/missing")));
  EXPECT_FALSE(util::URLExists(Url("/moved-away")));
  EXPECT_FALSE(util::URLExists(Url("/created")));
  EXPECT_FALSE(util::URLExists("http://127.0.0.1:9/closed"));
  EXPECT_FALSE(util::URLExists("not a url"));
  EXPECT_FALSE(util::URLExists("localhost/some/folder"));  // no scheme: a path, never probed
  EXPECT_FALSE(util::URLExists("file:///etc/passwd"));
}

// The handler sleeps three seconds. A false result between 1.9 and 2.9 seconds therefore shows the
// two-second timeout ended the request.
TEST_F(URLExistsTest, GivesUpAfterTwoSeconds) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(util::URLExists(Url("/slow")));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2900));
}

}  // namespace

namespace {

struct Inner {
  std::string Label;
  bool Flag = false;
  static yaml::RecordDesc YamlRecord() {
    return {"util.Inner", {yaml::Field<&Inner::Label>("Label"), yaml::Field<&Inner::Flag>("Flag")}};
  }
};

// Holds one member of each kind the merge must judge empty or not: string, number, bool, nested
// record, list, optional list and free YAML value.
struct Param {
  std::string Name;
  std::string Type;
  int Count = 0;
  bool Secret = false;
  Inner Extra;
  std::vector<std::string> Options;
  std::optional<std::vector<std::string>> Given;
  yaml::Value Default;
  static yaml::RecordDesc YamlRecord() {
    return {"util.Param",
            {yaml::Field<&Param::Name>("Name"), yaml::Field<&Param::Type>("Type"), yaml::Field<&Param::Count>("Count"),
             yaml::Field<&Param::Secret>("Secret"), yaml::Field<&Param::Extra>("Extra"),
             yaml::Field<&Param::Options>("Options"), yaml::Field<&Param::Given>("Given"),
             yaml::Field<&Param::Default>("Default")}};
  }
};

// A source field replaces the destination's unless it is empty or excluded by name. Empty covers
// "", 0, false, an empty vector, a null yaml::Value and a record whose members are all empty; an
// engaged optional counts as present.
TEST(MergeStructFieldsTest, NonEmptySourceFieldsWinExceptExcludedOnes) {
  // Built field by field: g++ 12 at -O3 cannot follow an aggregate through the merge's untyped
  // pointers and warns of an uninitialised member.
  Param dst;
  dst.Name = "a";
  dst.Type = "Input";
  dst.Count = 3;
  dst.Secret = true;
  dst.Extra = Inner{"keep", true};
  dst.Options = {"x"};
  dst.Default = yaml::Value("d");
  Param src{"b", "Select", 7, false, {}, {}, std::vector<std::string>{}, yaml::Value()};
  util::MergeStructFields(dst, src, {"Name", "Type"});
  EXPECT_EQ(dst.Name, "a");
  EXPECT_EQ(dst.Type, "Input");
  EXPECT_EQ(dst.Count, 7);
  EXPECT_TRUE(dst.Secret);           // false is empty
  EXPECT_EQ(dst.Extra.Label, "keep");  // an all-empty record is empty
  EXPECT_EQ(dst.Options, std::vector<std::string>{"x"});
  ASSERT_TRUE(dst.Given.has_value());  // present, even without elements
  EXPECT_EQ(dst.Default, yaml::Value("d"));
  EXPECT_EQ(src.Count, 7);  // the source is left alone

  // Nothing is excluded this time; partial sets only Extra.Flag and an integer Default, and both
  // carry over.
  Param partial;
  partial.Extra.Flag = true;
  partial.Default = yaml::Value(0);
  util::MergeStructFields(dst, partial, {});
  EXPECT_EQ(dst.Extra.Label, "");  // a record with one part set replaces the whole record
  EXPECT_TRUE(dst.Extra.Flag);
  EXPECT_EQ(dst.Default, yaml::Value(0));  // a present value, even 0, is not empty
}

}  // namespace
