// What the four Git-hosting providers share: the walk that turns a host's file listing into
// blueprints, URL-reference parsing as the hosts' links need it, escaping of path segments, and
// the rule for where credentials may go.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "blueprintlib/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/errors/result.h"

namespace repository::github {

// The first of `keys` not given with a value, as "'<key>' config field must be set for <label>
// repository type".
zp::Status RequireSettings(const models::ConfMap& conf, std::initializer_list<const char*> keys, const char* label);
// The setting when given with a value, else `fallback`.
std::string SettingOr(const models::ConfMap& conf, const std::string& key, const std::string& fallback = "");

// One entry of a host's listing, in the order the host returned it.
struct TreeEntry {
  std::string Path;   // relative to the repository root
  std::string Link;   // the entry's link text, parsed as a URL reference
  bool IsFolder = false;
};

// A file joins the blueprint whose definition file came last before it in the listing (not the
// blueprint of its own folder); folders and files at the root join none, nor does anything
// listed while the current blueprint is the root one.
zp::Result<Listing> WalkTree(const std::vector<TreeEntry>& entries);

// Checks a URL reference the way the hosts' links are read (control characters, "%" escapes,
// scheme, a colon in a first relative segment, the port) and returns its text form, or
// "parse \"...\": <reason>".
zp::Result<std::string> ParseUrlReference(const std::string& text);

// One path segment for a URL: everything but letters, digits and "-_.~" as "%XX" ("/"
// included); a segment of dots only is written escaped so that it can never climb a level.
std::string EscapeSegment(std::string_view segment);
// Each "/"-separated segment escaped, the "/" kept.
std::string EscapeSegments(std::string_view path);
// A value for a query string ("a b" -> "a+b").
std::string QueryEscape(std::string_view value);

// True when credentials meant for `configured` may be sent with a request to `target`: same
// scheme-less origin (host and port) and no step down from https to http.
bool CredentialsMayGo(const std::string& configured, const std::string& target);

// A JSON answer; the parser's message on failure.
zp::Result<nlohmann::json> ParseJson(const std::string& body);
// The text under `key` of an object, empty when absent or not a text.
std::string JsonText(const nlohmann::json& j, const char* key);

// "GET <url>: 404 Not Found" style prefix text of a failed answer, URL redacted.
std::string DescribeAnswer(const std::string& url, int status);

}  // namespace repository::github
