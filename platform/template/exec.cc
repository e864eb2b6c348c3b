/*
 * Executes parsed template trees and renders parts of a tree back to source-like text for error
 * messages. Template::ExecuteTemplate finds a tree by name and runs a State. The State walks the
 * node list, evaluates each pipeline command by command with every result passed as the final
 * argument of the next, resolves fields, variables, methods and functions, and appends to a single
 * output string. Errors are thrown as ExecError from deep in the walk and caught in
 * ExecuteTemplate; the position in the message comes from the most recent At() call. A nested
 * template call runs in a fresh State that shares the output, the limits and the step counter.
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/format/format.h"
#include "platform/template/builtins.h"
#include "platform/template/funcs.h"
#include "platform/template/template.h"

namespace tmpl {

// ---- Source-like text of the tree, for error messages ----

std::string Operand::String() const {
  // Field operands start empty and gain their names below, giving ".a.b". Variables and
  // parenthesized pipes get the same suffixes, as in "$x.a" or "(f).b".
  std::string s;
  switch (kind) {
    case Kind::Field: break;
    case Kind::Variable: s = text; break;
    case Kind::Dot: return ".";
    case Kind::Nil: return "nil";
    case Kind::Bool: return boolean ? "true" : "false";
    case Kind::Number: return text;
    case Kind::String: return format::Quote(text);
    case Kind::Identifier: return text;
    case Kind::Pipe: s = "(" + pipe->String() + ")"; break;
  }
  for (const auto& f : fields) s += "." + f;
  return s;
}

std::string Command::String() const {
  std::string s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ' ';
    s += args[i].String();
  }
  return s;
}

// Reproduces declarations and pipes, such as "$x := .a | f" or "$x = .a".
std::string Pipe::String() const {
  std::string s;
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) s += (i ? ", " : "") + decl[i];
    s += isAssign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) s += (i ? " | " : "") + cmds[i].String();
  return s;
}

std::string Node::String() const {
  switch (type) {
    case Type::Text: return text;
    case Type::Action: return "{{" + pipe->String() + "}}";
    case Type::If: return "{{if " + pipe->String() + "}}";
    case Type::Range: return "{{range " + pipe->String() + "}}";
    case Type::With: return "{{with " + pipe->String() + "}}";
    case Type::Template:
      return "{{template " + format::Quote(text) + (pipe ? " " + pipe->String() : "") + "}}";
    case Type::Break: return "{{break}}";
    case Type::Continue: return "{{continue}}";
  }
  return "";
}

namespace {

// Bounds nesting of {{template}} calls, so a template that invokes itself ends in an error instead
// of exhausting the C++ stack.
const int kMaxExecDepth = 1000;

struct ExecError {
  std::string msg;
};

// Break and Continue travel up through Walk until the enclosing range's body returns them. If and
// With pass them on unchanged.
enum class Flow { Normal, Break, Continue };

// One entry of the variable stack. Lookups search from the end, so an inner declaration shadows an
// outer one with the same name.
struct Var {
  std::string name;
  Value value;
};

class State {
 public:
  State(const Template& t, const FuncMap& funcs, const TreeSet& trees, std::string& out, std::size_t limit,
        std::uint64_t stepLimit, std::uint64_t& steps)
      : tmpl_(t), funcs_(funcs), trees_(trees), out_(out), limit_(limit), stepLimit_(stepLimit), steps_(steps) {}

  // Binds "$" to the initial dot before walking, so every variable lookup in this tree can reach
  // it.
  void Run(const Tree& tree, const Value& dot) {
    tree_ = &tree;
    vars_.push_back(Var{"$", dot});
    Walk(dot, tree.root);
  }

 private:
  // Without a recorded position (atPos_ is -1), only the template name prefixes the message.
  // Otherwise line and column are computed from the source, and the offending action's text is cut
  // to 20 characters plus "...".
  [[noreturn]] void Errorf(const std::string& msg) {
    if (atPos_ < 0) throw ExecError{format::Sprintf("template: %s: %s", tree_->name, msg)};
    int line, col;
    LineCol(*tree_->source, atPos_, line, col);
    std::string context = atOp_ ? atOp_->String() : atNode_ ? atNode_->String() : std::string();
    if (context.size() > 20) context = context.substr(0, 20) + "...";
    throw ExecError{format::Sprintf("template: %s:%d:%d: executing %q at <%s>: %s", tree_->parseName, line, col,
                                    tree_->name, context, msg)};
  }
  // The action that errors name; its text is made only when an error needs it.
  void At(const Node& n) {
    atPos_ = n.pos;
    atNode_ = &n;
    atOp_ = nullptr;
  }
  void At(const Operand& op) {
    atPos_ = op.pos;
    atOp_ = &op;
    atNode_ = nullptr;
  }

  // Marks are stack heights. Pop truncates back to a mark, dropping every variable declared since
  // it was taken.
  std::size_t Mark() const { return vars_.size(); }
  void Pop(std::size_t mark) { vars_.resize(mark); }
  // Assignment with "=" updates the innermost variable of that name; assigning to an undeclared
  // name is an execution error.
  void SetVar(const std::string& name, const Value& v) {
    for (std::size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return;
      }
    }
    Errorf(format::Sprintf("undefined variable: %s", name));
  }
  const Value& VarValue(const std::string& name) {
    for (std::size_t i = vars_.size(); i-- > 0;)
      if (vars_[i].name == name) return vars_[i].value;
    Errorf(format::Sprintf("undefined variable: %s", name));
  }

  Flow Walk(const Value& dot, const NodeList& list) {
    for (const auto& n : list) {
      Flow f = WalkNode(dot, *n);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  // Every node costs one step. For if and with, variables declared in the condition's pipeline are
  // popped after either branch runs. Only with rebinds dot to the tested value.
  Flow WalkNode(const Value& dot, const Node& n) {
    Step();
    switch (n.type) {
      case Node::Type::Text: Emit(n.text); return Flow::Normal;
      case Node::Type::Action: {
        Value v = EvalPipeline(dot, *n.pipe);
        // An action that declares or assigns variables prints nothing.
        if (n.pipe->decl.empty()) Print(v);
        return Flow::Normal;
      }
      case Node::Type::If:
      case Node::Type::With: {
        std::size_t mark = Mark();
        Value v = EvalPipeline(dot, *n.pipe);
        Flow f = Flow::Normal;
        if (IsTrue(v)) f = Walk(n.type == Node::Type::With ? v : dot, n.list);
        else if (!n.elseList.empty()) f = Walk(dot, n.elseList);
        Pop(mark);
        return f;
      }
      case Node::Type::Range: return WalkRange(dot, n);
      case Node::Type::Template: return WalkTemplate(dot, n);
      case Node::Type::Break: return Flow::Break;
      case Node::Type::Continue: return Flow::Continue;
    }
    return Flow::Normal;
  }

  void Print(const Value& v) {
    if (!v.IsValid()) {
      Emit("<no value>");
      return;
    }
    if (v.IsString()) {
      Emit(v.data().AsString());
      return;
    }
    Emit(ToText(v));
  }

  // The output of one execution is bounded: a loop over a large text must end in an error,
  // not in exhausted memory.
  void Emit(std::string_view text) {
    // The size check is written against the remaining room, limit_ - out_.size(), which never
    // underflows because out_ never grows past limit_. For example, with a limit of 10, 8 bytes
    // written and 3 more to add, 3 > 2 raises the error.
    if (text.size() > limit_ - out_.size()) {
      Errorf(format::Sprintf("output is larger than %d bytes", static_cast<std::uint64_t>(limit_)));
    }
    out_ += text;
  }

  void Step() {
    // A limit of zero means unlimited. steps_ is shared with nested States, so the budget covers
    // the whole execution.
    if (stepLimit_ != 0 && ++steps_ > stepLimit_) {
      Errorf(format::Sprintf("execution took more than %d steps", stepLimit_));
    }
  }

  // The outer mark is taken before the pipeline, so variables declared by "range $i, $e :=" sit
  // between outer and mark. Pipeline declarations push $i first, leaving the element at mark-1 and
  // the index at mark-2; with a single variable it holds the element. Pop(mark) after each turn
  // discards the body's own variables while keeping these.
  Flow WalkRange(const Value& dot, const Node& n) {
    At(n);
    std::size_t outer = Mark();
    Value val = EvalPipeline(dot, *n.pipe);
    std::size_t mark = Mark();
    const Pipe& p = *n.pipe;
    auto one = [&](const Value& index, const Value& elem) -> bool {
      if (!p.decl.empty()) {
        if (p.isAssign) {
          SetVar(p.decl[0], p.decl.size() > 1 ? index : elem);
          if (p.decl.size() > 1) SetVar(p.decl[1], elem);
        } else {
          vars_[mark - 1].value = elem;
          if (p.decl.size() > 1) vars_[mark - 2].value = index;
        }
      }
      Flow f = Walk(elem, n.list);
      Pop(mark);
      // Only Break ends the loop; Continue merely cuts the current body short.
      return f != Flow::Break;
    };
    bool any = false;
    const yaml::Value& d = val.data();
    if (val.IsData() && d.IsList()) {
      const auto& list = d.AsList();
      for (std::size_t i = 0; i < list.size(); ++i) {
        any = true;
        if (!one(Value(static_cast<std::int64_t>(i)), Value::Ref(val, &list[i]))) break;
      }
    } else if (val.IsData() && (d.IsMap() || d.IsMapSlice())) {
      // Keys in sorted order; values looked up each turn, as the body may change the map.
      std::vector<yaml::Value> keys;
      if (d.IsMap())
        for (const auto& [k, v] : d.AsMap()) keys.push_back(k);
      else
        for (const auto& item : d.AsMapSlice()) keys.push_back(item.Key);
      std::sort(keys.begin(), keys.end(), KeyLess);
      for (const auto& k : keys) {
        const yaml::Value* elem = nullptr;
        if (val.data().IsMap()) elem = val.data().AsMap().Get(k);
        else if (val.data().IsMapSlice())
          for (const auto& item : val.data().AsMapSlice())
            if (item.Key == k) elem = &item.Value;
        if (!elem) continue;
        any = true;
        if (!one(Value(k), Value::Ref(val, elem))) break;
      }
    } else if (val.IsValid() && !d.IsNull()) {
      At(n);
      Errorf(format::Sprintf("range can't iterate over %s", ToText(val)));
    }
    Flow f = Flow::Normal;
    // The else branch runs only when no element was visited.
    if (!any && !n.elseList.empty()) f = Walk(dot, n.elseList);
    Pop(outer);
    return f;
  }

  // Without a pipeline the callee's dot is no value. The new State starts its own variable stack
  // with "$" bound to the new dot, but shares output, limits and steps. It returns Normal, so a
  // break inside the callee cannot reach the caller's range.
  Flow WalkTemplate(const Value& dot, const Node& n) {
    At(n);
    auto it = trees_.find(n.text);
    if (it == trees_.end()) Errorf(format::Sprintf("template %q not defined", n.text));
    if (depth_ >= kMaxExecDepth) Errorf(format::Sprintf("exceeded maximum template depth (%d)", kMaxExecDepth));
    Value newDot;
    if (n.pipe) newDot = EvalPipeline(dot, *n.pipe);
    State inner(tmpl_, funcs_, trees_, out_, limit_, stepLimit_, steps_);
    inner.depth_ = depth_ + 1;
    inner.Run(*it->second, newDot);
    return Flow::Normal;
  }

  // Map keys sort numbers by value, texts by bytes, and other kinds by kind.
  static bool KeyLess(const yaml::Value& a, const yaml::Value& b) {
    if (a.IsNumber() && b.IsNumber()) {
      if (a.IsInt() && b.IsInt()) return a.AsInt() < b.AsInt();
      return a.ToDouble() < b.ToDouble();
    }
    if (a.IsString() && b.IsString()) return a.AsString() < b.AsString();
    if (a.kind() != b.kind()) return a.kind() < b.kind();
    return format::Default(a) < format::Default(b);
  }

  // Each command after the first receives the previous result as `final`. For example, ".x |
  // printf "%d"" calls printf with "%d" followed by .x's value. Declarations are bound only after
  // the last command.
  Value EvalPipeline(const Value& dot, const Pipe& p) {
    Value v;
    bool first = true;
    for (const auto& cmd : p.cmds) {
      Step();
      v = EvalCommand(dot, cmd, first ? nullptr : &v);
      first = false;
      // A nil result is no value, as the interface holding it is unwrapped.
      if (v.IsData() && v.data().IsNull()) v = Value();
    }
    for (const auto& name : p.decl) {
      if (p.isAssign) SetVar(name, v);
      else vars_.push_back(Var{name, v});
    }
    return v;
  }

  // Constants, variables and pipes without fields cannot be called, so neither extra arguments nor
  // a piped value may reach them.
  void NotAFunction(const Command& cmd, const Value* final) {
    if (cmd.args.size() > 1 || final) Errorf(format::Sprintf("can't give argument to non-function %s", cmd.args[0].String()));
  }

  Value EvalCommand(const Value& dot, const Command& cmd, const Value* final) {
    const Operand& first = cmd.args[0];
    switch (first.kind) {
      case Operand::Kind::Field: return EvalFieldChain(dot, dot, first, first.fields, cmd, final);
      case Operand::Kind::Variable: {
        At(first);
        const Value& v = VarValue(first.text);
        if (first.fields.empty()) {
          NotAFunction(cmd, final);
          return v;
        }
        return EvalFieldChain(dot, v, first, first.fields, cmd, final);
      }
      case Operand::Kind::Pipe: {
        At(first);
        if (first.fields.empty()) NotAFunction(cmd, final);
        Value v = EvalPipeline(dot, *first.pipe);
        if (first.fields.empty()) return v;
        return EvalFieldChain(dot, v, first, first.fields, cmd, final);
      }
      case Operand::Kind::Identifier: return EvalFunction(dot, first, &cmd, final);
      default: break;
    }
    At(first);
    NotAFunction(cmd, final);
    switch (first.kind) {
      case Operand::Kind::Bool: return Value(first.boolean);
      case Operand::Kind::Dot: return dot;
      // Errorf never returns, so this case cannot fall through into the number case.
      case Operand::Kind::Nil: Errorf("nil is not a command");
      case Operand::Kind::Number: return Constant(first);
      case Operand::Kind::String: return Value(first.text);
      default: break;
    }
    Errorf(format::Sprintf("can't evaluate command %q", first.String()));
  }

  // Prefers a float only when the literal looks like one: it has a dot, exponent or p, is not hex
  // and is not a character literal. So "1e3" gives 1000.0 and "42" gives int 42. A value
  // representable only as unsigned is refused.
  Value Constant(const Operand& n) {
    bool looksFloat = n.text.find_first_of(".eEpP") != std::string::npos && n.text.rfind("0x", 0) != 0 &&
                      n.text.rfind("0X", 0) != 0 && n.text[0] != '\'';
    if (n.isFloat && looksFloat) return Value(n.f);
    if (n.isInt) return Value(n.i);
    if (n.isUint) Errorf(format::Sprintf("%s overflows int", n.text));
    return Value(n.f);
  }

  // Calls a method of an object with the command's arguments (and the piped value).
  Value CallMethod(const Value& dot, const Value& receiver, const std::string& name, const Command* cmd,
                   const Value* final) {
    const Object& o = receiver.object();
    std::optional<int> arity = o.Arity(name);
    if (!arity) Errorf(format::Sprintf("can't evaluate field %s in type %s", name, o.TypeName()));
    std::vector<Value> args;
    std::size_t nargs = cmd && !cmd->args.empty() ? cmd->args.size() - 1 : 0;
    for (std::size_t i = 0; i < nargs; ++i) args.push_back(EvalArg(dot, cmd->args[i + 1]));
    if (final) args.push_back(*final);
    if (static_cast<int>(args.size()) != *arity) {
      Errorf(format::Sprintf("wrong number of args for %s: want %d got %d", name, *arity, static_cast<int>(args.size())));
    }
    zp::Result<Value> r = o.Call(name, std::span<const Value>(args));
    if (!r.ok()) Errorf(format::Sprintf("error calling %s: %s", name, r.error().message()));
    return std::move(r).value();
  }

  // No value and null both yield no value, so a chain through missing data ends as "<no value>"
  // instead of an error. Ordered maps match only string keys. Arguments given to a map field are
  // refused.
  Value EvalField(const Value& receiver, const std::string& name, bool hasArgs) {
    if (!receiver.IsValid()) return Value();
    if (receiver.IsTime()) Errorf(format::Sprintf("can't evaluate field %s in type time.Time", name));
    const yaml::Value& d = receiver.data();
    if (d.IsNull()) return Value();
    if (d.IsMap()) {
      if (hasArgs) Errorf(format::Sprintf("%s is not a method but has arguments", name));
      const yaml::Value* v = d.AsMap().Get(std::string_view(name));
      return v ? Value::Ref(receiver, v) : Value();
    }
    if (d.IsMapSlice()) {
      if (hasArgs) Errorf(format::Sprintf("%s is not a method but has arguments", name));
      for (const auto& item : d.AsMapSlice())
        if (item.Key.IsString() && item.Key.AsString() == name) return Value::Ref(receiver, &item.Value);
      return Value();
    }
    Errorf(format::Sprintf("can't evaluate field %s in type %s", name, TypeName(receiver)));
  }

  Value EvalFieldChain(const Value& dot, const Value& receiver, const Operand& node,
                       const std::vector<std::string>& ident, const Command& cmd, const Value* final) {
    At(node);
    Value v = receiver;
    // Only the last link of a chain receives the command's arguments; earlier links are plain
    // lookups or argument-less method calls.
    bool hasArgs = cmd.args.size() > 1 || final;
    for (std::size_t i = 0; i < ident.size(); ++i) {
      // Nil in the middle of a chain is no value, like a missing key.
      if (v.IsData() && v.data().IsNull()) v = Value();
      bool last = i + 1 == ident.size();
      if (v.IsObject()) {
        v = CallMethod(dot, v, ident[i], last ? &cmd : nullptr, last ? final : nullptr);
        continue;
      }
      v = EvalField(v, ident[i], last && hasArgs);
    }
    return v;
  }

  // The empty Command makes field chains in argument position take no arguments. The literal nil
  // yields null data here, where EvalCommand refuses it.
  Value EvalArg(const Value& dot, const Operand& op) {
    At(op);
    switch (op.kind) {
      case Operand::Kind::Dot: return dot;
      case Operand::Kind::Nil: return Value(yaml::Value());
      case Operand::Kind::Field: {
        Command c;
        return EvalFieldChain(dot, dot, op, op.fields, c, nullptr);
      }
      case Operand::Kind::Variable: {
        const Value& v = VarValue(op.text);
        if (op.fields.empty()) return v;
        Command c;
        return EvalFieldChain(dot, v, op, op.fields, c, nullptr);
      }
      case Operand::Kind::Pipe: {
        Value v = EvalPipeline(dot, *op.pipe);
        if (op.fields.empty()) return v;
        Command c;
        return EvalFieldChain(dot, v, op, op.fields, c, nullptr);
      }
      case Operand::Kind::Identifier: return EvalFunction(dot, op, nullptr, nullptr);
      case Operand::Kind::Bool: return Value(op.boolean);
      case Operand::Kind::Number: return Constant(op);
      case Operand::Kind::String: return Value(op.text);
    }
    return Value();
  }

  // Calls the function named by `id`; `cmd` holds its arguments (absent for a bare name used
  // as an argument), `final` the piped value.
  Value EvalFunction(const Value& dot, const Operand& id, const Command* cmd, const Value* final) {
    At(id);
    const std::string& name = id.text;
    std::size_t nargs = cmd ? cmd->args.size() - 1 : 0;
    if (name == "and" || name == "or") {
      bool isOr = name == "or";
      if (nargs + (final ? 1 : 0) == 0) Errorf(format::Sprintf("wrong number of args for %s: want at least 1 got 0", name));
      Value v;
      for (std::size_t i = 0; i < nargs; ++i) {
        v = EvalArg(dot, cmd->args[i + 1]);
        if (IsTrue(v) == isOr) return v;
      }
      if (final) v = *final;
      return v;
    }
    const Func* fn = nullptr;
    if (auto it = funcs_.find(name); it != funcs_.end()) fn = &it->second;
    else if (auto bt = Builtins().find(name); bt != Builtins().end()) fn = &bt->second;
    if (!fn) Errorf(format::Sprintf("%q is not a defined function", name));
    std::vector<Value> args;
    args.reserve(nargs + 1);
    for (std::size_t i = 0; i < nargs; ++i) args.push_back(EvalArg(dot, cmd->args[i + 1]));
    if (final) args.push_back(*final);
    // Evaluating the arguments moves the error position to each argument in turn, so it is reset
    // to the function name before the call.
    At(id);
    zp::Result<Value> r = (*fn)(std::span<const Value>(args));
    if (!r.ok()) {
      // Argument errors already carry a full message, so they are reported without the "error
      // calling" prefix.
      if (r.error().Is(kArgErrorCode)) Errorf(r.error().message());
      Errorf(format::Sprintf("error calling %s: %s", name, r.error().message()));
    }
    return std::move(r).value();
  }

  // All references point to objects owned by the caller of ExecuteTemplate and must outlive the
  // State. out_ and steps_ are the shared parts.
  const Template& tmpl_;
  const FuncMap& funcs_;
  const TreeSet& trees_;
  std::string& out_;
  std::size_t limit_;
  std::uint64_t stepLimit_;
  std::uint64_t& steps_;
  const Tree* tree_ = nullptr;
  std::vector<Var> vars_;
  int depth_ = 0;
  // -1 means no action has been reached yet, which selects Errorf's short form.
  int atPos_ = -1;
  const Node* atNode_ = nullptr;
  const Operand* atOp_ = nullptr;
};

}  // namespace

// Tagged with kArgErrorCode so EvalFunction can recognize it.
zp::Error ArgError(std::string message) { return zp::Error(kArgErrorCode, std::move(message)); }

// Adapts a one-string function to Func, with the same count and type messages as the builtin
// argument helpers.
Func StringFunc(std::function<std::string(const std::string&)> fn) {
  return [fn = std::move(fn)](std::span<const Value> args) -> zp::Result<Value> {
    if (args.size() != 1) return ArgError(format::Sprintf("wrong number of args: want 1 got %d", static_cast<int>(args.size())));
    if (!args[0].IsString()) {
      if (!args[0].IsValid()) return ArgError("invalid value; expected string");
      return ArgError(format::Sprintf("wrong type for value; expected string; got %s", TypeName(args[0])));
    }
    return Value(fn(args[0].data().AsString()));
  };
}

Template::Template(std::string name) : name_(std::move(name)) {}

// A later map overrides earlier entries of the same name. Functions must be added before Parse,
// since the parser asks funcs_ which names exist.
Template& Template::Funcs(const FuncMap& funcs) {
  for (const auto& [k, v] : funcs) funcs_[k] = v;
  return *this;
}

zp::Status Template::Parse(std::string_view text) {
  auto isFunc = [this](std::string_view n) {
    // Seeing one of these names at parse time marks the template as mutating, which decides how
    // Execute hands over its data.
    if (n == "set" || n == "unset" || n == "merge" || n == "mergeOverwrite") mutates_ = true;
    return funcs_.count(n) > 0 || Builtins().count(n) > 0;
  };
  return ParseText(name_, text, isFunc, trees_);
}

zp::Result<std::string> Template::Execute(const yaml::Value& data) const { return ExecuteTemplate(name_, data); }

zp::Result<std::string> Template::ExecuteTemplate(std::string_view name, const yaml::Value& data) const {
  auto it = trees_.find(name);
  if (it == trees_.end())
    return format::Errorf("template: %s: %q is an incomplete or empty template", std::string(name), std::string(name));
  std::string out;
  std::uint64_t steps = 0;
  State st(*this, funcs_, trees_, out, outputLimit_, stepLimit_, steps);
  // Old map contents that `set` and friends replace live until the execution ends.
  std::vector<yaml::Value> graveyard;
  // Declared after graveyard, so it is destroyed first, and the global pointer is cleared on every
  // return path before the vector it points to goes away.
  struct Restore {
    ~Restore() { lib::SetGraveyard(nullptr); }
  } restore;
  lib::SetGraveyard(&graveyard);
  try {
    // A mutating template gets Value(data), every other one Value::Borrow(data). ExecError thrown
    // anywhere in the walk becomes the returned error.
    st.Run(*it->second, mutates_ ? Value(data) : Value::Borrow(data));
  } catch (const ExecError& e) {
    return zp::Error(e.msg);
  }
  return out;
}

zp::Result<std::string> Render(std::string_view name, std::string_view text, const yaml::Value& data,
                               const FuncMap& extra) {
  Template t{std::string(name)};
  // Library functions go in first and `extra` second, so caller functions override library ones of
  // the same name.
  t.Funcs(Library()).Funcs(extra);
  if (auto st = t.Parse(text); !st) return st.error();
  return t.Execute(data);
}

}  // namespace tmpl
