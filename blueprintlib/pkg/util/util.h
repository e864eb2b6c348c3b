// Small operations the whole program shares: path and URL probes, "~" expansion, the
// child-process runners with their messages, and helpers over maps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "yaml/types.h"
#include "yaml/value.h"

namespace util {

// ---- Paths and URLs ----

// Paths (folder joined with the name) of the entries that are not folders and whose extension
// (from the last ".", dot included) equals `ext` exactly, in name order. The listing error when
// the folder cannot be read.
zp::Result<std::vector<std::string>> FindByExtInDirSorted(const std::string& dir, std::string_view ext);

// Refuses absolute paths: "absolute path is not allowed in %s: %s\n".
zp::Status ValidateFilePath(std::string_view path, std::string_view context);

// False on any failure to examine the path.
bool PathExists(const std::string& path, bool isDir);
bool FileExists(const std::string& path);

// True when a GET of the URL (2 s in all, redirects followed) ends with status 200.
bool URLExists(const std::string& url);

struct UserAccount {
  std::string Username;
  std::string HomeDir;
};
// The account the program runs as; its home folder is HOME when set and not empty.
zp::Result<UserAccount> CurrentUser();
// The home folder: HOME when set and not empty, else the user records'.
zp::Result<std::string> HomeDir();

// "~" and "~/" give the home folder, "~/x" the home folder joined with x; anything else is
// returned unchanged.
std::string ExpandHomeDirIfNeeded(const std::string& path, const UserAccount& user);

// <home>/.kelvanor/config.yaml
zp::Result<std::string> DefaultConfigfilePath();

// Everything before the last "/" ("." when there is none).
std::string AbsoluteFileDir(std::string_view path);

// Each path made absolute against the current folder and cleaned; "" when that fails.
std::vector<std::string> ToAbsolutePaths(const std::vector<std::string>& paths);

// Files named by outside input (answers, File parameters, "!source") are read through here:
// only regular files, and none larger than `limit`.
inline constexpr std::size_t kFileReadLimit = files::kReadLimit;
zp::Result<std::string> FileRead(const std::string& path, std::size_t limit = kFileReadLimit);

// A failed system call on a path as "<op> <path>: <reason>", the reason in lower case.
zp::Error PathError(std::string_view op, std::string_view path, int err);

// ---- Child processes ----

// Runs the command with standard output and error captured together. Failure (not started, or
// a non-zero status): the output so far and "error while executing: command: %s\n%s" with the
// command line and that output.
struct CmdResult {
  std::string output;
  zp::Status status;
};
CmdResult ProcessCmdResult(proc::Command cmd);
// The same for a child inside a wait: it is killed once `deadline` on `clock` has passed.
CmdResult ProcessCmdResult(proc::Command cmd, proc::Clock& clock, proc::Clock::time_point deadline);

// Prints the command line in verbose mode and runs the command with both streams captured
// together; with a clock, until the deadline.
proc::Outcome RunCaptured(proc::Command cmd, proc::Clock* clock = nullptr, proc::Clock::time_point deadline = {});

// Runs the command with the streams the caller set (Capture counts as Discard). Failure:
// "error while executing: command: %s\n%s" with the command line and the reason.
zp::Status ProcessCmdResultWithoutOutput(proc::Command cmd);

// The verbose "\nExecuting command: %s\n" line the runners print first.
void PrintExecutingCommand(const proc::Command& cmd);

// ---- Maps and lists ----

// The mappings of a value: itself when it is one, the items of a list of only mappings;
// else none. Pointers into the value, so changes through them change it.
std::vector<yaml::Map*> TransformToMap(yaml::Value& v);
std::vector<const yaml::Map*> TransformToMap(const yaml::Value& v);

// A copy whose keys (and those of nested maps) were inserted in ascending byte order.
yaml::Map SortMapStringInterface(const yaml::Map& m);

// True when the map holds the key with a non-empty value.
template <class M>
bool MapContainsKeyWithVal(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && !it->second.empty();
}

// MergeStructFields over a type description; the fields taken are moved out of `src`.
void MergeRecordFields(const yaml::TypeInfo* record, void* dst, void* src, const std::vector<std::string>& exclude);
// Sets each field of `dst` whose name is not in `exclude` to the value of the same field of
// `src` when that value is not the empty value of its type (records: all parts empty).
template <yaml::DescribedRecord T>
void MergeStructFields(T& dst, const T& src, const std::vector<std::string>& exclude) {
  T copy = src;
  MergeRecordFields(yaml::TypeOf<T>(), &dst, &copy, exclude);
}
// Whether the object holds the empty value of its type.
bool IsZeroValue(const yaml::TypeInfo* type, const void* obj);

bool IsStringInSlice(std::string_view s, const std::vector<std::string>& list);

// The text keys of the map, in its order.
std::vector<std::string> ExtractStringKeysFromMap(const yaml::Map& m);

}  // namespace util
