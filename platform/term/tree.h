// A tree drawn as text: the root on the first line, every child under its parent after a
// branch glyph, one line per node (a node's further lines continue under its branch).
//
//   root
//   ├── a
//   │   └── a1
//   └── b
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace term {

class Tree {
 public:
  explicit Tree(std::string text = "") : text_(std::move(text)) {}
  // Adds a child after the existing ones and returns it.
  Tree& Add(std::string text);
  // Every line ends in a newline.
  std::string String() const;

 private:
  void Draw(std::string& out, const std::string& prefix) const;

  std::string text_;
  std::vector<std::unique_ptr<Tree>> children_;
};

}  // namespace term
