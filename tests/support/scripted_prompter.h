// A prompter that answers from a script, for tests of code that asks questions. It applies the
// same rules as the terminal one: an empty Input or Confirm reply gives the default, a Select
// is checked first, and a failed validator takes the next scripted reply (asking again).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/prompt/prompt.h"

namespace zptest {

class ScriptedPrompter : public prompt::Prompter {
 public:
  // One scripted reply: text (Input, Password, Select option text, Editor content), "y"/"n"
  // or empty for Confirm, or an error returned as the prompt's failure.
  struct Reply {
    std::string text;
    bool isError = false;
    zp::Error error;
  };

  // What was asked.
  struct Asked {
    std::string kind;  // "input", "password", "select", "confirm", "editor"
    std::string message;
    std::string defaultText;  // Confirm: "true"/"false"
    std::vector<std::string> options;
    std::string help;
    std::vector<std::string> errors;  // validator errors shown before asking again
  };

  ScriptedPrompter& Then(std::string text);
  ScriptedPrompter& ThenFail(zp::Error e);

  std::vector<Asked> asked;
  std::deque<Reply> replies;

  zp::Result<std::string> Input(const prompt::InputPrompt& p, const std::vector<prompt::Validator>& v) override;
  zp::Result<std::string> Password(const prompt::PasswordPrompt& p,
                                   const std::vector<prompt::Validator>& v) override;
  zp::Result<std::string> Select(const prompt::SelectPrompt& p, const std::vector<prompt::Validator>& v) override;
  zp::Result<bool> Confirm(const prompt::ConfirmPrompt& p, const std::vector<prompt::Validator>& v) override;
  zp::Result<std::string> Editor(const prompt::EditorPrompt& p, const std::vector<prompt::Validator>& v) override;

 private:
  zp::Result<prompt::Answer> Ask(Asked a, const std::vector<prompt::Validator>& v,
                                 const std::function<zp::Result<prompt::Answer>(const std::string&)>& read);
};

}  // namespace zptest
