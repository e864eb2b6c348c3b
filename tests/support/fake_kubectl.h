// Drives tests/fakes/kubectl: puts the fakes first on PATH, writes the scenario, reads the log.
// Create it after the test's TempDir; everything is restored when it goes.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zptest {

class FakeKubectl {
 public:
  struct Response {
    Response(std::string out = "", std::string err = "", int exit = 0)
        : Stdout(std::move(out)), Stderr(std::move(err)), Exit(exit) {}
    std::string Stdout;
    std::string Stderr;
    int Exit;
    bool Stall = false;   // never ends after writing (a hung tool)
    std::string Endless;  // written over and over without end, when not empty

    static Response Stalled() {
      Response r;
      r.Stall = true;
      return r;
    }
    static Response Endlessly(std::string text) {
      Response r;
      r.Endless = std::move(text);
      return r;
    }
  };

  // Files (log, scenario, state) go into `dir`.
  explicit FakeKubectl(const std::filesystem::path& dir);
  ~FakeKubectl();
  FakeKubectl(const FakeKubectl&) = delete;
  FakeKubectl& operator=(const FakeKubectl&) = delete;

  // Adds a rule: calls whose blank-joined arguments match the glob answer with the responses in
  // turn, repeating the last one. Rules are tried in the order added.
  FakeKubectl& On(const std::string& argsGlob, std::vector<Response> responses);
  FakeKubectl& On(const std::string& argsGlob, Response response) { return On(argsGlob, std::vector{response}); }
  // The answer to calls that no rule matches (else: success with no output).
  FakeKubectl& Default(Response response);

  // Every call so far, each as its argument list.
  std::vector<std::vector<std::string>> Calls() const;
  // The calls joined by blanks, easier to compare.
  std::vector<std::string> CallLines() const;

 private:
  void Save() const;

  std::filesystem::path log_, scenario_, state_;
  std::vector<std::pair<std::string, std::vector<Response>>> rules_;
  std::optional<Response> default_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// A response as the fakes' scenario files hold it.
nlohmann::json ToJson(const FakeKubectl::Response& r);

}  // namespace zptest
