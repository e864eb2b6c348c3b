// Reading template text into trees.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "platform/template/node.h"

namespace tmpl {

using TreeSet = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;

// Parses `text` as the template `name`. The tree of the text itself and every "define"d template
// go into `trees`; a template whose body is only blanks and comments does not replace one that
// has content. `isFunc` tells whether a function name is known. Errors read
// "template: NAME:LINE: message".
zp::Status ParseText(std::string_view name, std::string_view text,
                     const std::function<bool(std::string_view)>& isFunc, TreeSet& trees);

// 1-based line and 0-based column of a byte offset.
void LineCol(std::string_view text, int pos, int& line, int& col);

}  // namespace tmpl
