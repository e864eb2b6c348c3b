// The parse tree of a template: text and actions, pipelines of commands, and the operands of a
// command. Positions are byte offsets into the template's text, for error messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tmpl {

struct Pipe;

struct Operand {
  enum class Kind { Field, Variable, Dot, Nil, Bool, Number, String, Identifier, Pipe };
  Kind kind = Kind::Dot;
  int pos = 0;
  // Field: the chain (.a.b -> a, b). Variable: the fields after the name. Pipe: fields after ")".
  std::vector<std::string> fields;
  // Identifier or variable name, string value, or number text.
  std::string text;
  bool boolean = false;
  // Number constant: which forms it fits.
  bool isInt = false, isUint = false, isFloat = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::shared_ptr<Pipe> pipe;

  // Source-like text for error messages.
  std::string String() const;
};

struct Command {
  int pos = 0;
  std::vector<Operand> args;
  std::string String() const;
};

struct Pipe {
  int pos = 0;
  bool isAssign = false;  // "=" rather than ":="
  std::vector<std::string> decl;
  std::vector<Command> cmds;
  std::string String() const;
};

struct Node;
using NodeList = std::vector<std::unique_ptr<Node>>;

struct Node {
  enum class Type { Text, Action, If, Range, With, Template, Break, Continue };
  Type type = Type::Text;
  int pos = 0;
  std::string text;  // Text: the text; Template: the name called
  std::shared_ptr<Pipe> pipe;
  NodeList list, elseList;
  std::string String() const;
};

// One parsed template (the file itself, or a "define"d one inside it).
struct Tree {
  std::string name;       // the template's own name
  std::string parseName;  // the name of the file it was read from
  std::shared_ptr<const std::string> source;
  NodeList root;
};

}  // namespace tmpl
