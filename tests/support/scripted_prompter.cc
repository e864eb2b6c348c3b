/*
 * Answers prompts from a queue of scripted replies. Each public method builds an Asked record and
 * hands Ask a read function that turns reply text into an Answer. Ask keeps popping replies until
 * one parses and passes every validator, writing each rejection into the newest Asked entry's
 * errors. Then and ThenFail append replies in order, and running out ends the prompt with a kEOF
 * error.
 */
#include "tests/support/scripted_prompter.h"

#include <algorithm>

#include "platform/format/format.h"

namespace zptest {

ScriptedPrompter& ScriptedPrompter::Then(std::string text) {
  replies.push_back({std::move(text), false, {}});
  return *this;
}

ScriptedPrompter& ScriptedPrompter::ThenFail(zp::Error e) {
  replies.push_back({{}, true, std::move(e)});
  return *this;
}

// With Then("x").Then("ok") and a validator that rejects "x", one error is recorded and "ok" is
// returned.
zp::Result<prompt::Answer> ScriptedPrompter::Ask(
    Asked a, const std::vector<prompt::Validator>& v,
    const std::function<zp::Result<prompt::Answer>(const std::string&)>& read) {
  asked.push_back(std::move(a));
  while (true) {
    // An exhausted queue fails with prompt::kEOF naming the prompt's message.
    if (replies.empty()) return zp::Error(prompt::kEOF, format::Sprintf("no scripted reply for %q", asked.back().message));
    Reply r = std::move(replies.front());
    replies.pop_front();
    // A scripted error is returned as is, with no reading or validation.
    if (r.isError) return r.error;
    auto answer = read(r.text);
    if (!answer.ok()) {
      asked.back().errors.push_back(answer.error().message());
      continue;
    }
    bool failed = false;
    // Validators run in order, and the first failure skips the rest.
    for (const auto& check : v) {
      zp::Status s = check(*answer);
      if (!s.ok()) {
        asked.back().errors.push_back(s.error().message());
        failed = true;
        break;
      }
    }
    if (!failed) return answer;
  }
}

zp::Result<std::string> ScriptedPrompter::Input(const prompt::InputPrompt& p, const std::vector<prompt::Validator>& v) {
  auto r = Ask({"input", p.Message, p.Default, {}, p.Help, {}}, v, [&](const std::string& t) {
    // An empty reply falls back to the prompt's default.
    return zp::Result<prompt::Answer>(prompt::Answer{prompt::Answer::Kind::Text, t.empty() ? p.Default : t, false, -1});
  });
  if (!r.ok()) return r.error();
  return r->text;
}

zp::Result<std::string> ScriptedPrompter::Password(const prompt::PasswordPrompt& p,
                                                   const std::vector<prompt::Validator>& v) {
  auto r = Ask({"password", p.Message, "", {}, p.Help, {}}, v, [](const std::string& t) {
    return zp::Result<prompt::Answer>(prompt::Answer{prompt::Answer::Kind::Text, t, false, -1});
  });
  if (!r.ok()) return r.error();
  return r->text;
}

zp::Result<std::string> ScriptedPrompter::Select(const prompt::SelectPrompt& p, const std::vector<prompt::Validator>& v) {
  // An invalid select prompt fails before anything is recorded in asked.
  if (zp::Status s = prompt::CheckSelect(p); !s.ok()) return s.error();
  auto r = Ask({"select", p.Message, p.Default, p.Options, p.Help, {}}, v,
               [&](const std::string& t) -> zp::Result<prompt::Answer> {
                 // An empty reply picks the default, or the first option when there is none. The
                 // answer carries the option's index, and text outside the options is recorded as
                 // an error before the next reply is tried.
                 std::string chosen = t.empty() ? (p.Default.empty() ? p.Options.front() : p.Default) : t;
                 auto it = std::find(p.Options.begin(), p.Options.end(), chosen);
                 if (it == p.Options.end()) return format::Errorf("scripted choice %q is not an option", chosen);
                 return prompt::Answer{prompt::Answer::Kind::Choice, chosen, false,
                                       static_cast<int>(it - p.Options.begin())};
               });
  if (!r.ok()) return r.error();
  return r->text;
}

zp::Result<bool> ScriptedPrompter::Confirm(const prompt::ConfirmPrompt& p, const std::vector<prompt::Validator>& v) {
  auto r = Ask({"confirm", p.Message, p.Default ? "true" : "false", {}, p.Help, {}}, v,
               [&](const std::string& t) { return prompt::ParseYesNo(t, p.Default); });
  if (!r.ok()) return r.error();
  return r->boolean;
}

zp::Result<std::string> ScriptedPrompter::Editor(const prompt::EditorPrompt& p, const std::vector<prompt::Validator>& v) {
  // Editor, like Password, takes the text exactly, so an empty reply stays empty.
  auto r = Ask({"editor", p.Message, p.Default, {}, p.Help, {}}, v, [](const std::string& t) {
    return zp::Result<prompt::Answer>(prompt::Answer{prompt::Answer::Kind::Text, t, false, -1});
  });
  if (!r.ok()) return r.error();
  return r->text;
}

}  // namespace zptest
