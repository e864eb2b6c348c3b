/*
 * Shared machinery for the Git-hosting providers. WalkTree turns a host's ordered listing into
 * blueprints, running each entry's link through ParseUrlReference and each name through the common
 * definition-file rule; EscapeSegment, EscapeSegments and QueryEscape build request paths and
 * queries on top of PercentEncode; CredentialsMayGo decides, per request target, whether
 * configured credentials may be attached. The rest are small readers for settings and JSON answers
 * and a message prefix for failed answers.
 */
#include "blueprintlib/pkg/blueprint/repository/github/githost.h"

#include <cctype>

#include "blueprintlib/pkg/util/util.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/json/json.h"

namespace repository::github {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The "%" escapes of one part of a reference must be whole.
zp::Status CheckEscapes(const std::string& text, std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') continue;
    // Worked: in "a/50%" the "%" at index 4 has no two bytes after it (4 + 2 >= 5), so the error
    // quotes just "%", as substr stops at the end.
    if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
      return format::Errorf("parse %q: invalid URL escape %q", text, std::string(part.substr(i, 3)));
    }
  }
  return {};
}

// Every byte but letters, digits and "-_.~" as "%XX"; with `dots`, "." too.
std::string PercentEncode(std::string_view text, bool dots, bool plusForBlank) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !dots)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && plusForBlank) {
      out += '+';
    } else {
      // Each other byte becomes "%" plus its high and low nibbles in upper-case hex, so a blank is
      // "%20" and "/" is "%2F".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The folder part of a path, cleaned: "a/b.txt" gives "a", "b" gives "." and "/x" gives "/".
std::string Dir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

// Trailing slashes are dropped before the last segment is taken, so "a/b/" gives "b" and a path of
// only slashes gives ".".
std::string Base(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return ".";
  return BaseName(path);
}

}  // namespace

zp::Status RequireSettings(const models::ConfMap& conf, std::initializer_list<const char*> keys, const char* label) {
  for (const char* key : keys) {
    // Keys are checked in the order given and only the first failing one is reported.
    if (!util::MapContainsKeyWithVal(conf, key)) {
      return format::Errorf("'%s' config field must be set for %s repository type", key, label);
    }
  }
  return {};
}

std::string SettingOr(const models::ConfMap& conf, const std::string& key, const std::string& fallback) {
  return util::MapContainsKeyWithVal(conf, key) ? conf.at(key) : fallback;
}

zp::Result<std::string> ParseUrlReference(const std::string& text) {
  for (unsigned char c : text) {
    // The whole text is checked, query and fragment included, before anything is split off.
    if (c < 0x20 || c == 0x7f) return format::Errorf("parse %q: net/url: invalid control character in URL", text);
  }
  std::string_view rest = text;
  std::string_view fragment;
  // The fragment is cut first so a "?" or ":" inside it is not read as part of the path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // A scheme: a letter, then letters, digits, "+-." up to the first ":".
  bool hasScheme = false;
  // The scan stops at the first byte that cannot belong to a scheme; only a ":" reached that way
  // marks one. Worked: "mailto:x" has scheme mailto, "1a:b/c" stops at once on its leading digit
  // and has none, ":x" reaches ":" at index 0 and is refused.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return format::Errorf("parse %q: missing protocol scheme", text);
      hasScheme = true;
      rest = rest.substr(i + 1);
    }
    break;
  }
  // A query is kept as written.
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!hasScheme && rest.substr(0, 2) != "//") {
    auto colon = rest.find(':');
    // With no "/" find gives npos, so any colon in a relative reference without a slash is
    // refused.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return format::Errorf("parse %q: first path segment in URL cannot contain colon", text);
    }
  }
  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    auto end = authority.find('/');
    path = end == std::string_view::npos ? std::string_view() : authority.substr(end);
    authority = authority.substr(0, end);
    // User information before the last "@" is not checked.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (auto st = CheckEscapes(text, authority); !st.ok()) return st.error();
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
      std::string_view port = authority.substr(colon + 1);
      for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return format::Errorf("parse %q: invalid port %q after host", text, std::string(authority.substr(colon)));
        }
      }
    }
  }
  if (auto st = CheckEscapes(text, path); !st.ok()) return st.error();
  if (auto st = CheckEscapes(text, fragment); !st.ok()) return st.error();
  // The query was cut from the checked part above, so its escapes are never checked; the returned
  // escaped text still comes from the full input, e.g. a blank in the path as "%20".
  return ::http::EscapeUrlText(text);
}

zp::Result<Listing> WalkTree(const std::vector<TreeEntry>& entries) {
  Listing out;
  // current starts at the root, so files listed before the first definition file join nothing.
  std::string current = ".";
  for (const auto& entry : entries) {
    const std::string name = Base(entry.Path);
    std::string url;
    if (!entry.Link.empty()) {
      auto parsed = ParseUrlReference(entry.Link);
      // A link that fails to parse ends the whole walk with its error; no partial listing is
      // returned.
      if (!parsed.ok()) return parsed.error();
      url = std::move(*parsed);
    }
    const std::string folder = Dir(entry.Path);
    // The name is tested before IsFolder, so a folder named like a definition file starts a
    // blueprint too; a second definition in one folder is listed again in Paths and replaces the
    // first.
    if (CheckIfBlueprintDefinitionFile(name)) {
      out.Paths.push_back(folder);
      current = folder;
      GenerateBlueprintFileDefinition(out.Blueprints, folder, name, entry.Path, url);
      continue;
    }
    // Files directly at the root never join, even after a sub-folder's definition.
    if (entry.IsFolder || current == "." || folder == ".") continue;
    auto it = out.Blueprints.find(current);
    if (it == out.Blueprints.end()) {
      it = out.Blueprints.emplace(current, models::NewBlueprintRemote(current, current)).first;
    }
    it->second.AddFile(models::RemoteFile{name, entry.Path, url});
  }
  return out;
}

std::string EscapeSegment(std::string_view segment) {
  // Only a segment made wholly of dots has its dots escaped, so ".." becomes "%2E%2E" while
  // "blueprint.yaml" keeps its dot.
  const bool dotsOnly = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  return PercentEncode(segment, dotsOnly, false);
}

std::string EscapeSegments(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // An empty path gives one empty segment and so an empty result; a trailing "/" is kept.
    out += EscapeSegment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string QueryEscape(std::string_view value) { return PercentEncode(value, false, true); }

bool CredentialsMayGo(const std::string& configured, const std::string& target) {
  auto from = ::http::ParseUrl(configured);
  auto to = ::http::ParseUrl(target);
  if (!from.ok() || !to.ok()) return false;
  auto port = [](const ::http::UrlParts& u) -> std::string {
    if (!u.port.empty()) return u.port;
    if (u.scheme == "https") return "443";
    if (u.scheme == "http") return "80";
    return "";
  };
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Moving from http to https passes when host and port still match; only leaving https is
  // refused.
  if (from->scheme == "https" && to->scheme != "https") return false;
  // Host names compare without case; the scheme is not compared beyond the https rule.
  return lower(from->host) == lower(to->host) && port(*from) == port(*to);
}

zp::Result<nlohmann::json> ParseJson(const std::string& body) { return jsonread::Parse(body); }

std::string JsonText(const nlohmann::json& j, const char* key) {
  // Arrays and scalars give empty text as well.
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string DescribeAnswer(const std::string& url, int status) {
  return format::Sprintf("GET %s: %d %s", ::http::Redact(url), status, ::http::StatusReason(status));
}

}  // namespace repository::github
