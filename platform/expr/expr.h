// Expressions in blueprint files ("!expr" attributes, conditions). An expression is parsed once
// (functions are looked up then) and evaluated any number of times against named parameters.
//
// Language: numbers (64-bit floats); texts in single or double quotes with backslash escapes,
// where a text that reads as a date ("2024-05-01", "2024-05-01 10:00:00" in local time, or
// RFC 3339) is a date; true and false; parameter names, or any name in brackets ([odd-name]);
// calls f(a, b) of the caller's functions; and, from loosest to tightest binding:
//   ?:   ??   ||   &&   == != < <= > >= =~ !~ in(...)   |   ^   &   << >>   + -   * / %
//   unary - ! ~   **
// x in (a, b) compares x with each item; with one list in the parentheses, with its elements.
// + adds numbers, or joins texts when either side is one. == between different kinds is false;
// ordering needs two numbers, two texts or two dates. && || ?? and ?: skip what they do not need.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace expr {

// A function callable from expressions: it gets its evaluated arguments (numbers as doubles,
// dates as RFC 3339 texts) and returns a value or an error, which ends the evaluation unchanged.
using Function = std::function<zp::Result<yaml::Value>(const std::vector<yaml::Value>& args)>;
using Functions = std::unordered_map<std::string, Function>;

class Expression {
 public:
  // Fails on a syntax error or a call of a function that the table does not hold.
  static zp::Result<Expression> Parse(std::string_view text, const Functions& functions = {});

  // The result: null, a bool, a double, a text (a date as its RFC 3339 text in UTC), or what a
  // function returned. Texts, numbers (int or float) and bools of the parameters are used as they
  // are; a name the map lacks is an error.
  zp::Result<yaml::Value> Evaluate(const yaml::Map& parameters) const;

  const std::string& String() const { return text_; }

  struct Node;

 private:
  std::string text_;
  std::shared_ptr<const Node> root_;
};

}  // namespace expr
