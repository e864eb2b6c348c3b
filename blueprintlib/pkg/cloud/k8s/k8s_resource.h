// kubectl as the only way to the cluster: one resource type in one namespace, listed, filtered,
// waited for, deleted (with confirmation and an optional copy) and saved into files. Every
// operation runs kubectl as a child process and shows a spinner while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/result.h"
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

// The time source of the waits; tests install their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::steady_clock::duration d) = 0;
};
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

  zp::Status WaitForResource(int minutes, const std::string& condition) const;
  zp::Status WaitForResourceComplex(int minutes, const std::string& forExpression) const;

  void DeleteFilteredResources(const std::vector<std::string>& filters, DeleteOptions options) const;
  void DeleteResource(DeleteOptions options, const std::vector<std::string>& filters = {}) const;
  void DeleteResourceStartsWith(DeleteOptions options, const std::vector<std::string>& filters = {}) const;
  void RemoveFinalizers(const std::string& filter) const;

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
  zp::Status wait(int minutes, const std::string& condition, const std::string& forValue) const;
  void processDelete(const std::vector<std::string>& args, const std::string& name) const;
  void processFinalizersRemove(const std::string& name) const;
  void startSpinner(const std::string& label) const;
  void stopSpinner() const;
};

Resource CreateResource(const std::string& ns, const std::string& type, yaml::Value name);

// Whether a name matches every filter (contained, or at the start) and holds no "/"; an empty
// filter list matches every name.
bool MatchesFilters(const std::string& name, const std::vector<std::string>& filters, bool contains);

// Refuses a resource type or name that kubectl would read as an option.
zp::Status CheckArgument(const std::string& what, const std::string& value);

}  // namespace k8s
