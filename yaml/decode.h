// Decoding one document in two passes: the tree builder reads a whole document into nodes
// (resolving aliases), then the decoder stores the tree into a target guided by its type.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "yaml/types.h"
#include "yaml/value.h"
#include "yaml/yamlh.h"

namespace yaml {

enum NodeKind { documentNode = 1, mappingNode = 2, sequenceNode = 4, scalarNode = 8, aliasNode = 16 };

struct node {
  int kind = 0;
  int line = 0;
  int column = 0;
  std::string tag;       // scalars only
  node* alias = nullptr;  // alias nodes: the anchored node
  std::string value;     // scalar text, or the anchor name of an alias
  bool implicit = false;
  std::vector<node*> children;
};

// The tree builder over one input stream.
class parser {
 public:
  explicit parser(std::string_view bytes);
  explicit parser(ByteReader* reader);
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // The next document, or nullptr at the end of the stream. Raises YamlError on syntax errors.
  // The nodes stay valid until the next call.
  node* parse();

  // The next document decoded straight into an untyped value, with no node tree in between; for
  // non-strict decodes into yaml::Value. False at the end of the stream. Raises Declined where
  // the two-pass decode could fail or would need its tree (a decode error, a self-referring
  // alias, heavy aliasing, deep nesting); the caller then decodes that document in two passes.
  // Syntax errors are raised as parse() raises them.
  // kTwoPass: the next event begins no document (the state an earlier error leaves); nothing
  // was taken, decode it in two passes.
  enum class Direct { kDone, kEnd, kTwoPass };
  struct Declined {};
  Direct parseValue(Value* out, int* line, int* column);

 private:
  // Work of one directly decoded node, as the two-pass decoder would count it for an alias to it.
  struct Cost {
    long long visits = 0;
    int height = 0;
  };
  struct Anchored {
    Value value;
    Cost cost;
    bool open = true;
    long long id = 0;
  };
  Cost direct(int depth, int ddepth, Value* out, bool* wasAlias);
  Cost directScalar(int ddepth, Value* out);
  Cost directAlias(int ddepth, Value* out);
  Cost directCollection(bool mapping, int depth, int ddepth, Value* out);
  template <class Add>
  Map directMapping(int depth, int ddepth, Add& add);
  void count(long long visits, long long aliasVisits, int reach);
  void keep(Anchored& a, const Value& v, Cost cost);
  void take() { event_.typ = event_none; }

  void init();
  node* parseNode(int depth);
  node* newNode(int kind);
  node* document();
  node* alias();
  node* scalar();
  node* collection(int kind, yaml_event_type_t start, yaml_event_type_t end, int depth);
  yaml_event_type_t peek();
  void expect(yaml_event_type_t kind);
  [[noreturn]] void fail();

  yaml_parser_t parser_;
  yaml_event_t event_;
  node* doc_ = nullptr;
  bool doneInit_ = false;
  std::deque<node> nodes_;  // of the current document
  std::unordered_map<std::string, node*> anchors_;
  // Direct decoding: anchored values, and the counts the two-pass decoder limits.
  std::unordered_map<std::string, Anchored> direct_;
  long long anchorIds_ = 0;
  long long decodeCount_ = 0;
  long long aliasCount_ = 0;
  long long kept_ = 0;  // nodes copied for anchors
  // Sizes of the last list and map read at each nesting depth.
  std::vector<std::uint32_t> itemHints_;
  std::vector<std::uint32_t> entryHints_;
};

// The state of one document's decode.
class decoder {
 public:
  explicit decoder(bool strict);

  // Stores the node into *out (an object of type t); false when the value was not stored.
  bool unmarshal(node* n, void* out, const TypeInfo* t);

  std::vector<std::string> terrors;

 private:
  friend class hookDecoder;
  bool document(node* n, void* out, const TypeInfo* t);
  bool alias(node* n, void* out, const TypeInfo* t);
  bool scalar(node* n, void* out, const TypeInfo* t);
  bool sequence(node* n, void* out, const TypeInfo* t);
  bool mapping(node* n, void* out, const TypeInfo* t);
  bool mappingMap(node* n, void* out, const TypeInfo* t);
  bool mappingStruct(node* n, void* out, const TypeInfo* t);
  bool mappingSlice(node* n, void* out, const TypeInfo* t);
  void merge(node* n, void* out, const TypeInfo* t);
  bool callUnmarshaler(node* n, void* out, const TypeInfo* t);
  void setMapIndex(node* n, void* m, const TypeInfo* mt, void* k, void* v);
  void terror(node* n, std::string_view tag, const TypeInfo* t);

  std::unordered_set<node*> aliases_;
  const TypeInfo* mapType_;
  bool strict_;
  int depth_ = 0;
  int aliasDepth_ = 0;
  long long decodeCount_ = 0;
  long long aliasCount_ = 0;
};

// Nested values deeper than this are refused by the decoder (aliases can stack depth). Far
// above what configuration files need, far below what would exhaust a thread's stack.
inline constexpr int kMaxDecodeDepth = 1000;

// The %#v form of a value, as messages print map keys.
std::string GoSyntax(const void* v, const TypeInfo* t);

}  // namespace yaml
