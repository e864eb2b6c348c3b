// Where an applied file comes from: the git working copy that holds it, its path inside, the
// remote and the latest commit, sent to the server as request headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors/result.h"
#include "platform/http/http.h"

namespace zp {

// A point in time with the zone offset it was recorded in.
struct ScmTime {
  std::int64_t seconds = 0;  // since the Unix epoch
  int offsetMinutes = 0;     // east of UTC
  bool set = false;          // false: the zero time

  bool IsZero() const { return !set; }
  // "2026-01-02T10:00:00+02:00", "Z" for UTC.
  std::string RFC3339() const;
  // "2026-01-02 10:00:00 +0200 +0200", for verbose lines.
  std::string String() const;
};

// All fields empty: no source-control information.
struct SCMInfo {
  std::string filename{};  // relative to localPath
  std::string scmType{};
  std::string remote{};  // without any user name or password
  std::string commit{};
  std::string author{};
  ScmTime date{};
  std::string message{};
  std::string localPath{};

  bool Empty() const {
    return filename.empty() && scmType.empty() && remote.empty() && commit.empty() && author.empty() &&
           date.IsZero() && message.empty() && localPath.empty();
  }
};

struct CommitInfo {
  std::string Commit{};
  std::string Author{};
  ScmTime Date{};
  std::string Message{};
};

// A source-control working copy.
class Repo {
 public:
  virtual ~Repo() = default;
  virtual Result<bool> IsDirty() = 0;
  virtual Result<CommitInfo> LatestCommitInfo() = 0;
  virtual std::string LocalPath() const = 0;
  virtual Result<std::string> Remote() = 0;
  virtual std::string SCM() const = 0;
};

// The working copy of the nearest folder, from the file's own folder up to the root, that
// holds a ".git" entry.
Result<std::unique_ptr<Repo>> FindRepo(const std::string& filePath);
// A git repository at exactly that folder (no search upward).
Result<std::unique_ptr<Repo>> NewLocalRepo(const std::string& folder);

// The file's SCMInfo; empty when `include` is off. Every failure, and a dirty working copy
// unless `proceedWhenDirty`, ends the process.
SCMInfo getSCMInfo(const std::string& filePath, bool include, bool proceedWhenDirty);

// The facts of a file reached while reading as-code files: its own (getSCMInfo) when the
// importing file has none, else the importer's with the file name made relative to the same
// working copy. Null stands for empty facts.
std::shared_ptr<SCMInfo> SCMInfoForFile(const std::string& path, bool include, bool proceedWhenDirty,
                                        const std::shared_ptr<SCMInfo>& importer);

// The part of `path` after `folder` and the separator that follows it; `path` itself when it
// does not lie below `folder`.
std::string getRelativePath(const std::string& path, const std::string& folder);

// The first line (a carriage return before its line feed dropped) in padded Base64; empty for
// an empty text or a first line of 64 KiB or more.
std::string firstLine(const std::string& text);

// A URL with any user name and password taken out ("https://u:p@host/r" -> "https://host/r").
std::string StripUrlCredentials(const std::string& url);

// The "X-Kelvanor-Scm-*" request headers of an SCMInfo, each only when it has a value.
http::Headers ScmHeaders(const SCMInfo& info);

}  // namespace zp
