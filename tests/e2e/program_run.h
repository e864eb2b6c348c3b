// Runs the built `zp` as a user would, in a temporary folder whose "home" is HOME, with an
// environment of our own (nothing of the developer's ZP_* variables leaks in).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zptest {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A started run: its process and the files that take its streams.
struct Spawned {
  pid_t pid = -1;
  std::filesystem::path in, out, err;
};

// Starts the program without waiting for it; `stdinText` is what it reads (nothing by default).
inline Spawned SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                            const std::string& stdinText = "") {
  Spawned s{-1, dir / ".run.in", dir / ".run.out", dir / ".run.err"};
  {
    std::FILE* f = std::fopen(s.in.c_str(), "w");
    if (f) {
      std::fwrite(stdinText.data(), 1, stdinText.size(), f);
      std::fclose(f);
    }
  }
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, s.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) s.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// Waits for a started run to end and collects what it wrote.
inline RunResult Collect(const Spawned& s) {
  RunResult r;
  if (s.pid > 0) {
    int st = 0;
    waitpid(s.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  r.out = ReadFile(s.out);
  r.err = ReadFile(s.err);
  std::filesystem::remove(s.out);
  std::filesystem::remove(s.err);
  std::filesystem::remove(s.in);
  return r;
}

// `stdinText` is what the program reads (nothing by default).
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                            const std::string& stdinText = "") {
  return Collect(SpawnProgram(program, args, env, dir, stdinText));
}

// Colour sequences removed.
inline std::string StripColors(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

inline unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A temporary folder with HOME inside it, and `zp` run there.
class ZpRun {
 public:
  ZpRun() { std::filesystem::create_directories(tmp_.home()); }
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path home() const { return tmp_.home(); }
  std::filesystem::path configFile() const { return home() / ".kelvanor" / "config.yaml"; }
  std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};

  RunResult operator()(const std::vector<std::string>& args) const {
    auto e = env;
    if (!e.count("HOME")) e["HOME"] = home().string();
    RunResult r = RunProgram(ZP_BINARY, args, e, dir());
    r.out = StripColors(r.out);
    r.err = StripColors(r.err);
    return r;
  }
  std::filesystem::path Write(const std::string& relative, const std::string& content) const {
    return tmp_.Write(relative, content);
  }

 private:
  TempDir tmp_;
};

}  // namespace zptest
