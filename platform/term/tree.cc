/*
 * Renders a Tree depth-first. String writes the root's lines without a prefix, then Draw gives
 * each child a branch glyph before its first line. It passes a longer prefix on to that child's
 * continuation lines and to its children.
 */
#include "platform/term/tree.h"

namespace term {
namespace {

// Appends the text's lines: the first after `first`, the others after `rest`.
void Lines(std::string& out, const std::string& text, const std::string& first, const std::string& rest) {
  // Every line ends in a newline; empty text still yields one line holding just the prefix.
  std::size_t start = 0;
  bool firstLine = true;
  while (true) {
    std::size_t nl = text.find('\n', start);
    out.append(firstLine ? first : rest);
    out.append(text, start, nl == std::string::npos ? std::string::npos : nl - start);
    out.push_back('\n');
    if (nl == std::string::npos) return;
    start = nl + 1;
    firstLine = false;
  }
}

}  // namespace

Tree& Tree::Add(std::string text) {
  children_.push_back(std::make_unique<Tree>(std::move(text)));
  return *children_.back();
}

std::string Tree::String() const {
  std::string out;
  Lines(out, text_, "", "");
  Draw(out, "");
  return out;
}

void Tree::Draw(std::string& out, const std::string& prefix) const {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    bool last = i + 1 == children_.size();
    // Under the last child the prefix gets blanks instead of the bar, so no bar runs below the
    // final branch.
    std::string inner = prefix + (last ? "    " : "\u2502   ");
    Lines(out, children_[i]->text_, prefix + (last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 "), inner);
    children_[i]->Draw(out, inner);
  }
}

}  // namespace term
