// A prompter for tests: answers from a script, applies the validators as the kit does (an
// invalid reply is recorded and the next reply taken) and records every question.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "blueprintlib/pkg/blueprint/blueprint_doc.h"

namespace blueprint {

class ScriptedPrompter : public Prompter {
 public:
  std::deque<std::string> replies;      // "" is an empty reply; for Confirm "y" or "n"
  std::vector<Question> asked;          // every question, in order
  std::vector<std::string> kinds;       // "input", "password", "editor", "confirm", "select"
  std::vector<std::string> shownErrors; // validator errors the kit showed

  zp::Result<std::string> Input(const Question& q) override { return Text(q, "input", true); }
  zp::Result<std::string> Password(const Question& q) override { return Text(q, "password", false); }
  zp::Result<std::string> Editor(const Question& q) override { return Text(q, "editor", false); }
  zp::Result<bool> Confirm(const Question& q) override {
    Record(q, "confirm");
    while (!replies.empty()) {
      std::string r = Next();
      bool answer = r.empty() ? q.DefaultBool : (r == "y");
      if (Valid(q, {answer, false})) return answer;
    }
    return zp::Error("interrupt");
  }

 protected:
  zp::Result<std::string> DoSelect(const Question& q) override {
    Record(q, "select");
    while (!replies.empty()) {
      std::string r = Next();
      if (r.empty()) r = q.Default;
      if (Valid(q, {r, true})) return r;
    }
    return zp::Error("interrupt");
  }

 private:
  void Record(const Question& q, const char* kind) {
    asked.push_back(q);
    kinds.push_back(kind);
  }
  std::string Next() {
    std::string r = replies.front();
    replies.pop_front();
    return r;
  }
  bool Valid(const Question& q, const PromptAnswer& a) {
    for (const auto& v : q.Validators) {
      if (auto st = v(a); !st.ok()) {
        shownErrors.push_back(st.error().message());
        return false;
      }
    }
    return true;
  }
  zp::Result<std::string> Text(const Question& q, const char* kind, bool useDefault) {
    Record(q, kind);
    while (!replies.empty()) {
      std::string r = Next();
      if (useDefault && r.empty()) r = q.Default;
      if (Valid(q, {r, false})) return r;
    }
    return zp::Error("interrupt");
  }
};

}  // namespace blueprint
