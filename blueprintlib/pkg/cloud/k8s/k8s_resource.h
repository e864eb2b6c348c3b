// kubectl as the only way to the cluster: one resource type in one namespace, listed, filtered,
// waited for, deleted (with confirmation and an optional copy) and saved into files. Every
// operation runs kubectl as a child process and shows a spinner while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/result.h"
#include "platform/process/process.h"
#include "platform/term/spinner.h"
#include "yaml/value.h"

namespace k8s {

// What Run gives: the output (or failure text) and whether the command succeeded.
struct RunResult {
  std::string Output;
  bool Ok = false;
};

// One prepared child process.
struct Command {
  std::string Maincmd;            // looked up on the search path
  std::vector<std::string> Args;
  int StdOut = -1;                // an open descriptor that receives standard output; -1: none

  // Without StdOut: output and error captured together (output, true) or (output, false).
  // With StdOut: ("", true), or (the runner's error text, false); standard error discarded.
  RunResult Run() const;
};

struct Kube : Command {
  std::string Namespace;
};

// The answer of a delete confirmation: yes or no, or a failure.
using ConfirmFunc = std::function<zp::Result<bool>(const std::string& type, const std::string& name)>;

struct DeleteOptions {
  bool Contains = false;  // filters match anywhere in a name (else at its start)
  bool Force = false;     // named delete: "--force"
  bool Wait = false;      // named delete: "--wait=true|false"
  int GracePeriod = 0;    // named delete without Force: "--grace-period=N" when N >= 1
  ConfirmFunc Confirm;    // asked before every delete; when unset every delete goes ahead
  std::string BackupPath; // named delete: the resource's YAML is saved here first
};

// The time source of the waits and of the children they run; tests install their own.
using Clock = proc::Clock;
Clock& DefaultClock();
Clock* SetClock(Clock* clock);  // nullptr restores the real one; returns the previous one
class ScopedClock {
 public:
  explicit ScopedClock(Clock* c) : old_(SetClock(c)) {}
  ~ScopedClock() { SetClock(old_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* old_;
};

// One kubectl resource type in one namespace, with an optional name. Copied freely; copies
// share the spinner.
struct Resource : Kube {
  std::string Type;
  yaml::Value Name;  // counts as a name only when it is a non-empty text
  // Every file saved for it is kept from other users (folders made 0700, files 0600), as
  // secrets' YAML always is: for resources whose content holds secrets, such as an
  // installation's custom resource, and for everything saved into a run's private folder.
  bool Private = false;
  std::shared_ptr<term::Spinner> spin;

  // A new resource for kubectl; `this` is not read.
  Resource CreateResource(const std::string& ns, const std::string& type, yaml::Value name) const;

  // "type/name", or the type alone without a name.
  std::string ResourceName() const;
  std::string DescribeCommand() const;
  std::string LogsCommand() const;
  // "<type>_<name>_<time stamp><ext>" (no name: "<type>_<time stamp><ext>").
  std::string Filename(const std::string& ext) const;

  zp::Result<std::vector<std::string>> GetResourcesWithCustomAttrs(const std::vector<std::string>& extra) const;
  zp::Result<std::vector<std::string>> GetResources() const;
  zp::Result<std::string> GetFilteredResource(const std::vector<std::string>& filters, bool contains) const;
  zp::Result<std::vector<std::string>> GetFilteredResources(const std::vector<std::string>& filters,
                                                            bool contains) const;
  bool ExistResource() const;

  zp::Status WaitForResource(std::uint64_t minutes, const std::string& condition) const;
  zp::Status WaitForResourceComplex(std::uint64_t minutes, const std::string& forExpression) const;

  // The deletes and finalizer patches give the number of them that failed: refused here, or
  // answered by kubectl with an error other than "not found". A resource without a name is
  // refused when its filters would take in every resource of its kind.
  [[nodiscard]] int DeleteFilteredResources(const std::vector<std::string>& filters, DeleteOptions options) const;
  [[nodiscard]] int DeleteResource(DeleteOptions options, const std::vector<std::string>& filters = {}) const;
  [[nodiscard]] int DeleteResourceStartsWith(DeleteOptions options, const std::vector<std::string>& filters = {}) const;
  [[nodiscard]] int RemoveFinalizers(const std::string& filter) const;

  zp::Status SaveYamlFile(const std::string& path) const;
  zp::Status SaveDescribeFile(const std::string& path) const;
  zp::Status SaveLogFile(int minutes, const std::string& path) const;
  zp::Status SaveCommandYamlFile(const std::string& path, const std::vector<std::string>& command,
                                 const std::vector<std::string>& extra = {}) const;
  zp::Status SaveKubeConfigYamlFile(const std::string& path, const std::vector<std::string>& extra = {}) const;
  zp::Status SaveKubeVersionYamlFile(const std::string& path, const std::vector<std::string>& extra = {}) const;

 private:
  std::string filename(const yaml::Value& name, const std::string& ext) const;
  zp::Status saveYamlFile(const yaml::Value& name, const std::string& path) const;
  zp::Status saveDescribeFile(const yaml::Value& name, const std::string& path) const;
  zp::Status saveLogFile(const yaml::Value& name, int minutes, const std::string& path) const;
  // `command` (shown in brackets) is set for plain commands, empty for the resource's own files.
  zp::Status saveToFile(const std::string& label, std::vector<std::string> args, const std::string& path,
                        bool secret, const std::string& command) const;
  zp::Status checkArguments(const yaml::Value& name) const;
  zp::Status wait(std::uint64_t minutes, const std::string& condition, const std::string& forValue) const;
  // Whether the delete or the patch failed.
  bool processDelete(const std::vector<std::string>& args, const std::string& name) const;
  bool processFinalizersRemove(const std::string& name) const;
  zp::Status refuseEveryName(const std::vector<std::string>& filters, const char* action) const;
  void startSpinner(const std::string& label) const;
  void stopSpinner() const;
};

Resource CreateResource(const std::string& ns, const std::string& type, yaml::Value name);

// Whether a name matches every filter (contained, or at the start) and holds no "/"; an empty
// filter list matches every name.
bool MatchesFilters(const std::string& name, const std::vector<std::string>& filters, bool contains);

// The moment `minutes` after `start`; minutes beyond what the clock can hold wait as long as it
// can (never less).
Clock::time_point MinutesAfter(Clock::time_point start, std::uint64_t minutes);

// Refuses a value that kubectl or helm would read as an option. Every builder of their argument
// lists calls it for each name or resource reference it inserts (from answers, the cluster or a
// file); `key` says where the value comes from ("CrdName", "resource name").
zp::Status CheckArgument(const std::string& key, const std::string& value);
// CheckArgument of each key and value in turn; the first refusal.
zp::Status CheckArguments(std::initializer_list<std::pair<std::string_view, std::string_view>> keyed);

}  // namespace k8s
