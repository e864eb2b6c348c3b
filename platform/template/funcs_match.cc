// Regular expressions, semantic versions, paths and URLs, digests and random texts.
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/format/format.h"
#include "platform/regex/regex.h"
#include "platform/semver/semver.h"
#include "platform/template/funcs.h"

namespace tmpl::lib {

namespace {

// The pattern is compiled afresh on each call, and a compile error becomes the failure message.
regex::Regexp Re(const Value& v) {
  auto r = regex::Regexp::Compile(S(v));
  if (!r.ok()) Fail(r.error().message());
  return std::move(r).value();
}

Value TextList(const std::vector<std::string>& v) {
  yaml::Value::List l(v.begin(), v.end());
  return Value(yaml::Value(std::move(l)));
}

// Counts above INT32_MAX are clamped to INT32_MAX, and every negative count becomes -1 before
// being passed on as the limit.
int Count(const Value& v) {
  std::int64_t n = I(v);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < 0) return -1;
  return static_cast<int>(n);
}

// Slash-separated paths, lexically.
std::string Clean(const std::string& p) {
  // Empty and "." elements are dropped, and ".." removes the previous element. In a rooted path,
  // ".." at the root is dropped; in an unrooted one, a leading ".." is kept. For example,
  // "a/../../b" gives "../b" and "/../x" gives "/x". An empty result becomes ".".
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back("..");
      continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

std::string Base(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  std::size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string Dir(const std::string& p) {
  // Keeps the text up to and including the last slash, then cleans it. So "a/b" gives "a", "b"
  // gives "." and "/b" gives "/".
  std::size_t s = p.rfind('/');
  return Clean(s == std::string::npos ? "" : p.substr(0, s + 1));
}

std::string Ext(const std::string& p) {
  // Scans back from the end and stops at a slash. "x.tar.gz" gives ".gz", while "a.b/c" gives "".
  for (std::size_t i = p.size(); i-- > 0 && p[i] != '/';)
    if (p[i] == '.') return p.substr(i);
  return "";
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A "%" must be followed by two hex digits or the parse fails; the error quotes at most three
    // bytes. A "+" is copied as it is, not turned into a space.
    if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0)
      Fail(format::Sprintf("unable to parse url: invalid URL escape %q", s.substr(i, std::min<std::size_t>(3, s.size() - i))));
    out += static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
    i += 2;
  }
  return out;
}

// Letters, digits, "-_.~" and the characters in keep pass unchanged. Every other byte becomes "%"
// plus two upper-case hex digits, so a space becomes "%20".
std::string Escape(const std::string& s, std::string_view keep) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.~").find(static_cast<char>(c)) != std::string_view::npos ||
        keep.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += format::Sprintf("%%%02X", static_cast<int>(c));
  }
  return out;
}

yaml::Map UrlParse(const std::string& raw) {
  std::string rest = raw, scheme, fragment, query, opaque, host, userinfo, path;
  // The fragment is split off and unescaped first, so a "?" or ":" after "#" cannot be taken as a
  // query or scheme.
  if (auto h = rest.find('#'); h != std::string::npos) {
    fragment = Unescape(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  std::size_t colon = rest.find(':');
  // A scheme must start with a letter and contain only letters, digits, "+", "-" and "."; it is
  // lower-cased. If these rules fail, as in "1a:b", the whole text stays unparsed as the rest.
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) {
      char c = rest[i];
      ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
    }
    if (ok) {
      scheme = rest.substr(0, colon);
      for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rest = rest.substr(colon + 1);
    }
  } else if (colon == 0) {
    Fail(format::Sprintf("unable to parse url: parse %q: missing protocol scheme", raw));
  }
  // The query is kept exactly as written, still escaped.
  if (auto q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // A scheme followed by something other than "/" makes the rest opaque. For example, "mailto:a@b"
  // gives opaque "a@b", and host and path stay empty.
  if (!scheme.empty() && !rest.starts_with("/")) {
    opaque = rest;
  } else {
    if (rest.starts_with("//")) {
      // The authority runs from "//" to the next "/". Userinfo is split off at its last "@", so an
      // "@" inside the user part stays with the userinfo.
      std::size_t end = rest.find('/', 2);
      std::string auth = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
      rest = end == std::string::npos ? "" : rest.substr(end);
      if (auto at = auth.rfind('@'); at != std::string::npos) {
        userinfo = auth.substr(0, at);
        auth = auth.substr(at + 1);
      }
      host = auth;
    }
    path = Unescape(rest);
  }
  std::string hostname = host;
  // A bracketed host loses its brackets and any port, so "[::1]:80" gives "::1". Otherwise
  // everything after the last ":" is dropped, so "h:80" gives "h".
  if (hostname.starts_with("[")) {
    auto close = hostname.find(']');
    hostname = close == std::string::npos ? hostname.substr(1) : hostname.substr(1, close - 1);
  } else if (auto c = hostname.rfind(':'); c != std::string::npos) {
    hostname = hostname.substr(0, c);
  }
  yaml::Map m;
  m.Set("scheme", scheme);
  m.Set("host", host);
  m.Set("hostname", hostname);
  m.Set("path", path);
  m.Set("query", query);
  m.Set("opaque", opaque);
  m.Set("fragment", fragment);
  m.Set("userinfo", userinfo);
  return m;
}

std::string UrlJoin(const yaml::Map& d) {
  // Missing fields read as "", and present ones are stringified through StrVal.
  auto get = [&](const char* k) -> std::string {
    const yaml::Value* v = d.Get(k);
    return v ? StrVal(Value(*v)) : "";
  };
  std::string scheme = get("scheme"), host = get("host"), path = get("path"), query = get("query"),
              opaque = get("opaque"), fragment = get("fragment"), userinfo = get("userinfo");
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // A non-empty opaque replaces host, userinfo and path entirely.
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!host.empty() || !path.empty() || !userinfo.empty()) out += "//";
      if (!userinfo.empty()) {
        std::size_t c = userinfo.find(':');
        if (c == std::string::npos) out += Escape(userinfo, "!$&'()*+,;=") + "@";
        else out += Escape(userinfo.substr(0, c), "!$&'()*+,;=") + ":" + Escape(userinfo.substr(c + 1), "!$&'()*+,;=") + "@";
      }
      out += host;
    }
    // A relative path after a host gets a leading "/" so it does not run into the host.
    if (!path.empty() && path[0] != '/' && !host.empty()) out += "/";
    out += Escape(path, "/!$&'()*+,;=:@");
  }
  // The query is appended as stored, with no escaping.
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + Escape(fragment, "/!$&'()*+,;=:@?");
  return out;
}

std::string Digest(const EVP_MD* md, const std::string& s) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(s.data(), s.size(), buf, &n, md, nullptr) != 1) Fail("digest failed");
  std::string out;
  // Output is lower-case hex with two characters per byte: 40 for SHA-1 and 64 for SHA-256.
  for (unsigned int i = 0; i < n; ++i) out += format::Sprintf("%02x", static_cast<int>(buf[i]));
  return out;
}

using RandomFn = std::function<void(unsigned char*, std::size_t)>;

std::string RandomText(const RandomFn& rnd, std::int64_t count, std::string_view alphabet) {
  // Counts are limited to the range 0 to 2^24 before any random data is read.
  if (count < 0) Fail("count must be zero or more");
  if (count > (1 << 24)) Fail("count too large");
  std::string out;
  // Rejection sampling keeps every character equally likely.
  auto limit = static_cast<unsigned>(256 - 256 % alphabet.size());
  unsigned char buf[64];
  while (static_cast<std::int64_t>(out.size()) < count) {
    // Random data is read 64 bytes at a time; bytes left over once count is reached are dropped. A
    // count of 0 never enters the loop and gives "".
    rnd(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out += alphabet[b % alphabet.size()];
      if (static_cast<std::int64_t>(out.size()) == count) break;
    }
  }
  return out;
}

}  // namespace

namespace {

// A parsed version as template authors use it: its parts and comparisons are methods.
class VersionObject : public Object {
 public:
  // pointer only changes the name TypeName reports; behaviour is otherwise the same.
  VersionObject(semver::Version v, std::string original, bool pointer)
      : v_(std::move(v)), original_(std::move(original)), pointer_(pointer) {}

  std::string TypeName() const override { return pointer_ ? "*semver.Version" : "semver.Version"; }
  std::string Text() const override { return v_.String(); }
  // Unknown method names give nullopt; known ones give 0 or 1 from the table.
  std::optional<int> Arity(std::string_view method) const override {
    auto it = Methods().find(method);
    if (it == Methods().end()) return std::nullopt;
    return it->second.arity;
  }
  // Methods of arity 0 ignore args. Comparisons need args[0] to be another VersionObject,
  // otherwise they return a type error.
  zp::Result<Value> Call(std::string_view method, std::span<const Value> args) const override {
    auto it = Methods().find(method);
    if (it == Methods().end()) return zp::Error(format::Sprintf("no method %s", std::string(method)));
    if (it->second.arity == 0) return it->second.plain(*this);
    const auto* other = args[0].IsObject() ? dynamic_cast<const VersionObject*>(&args[0].object()) : nullptr;
    if (!other) {
      return zp::Error(format::Sprintf("wrong type for value; expected *semver.Version; got %s", tmpl::TypeName(args[0])));
    }
    return it->second.compare(*this, *other);
  }

  static Value Make(semver::Version v, std::string original, bool pointer) {
    return Value(std::shared_ptr<const Object>(
        std::make_shared<VersionObject>(std::move(v), std::move(original), pointer)));
  }

 private:
  // Depending on arity, exactly one of plain or compare is set: 0 uses plain, 1 uses compare.
  struct Entry {
    int arity = 0;
    std::function<Value(const VersionObject&)> plain;
    std::function<Value(const VersionObject&, const VersionObject&)> compare;
  };
  using Table = std::map<std::string, Entry, std::less<>>;

  static const Table& Methods() {
    // The table is built once, on first use, and shared by every VersionObject.
    static const Table table = [] {
      Table t;
      auto plain = [&](const char* name, std::function<Value(const VersionObject&)> f) { t[name] = {0, f, {}}; };
      auto cmp = [&](const char* name, std::function<Value(const VersionObject&, const VersionObject&)> f) {
        t[name] = {1, {}, f};
      };
      plain("String", [](const VersionObject& o) { return Value(o.v_.String()); });
      plain("Original", [](const VersionObject& o) { return Value(o.original_); });
      plain("Major", [](const VersionObject& o) { return Value(yaml::Value::Unsigned(o.v_.Major())); });
      plain("Minor", [](const VersionObject& o) { return Value(yaml::Value::Unsigned(o.v_.Minor())); });
      plain("Patch", [](const VersionObject& o) { return Value(yaml::Value::Unsigned(o.v_.Patch())); });
      plain("Prerelease", [](const VersionObject& o) { return Value(o.v_.Prerelease()); });
      plain("Metadata", [](const VersionObject& o) { return Value(o.v_.Metadata()); });
      // Every increment builds a version from numbers alone, which drops pre-release and metadata.
      // For example, IncMajor of 1.2.3-rc gives 2.0.0.
      plain("IncMajor", [](const VersionObject& o) { return o.Next(semver::Version(o.v_.Major() + 1, 0, 0)); });
      plain("IncMinor", [](const VersionObject& o) {
        return o.Next(semver::Version(o.v_.Major(), o.v_.Minor() + 1, 0));
      });
      plain("IncPatch", [](const VersionObject& o) {
        // A pre-release or build version first becomes its release.
        bool bare = o.v_.Prerelease().empty() && o.v_.Metadata().empty();
        return o.Next(semver::Version(o.v_.Major(), o.v_.Minor(), o.v_.Patch() + (bare ? 1 : 0)));
      });
      cmp("LessThan", [](const VersionObject& o, const VersionObject& x) { return Value(o.v_.Compare(x.v_) < 0); });
      cmp("GreaterThan", [](const VersionObject& o, const VersionObject& x) { return Value(o.v_.Compare(x.v_) > 0); });
      cmp("Equal", [](const VersionObject& o, const VersionObject& x) { return Value(o.v_.Compare(x.v_) == 0); });
      // Returns Compare's result directly; only its sign is meaningful.
      cmp("Compare", [](const VersionObject& o, const VersionObject& x) { return Value(o.v_.Compare(x.v_)); });
      return t;
    }();
    return table;
  }

  // An incremented version keeps the "v" its original was written with.
  Value Next(semver::Version n) const {
    // For example, IncMinor of "v1.2.3" records "v1.3.0" as its original, while String gives
    // "1.3.0". Results always use the non-pointer type name.
    std::string text = n.String();
    if (!original_.empty() && (original_[0] == 'v' || original_[0] == 'V')) text = original_.substr(0, 1) + text;
    return Make(std::move(n), std::move(text), false);
  }

  semver::Version v_;
  std::string original_;
  bool pointer_;
};

}  // namespace

void AddRegexAndVersions(FuncMap& m) {
  m["regexMatch"] = Fn("regexMatch", 2, 2, [](Args a) { return Value(Re(a[0]).Match(S(a[1]))); });
  m["regexFind"] = Fn("regexFind", 2, 2, [](Args a) { return Value(Re(a[0]).Find(S(a[1])).value_or("")); });
  // The third argument is the match limit, clamped through Count.
  m["regexFindAll"] = Fn("regexFindAll", 3, 3, [](Args a) { return TextList(Re(a[0]).FindAll(S(a[1]), Count(a[2]))); });
  m["regexReplaceAll"] = Fn("regexReplaceAll", 3, 3, [](Args a) { return Value(Re(a[0]).ReplaceAll(S(a[1]), S(a[2]))); });
  m["regexReplaceAllLiteral"] = Fn("regexReplaceAllLiteral", 3, 3, [](Args a) {
    return Value(Re(a[0]).ReplaceAllLiteral(S(a[1]), S(a[2])));
  });
  m["regexSplit"] = Fn("regexSplit", 3, 3, [](Args a) { return TextList(Re(a[0]).Split(S(a[1]), Count(a[2]))); });
  m["semver"] = Fn("semver", 1, 1, [](Args a) {
    auto v = semver::Version::Parse(S(a[0]));
    if (!v.ok()) Fail(v.error().message());
    // Versions made here report the pointer type name and keep the text as parsed in Original.
    return VersionObject::Make(*v, v->Original(), true);
  });
  m["semverCompare"] = Fn("semverCompare", 2, 2, [](Args a) {
    auto c = semver::Constraints::Parse(S(a[0]));
    if (!c.ok()) Fail(c.error().message());
    auto v = semver::Version::Parse(S(a[1]));
    if (!v.ok()) Fail(v.error().message());
    // The constraint comes first and the version second. A parse error in either one fails the
    // call with that error's message.
    return Value(c->Check(*v));
  });
}

void AddPathsAndUrls(FuncMap& m) {
  m["base"] = Fn("base", 1, 1, [](Args a) { return Value(Base(S(a[0]))); });
  m["dir"] = Fn("dir", 1, 1, [](Args a) { return Value(Dir(S(a[0]))); });
  m["ext"] = Fn("ext", 1, 1, [](Args a) { return Value(Ext(S(a[0]))); });
  m["clean"] = Fn("clean", 1, 1, [](Args a) { return Value(Clean(S(a[0]))); });
  // Only a leading "/" counts as absolute.
  m["isAbs"] = Fn("isAbs", 1, 1, [](Args a) { return Value(S(a[0]).starts_with("/")); });
  m["urlParse"] = Fn("urlParse", 1, 1, [](Args a) { return Value(yaml::Value(UrlParse(S(a[0])))); });
  // A nil argument reads as an empty dict, which yields "".
  m["urlJoin"] = Fn("urlJoin", 1, 1, [](Args a) { return Value(UrlJoin(M("urlJoin", a[0]))); });
}

void AddDigests(FuncMap& m, const LibraryOptions& opts) {
  // The random source can be replaced through the options. When the default cannot get random
  // bytes it throws FnError, which the Fn wrapper returns as the call's error.
  RandomFn rnd = opts.random ? opts.random : [](unsigned char* buf, std::size_t n) {
    if (RAND_bytes(buf, static_cast<int>(n)) != 1) throw FnError{zp::Error("no random data available")};
  };
  m["sha1sum"] = Fn("sha1sum", 1, 1, [](Args a) { return Value(Digest(EVP_sha1(), S(a[0]))); });
  m["sha256sum"] = Fn("sha256sum", 1, 1, [](Args a) { return Value(Digest(EVP_sha256(), S(a[0]))); });
  m["uuidv4"] = Fn("uuidv4", 0, 0, [rnd](Args) {
    unsigned char b[16];
    rnd(b, sizeof b);
    // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
      // Hyphens before bytes 4, 6, 8 and 10 produce the 8-4-4-4-12 hex layout.
      if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
      out += format::Sprintf("%02x", static_cast<int>(b[i]));
    }
    return Value(out);
  });
  static constexpr std::string_view kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view kDigits = "0123456789";
  // Letters followed by digits, 62 characters in all.
  static const std::string kAlnum = std::string(kAlpha) + std::string(kDigits);
  m["randAlphaNum"] = Fn("randAlphaNum", 1, 1, [rnd](Args a) { return Value(RandomText(rnd, I(a[0]), kAlnum)); });
  m["randAlpha"] = Fn("randAlpha", 1, 1, [rnd](Args a) { return Value(RandomText(rnd, I(a[0]), kAlpha)); });
  m["randNumeric"] = Fn("randNumeric", 1, 1, [rnd](Args a) { return Value(RandomText(rnd, I(a[0]), kDigits)); });
}

}  // namespace tmpl::lib
