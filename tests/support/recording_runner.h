// A child-process runner for unit tests: records every command and answers from rules instead of
// starting anything. Install it with proc::ScopedRunner.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process.h"

namespace zptest {

class RecordingRunner : public proc::Runner {
 public:
  struct Answer {
    std::string output;
    int exitCode = 0;
    bool missing = false;  // the program cannot be started
  };

  // Commands whose program and arguments, joined by blanks, begin with `line` get `answer`.
  // Rules are tried in the order added; calls no rule matches succeed with no output.
  RecordingRunner& On(std::string line, Answer answer) { return On(std::move(line), std::vector<Answer>{answer}); }
  // Matching calls get the answers in turn, the last one repeating.
  RecordingRunner& On(std::string line, std::vector<Answer> answers) {
    rules_.push_back({std::move(line), std::move(answers), 0});
    return *this;
  }
  // A program that cannot be found.
  RecordingRunner& Missing(const std::string& program) { return On(program, Answer{"", -1, true}); }

  std::vector<proc::Command> calls;

  // The recorded calls, each its program and arguments joined by blanks.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(Line(c));
    return out;
  }

  zp::Result<std::string> LookPath(const std::string& name) override { return name; }

  proc::Outcome Run(const proc::Command& cmd) override {
    calls.push_back(cmd);
    const std::string line = Line(cmd);
    proc::Outcome o;
    o.started = true;
    o.exitCode = 0;
    for (auto& rule : rules_) {
      if (line.rfind(rule.prefix, 0) != 0) continue;
      const Answer& answer = rule.answers[std::min(rule.next, rule.answers.size() - 1)];
      ++rule.next;
      if (answer.missing) {
        o.started = false;
        o.startError = "exec: \"" + cmd.Name + "\": executable file not found in $PATH";
        o.output.clear();
        return o;
      }
      o.exitCode = answer.exitCode;
      o.output = answer.output;
      return o;
    }
    return o;
  }

 private:
  static std::string Line(const proc::Command& c) {
    std::string s = c.Name;
    for (const auto& a : c.Args) s += " " + a;
    return s;
  }
  struct Rule {
    std::string prefix;
    std::vector<Answer> answers;
    std::size_t next;
  };
  std::vector<Rule> rules_;
};

}  // namespace zptest
