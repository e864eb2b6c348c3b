/*
 * Turns parser events into values along two paths. The tree builder (parse) reads one document
 * into nodes, with each alias already pointing at its anchored node, and decoder::unmarshal then
 * walks those nodes into a target described by a TypeInfo: mismatches are collected in terrors
 * while structural faults are raised through Fail. The direct path (parseValue) builds an untyped
 * Value from the events in a single pass and throws Declined wherever its result could differ from
 * the two-pass decode. It returns kTwoPass when the next event is not a document start. Both paths
 * share the one-event lookahead held in event_, which expect consumes.
 */
#include "yaml/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include "yaml/resolve.h"
#include "yaml/yaml.h"
#include "yaml/yamlerror.h"

namespace yaml {

// ---- Tree builder ----

parser::parser(std::string_view bytes) { yaml_parser_set_input_string(&parser_, bytes); }

parser::parser(ByteReader* reader) { yaml_parser_set_input_reader(&parser_, reader); }

// Consumes the stream-start event only once, so parse and parseValue can each call it first on
// every document.
void parser::init() {
  if (doneInit_) return;
  expect(event_stream_start);
  doneInit_ = true;
}

// A parsed event stays in event_ until expect resets its type to event_none, so repeated peeks
// return the same event without parsing again; a parse failure goes through fail.
yaml_event_type_t parser::peek() {
  if (event_.typ != event_none) return event_.typ;
  if (!yaml_parser_parse(&parser_, &event_)) fail();
  return event_.typ;
}

// Only an empty slot triggers a parse, so an event already peeked is checked rather than skipped.
// Reaching stream end gets its own message. A kind mismatch writes both kinds into problem before
// fail builds the message.
void parser::expect(yaml_event_type_t kind) {
  if (event_.typ == event_none) {
    if (!yaml_parser_parse(&parser_, &event_)) fail();
  }
  if (event_.typ == event_stream_end) Fail("attempted to go past the end of stream; corrupted value?");
  if (event_.typ != kind) {
    parser_.problem = "expected " + String(kind) + " event but got " + String(event_.typ);
    fail();
  }
  // The next parse resets the event.
  event_.typ = event_none;
}

void parser::fail() {
  int64_t line = 0;
  if (parser_.problem_mark.line != 0) {
    line = parser_.problem_mark.line;
    // Scanner marks point at the line before the one a reader counts.
    if (parser_.error == error_scanner) ++line;
  } else if (parser_.context_mark.line != 0) {
    line = parser_.context_mark.line;
  }
  std::string msg;
  if (line != 0) msg = "line " + std::to_string(line) + ": ";
  msg += parser_.problem.empty() ? "unknown problem parsing YAML content" : parser_.problem;
  Fail(msg);
}

// Positions come from the event still in the lookahead slot, so every caller creates its node
// before expect consumes that event.
node* parser::newNode(int kind) {
  node& n = nodes_.emplace_back();
  n.kind = kind;
  n.line = static_cast<int>(event_.start_mark.line);
  n.column = static_cast<int>(event_.start_mark.column);
  return &n;
}

// Returns null at stream end. Each call clears the nodes and anchors of the previous document, so
// node pointers returned by an earlier call must not be used after the next one.
node* parser::parse() {
  init();
  if (peek() == event_stream_end) return nullptr;
  nodes_.clear();
  anchors_.clear();
  return parseNode(0);
}

// Collections pass depth + 1 to their children, so the check fails once collections nest deeper
// than kMaxNestingDepth. A document start resets the count to 0.
node* parser::parseNode(int depth) {
  if (depth > kMaxNestingDepth) Fail("exceeded max depth of " + std::to_string(kMaxNestingDepth));
  switch (peek()) {
    case event_scalar: return scalar();
    case event_alias: return alias();
    case event_mapping_start: return collection(mappingNode, event_mapping_start, event_mapping_end, depth + 1);
    case event_sequence_start: return collection(sequenceNode, event_sequence_start, event_sequence_end, depth + 1);
    case event_document_start: return document();
    case event_stream_end: return nullptr;
    default: throw std::logic_error("attempted to parse unknown event: " + String(event_.typ));
  }
}

// doc_ is set to the newest document node. The node's only child is whatever node follows the
// document start.
node* parser::document() {
  node* n = newNode(documentNode);
  doc_ = n;
  expect(event_document_start);
  n->children.push_back(parseNode(0));
  expect(event_document_end);
  return n;
}

// The anchor is looked up when the alias is read, so an alias naming an anchor that appears only
// later in the text fails. The node keeps both the anchor name and the target node.
node* parser::alias() {
  node* n = newNode(aliasNode);
  n->value = event_.anchor;
  auto it = anchors_.find(n->value);
  if (it == anchors_.end()) Fail("unknown anchor '" + n->value + "' referenced");
  n->alias = it->second;
  expect(event_alias);
  return n;
}

// The texts are moved out of the lookahead event, which expect then discards. A later anchor with
// the same name overwrites the entry, so aliases after it resolve to the newer node.
node* parser::scalar() {
  node* n = newNode(scalarNode);
  n->value = std::move(event_.value);
  n->tag = std::move(event_.tag);
  n->implicit = event_.implicit;
  if (!event_.anchor.empty()) anchors_[event_.anchor] = n;
  expect(event_scalar);
  return n;
}

// A sequence (one node per item) or a mapping (key and value per entry). The anchor is entered
// before the items are read, so an item can refer to the collection itself.
node* parser::collection(int kind, yaml_event_type_t start, yaml_event_type_t end, int depth) {
  node* n = newNode(kind);
  if (!event_.anchor.empty()) anchors_[event_.anchor] = n;
  expect(start);
  while (peek() != end) {
    n->children.push_back(parseNode(depth));
    // Mappings read their children in pairs, so children holds key0, value0, key1, value1 and so
    // on; decoder methods step through them by two.
    if (kind == mappingNode) n->children.push_back(parseNode(depth));
  }
  expect(end);
  return n;
}

// ---- Direct decoding into the untyped value ----
//
// The same walk as parseNode, building values instead of nodes. It counts nodes, alias expansions
// and depth as the two-pass decoder would (never fewer), and declines where that decoder could
// raise an error, so what it returns is what the two passes return.

namespace {

// A scalar as the decoder stores it into an untyped value; takes the texts.
void DirectScalarValue(std::string& tag, std::string& text, bool implicit, Value* out) {
  // A non-implicit untagged scalar (quoted or block) stays a string. An implicit one is first
  // offered to ResolvePlain; if that returns false, it continues into the general Resolve below
  // with an empty tag.
  if (tag.empty()) {
    if (!implicit) {
      out->storage().emplace<std::string>(std::move(text));
      return;
    }
    if (ResolvePlain(text, out)) return;
  } else if (tag.size() > 1 && tag[0] == '!') {
    // An application tag: kept as written.
    *out = Value(CustomTag{std::move(tag), std::move(text)});
    return;
  }
  // Mirrors decoder::scalar for an untyped target. A timestamp keeps its original text, and a null
  // becomes an empty Value. Bad base64, or any YamlError from Resolve, becomes Declined, so the
  // two-pass decoder produces the error instead.
  try {
    Resolved r = Resolve(tag, text);
    if (r.tag == kBinaryTag) {
      auto data = DecodeBase64(r.value.AsString());
      if (!data) throw parser::Declined{};
      *out = Value(std::move(*data));
    } else if (r.value.IsNull()) {
      *out = Value();
    } else if (r.time) {
      *out = Value(std::move(text));
    } else {
      *out = std::move(r.value);
    }
  } catch (YamlError&) {
    throw parser::Declined{};
  }
}

// The decoder fails with "invalid map key" on these kinds, so the direct path declines them rather
// than build a map with them.
bool IsCollectionKey(const Value& k) { return k.IsList() || k.IsMap() || k.IsMapSlice(); }

// Entries a mapping collects in a plain vector before it is handed to Map, whose hash index
// starts at this size.
constexpr std::size_t kVectorEntries = 16;

// The first of buf[0, to) whose key equals the key, else to. Keys are mostly strings.
std::size_t FindKey(const std::vector<Map::Entry>& buf, std::size_t to, const Value& key) {
  // Linear scan. A string key compares only against entries whose key is also a string; any other
  // key uses Value equality. For example, with keys ["a", "b", "c"] and to 3, "b" gives 1 and "d"
  // gives 3.
  if (const std::string* s = key.If<std::string>()) {
    for (std::size_t i = 0; i < to; ++i) {
      const std::string* o = buf[i].first.If<std::string>();
      if (o != nullptr && *o == *s) return i;
    }
    return to;
  }
  for (std::size_t i = 0; i < to; ++i)
    if (buf[i].first == key) return i;
  return to;
}

// Collections are sized by the last one read at the same depth, as documents repeat their shapes.
constexpr std::size_t kListHintCap = 256;

// A depth not seen yet gives 0. Otherwise it returns the size last recorded at that depth, capped:
// a recorded 1000 with cap 256 reserves 256.
std::size_t SizeHint(const std::vector<std::uint32_t>& hints, int depth, std::size_t cap) {
  const std::size_t d = static_cast<std::size_t>(depth);
  return d < hints.size() ? std::min<std::size_t>(hints[d], cap) : 0;
}

// Notes the size for the next collection at the depth, and gives back much unused room.
template <class T>
void Fit(std::vector<T>& v, std::vector<std::uint32_t>& hints, int depth) {
  // The recorded size saturates at the 32-bit maximum. The vector shrinks when its capacity
  // exceeds 1.5 times its size plus one: at size 10 a capacity up to 16 is kept, and 17 or more
  // shrinks.
  const std::size_t d = static_cast<std::size_t>(depth);
  if (hints.size() <= d) hints.resize(d + 1);
  hints[d] = static_cast<std::uint32_t>(std::min<std::size_t>(v.size(), UINT32_MAX));
  if (v.capacity() > v.size() + v.size() / 2 + 1) v.shrink_to_fit();
}

}  // namespace

// Totals run across the whole document. The decoder only tests its alias ratio after more than 100
// alias visits and 1000 nodes, so the direct path declines as soon as both are passed, whatever
// the ratio. It also declines when reach, the decode depth the value would reach, exceeds the
// decoder's depth limit.
void parser::count(long long visits, long long aliasVisits, int reach) {
  decodeCount_ += visits;
  aliasCount_ += aliasVisits;
  // Where the two-pass decoder may refuse (see decoder::unmarshal), it alone says why.
  if ((aliasCount_ > 100 && decodeCount_ > 1000) || reach > kMaxDecodeDepth) throw Declined{};
}

// Anchored values are kept as copies. Nested anchors would copy the same nodes again and again,
// so past about one copy of the document the two-pass decode takes over.
void parser::keep(Anchored& a, const Value& v, Cost cost) {
  // kept_ sums the node counts of all anchored copies; once it exceeds decodeCount_ by more than
  // 10000, the direct path declines. Clearing open marks the anchor as complete, so later aliases
  // may copy it.
  kept_ += cost.visits;
  if (kept_ > decodeCount_ + 10000) throw Declined{};
  a.value = v;
  a.cost = cost;
  a.open = false;
}

// Every counter is reset per document. The document itself is counted at depth 1 and its content
// starts at decode depth 2, as unmarshal enters document and then its child.
parser::Direct parser::parseValue(Value* out, int* line, int* column) {
  init();
  yaml_event_type_t first = peek();
  if (first == event_stream_end) return Direct::kEnd;
  if (first != event_document_start) return Direct::kTwoPass;
  nodes_.clear();
  anchors_.clear();
  direct_.clear();
  decodeCount_ = 0;
  aliasCount_ = 0;
  kept_ = 0;
  // Read while the document-start event is still the current event.
  const int docLine = static_cast<int>(event_.start_mark.line);
  const int docColumn = static_cast<int>(event_.start_mark.column);
  count(1, 0, 1);
  take();
  Value v;
  bool wasAlias = false;
  direct(0, 2, &v, &wasAlias);
  expect(event_document_end);
  direct_.clear();
  *out = std::move(v);
  *line = docLine;
  *column = docColumn;
  return Direct::kDone;
}

// Any event other than a scalar, alias or collection start declines. wasAlias tells mapping code
// whether a value came through an alias, which merge handling needs.
parser::Cost parser::direct(int depth, int ddepth, Value* out, bool* wasAlias) {
  if (depth > kMaxNestingDepth) Fail("exceeded max depth of " + std::to_string(kMaxNestingDepth));
  *wasAlias = false;
  switch (peek()) {
    case event_scalar: return directScalar(ddepth, out);
    case event_alias: *wasAlias = true; return directAlias(ddepth, out);
    case event_mapping_start: return directCollection(true, depth + 1, ddepth, out);
    case event_sequence_start: return directCollection(false, depth + 1, ddepth, out);
    default: throw Declined{};
  }
}

// An anchored scalar is kept with a cost of one node and height one. Each anchoring takes a fresh
// id, so a reused name refers to the latest value.
parser::Cost parser::directScalar(int ddepth, Value* out) {
  count(1, 0, ddepth);
  DirectScalarValue(event_.tag, event_.value, event_.implicit, out);
  if (!event_.anchor.empty()) {
    Anchored& a = direct_[event_.anchor];
    a.id = ++anchorIds_;
    keep(a, *out, Cost{1, 1});
  }
  take();
  return Cost{1, 1};
}

// Counts the alias node, then charges the anchored value's nodes as alias visits at the depth the
// decoder would reach when re-walking them. Example: an anchor costing 5 nodes with height 2, used
// at decode depth 4, adds 1 then 5 visits with reach 6, and returns cost 6 with height 3.
parser::Cost parser::directAlias(int ddepth, Value* out) {
  auto it = direct_.find(event_.anchor);
  if (it == direct_.end()) Fail("unknown anchor '" + event_.anchor + "' referenced");
  const Anchored& a = it->second;
  // An alias inside the collection it names: the decoder reports the loop.
  if (a.open) throw Declined{};
  count(1, 0, ddepth);
  count(a.cost.visits, a.cost.visits, ddepth + a.cost.height);
  *out = a.value;
  take();
  return Cost{1 + a.cost.visits, 1 + a.cost.height};
}

// The anchor is moved out of the event before take, and the entry is reset so that any earlier
// value under that name cannot be used by items inside this collection.
parser::Cost parser::directCollection(bool mapping, int depth, int ddepth, Value* out) {
  count(1, 0, ddepth);
  std::string anchor = std::move(event_.anchor);
  long long id = 0;
  if (!anchor.empty()) {
    // Entered before the items are read, as parseNode does: an item naming it is a loop.
    Anchored& a = direct_[anchor];
    a = Anchored{};
    a.id = id = ++anchorIds_;
  }
  take();
  // visits counts this node plus all nodes below it; height is one more than the tallest child.
  Cost cost{1, 1};
  auto add = [&](Cost c) {
    cost.visits += c.visits;
    cost.height = std::max(cost.height, 1 + c.height);
  };
  if (!mapping) {
    Value::List items;
    items.reserve(SizeHint(itemHints_, depth, kListHintCap));
    while (peek() != event_sequence_end) {
      items.emplace_back();
      bool wasAlias = false;
      // Read in place: nested collections build their own vectors, so this slot stays put.
      add(direct(depth, ddepth + 1, &items.back(), &wasAlias));
    }
    Fit(items, itemHints_, depth);
    out->storage().emplace<Value::List>(std::move(items));
  } else {
    out->storage().emplace<Map>(directMapping(depth, ddepth, add));
  }
  take();
  if (!anchor.empty()) {
    auto it = direct_.find(anchor);
    // Only if no item reused the anchor name in the meantime: each anchoring takes a new id, and a
    // changed id means the inner value is the one kept.
    if (it != direct_.end() && it->second.id == id) keep(it->second, *out, cost);
  }
  return cost;
}

template <class Add>
Map parser::directMapping(int depth, int ddepth, Add& add) {
  // Entries collect in buf until kVectorEntries distinct keys have been read, then move into a Map
  // built with FromDistinct. Every later entry goes through Set on that map.
  std::vector<Map::Entry> buf;
  buf.reserve(SizeHint(entryHints_, depth, kVectorEntries));
  // Past a few entries a map keeps a hash index; such maps are filled through Set.
  Map big;
  bool spilled = false;
  auto spill = [&] {
    // Fires when the 16th distinct key is added. FromDistinct receives buf only after both set and
    // the in-place path have removed repeated keys.
    if (buf.size() < kVectorEntries) return;
    big = Map::FromDistinct(std::move(buf));
    buf = {};
    spilled = true;
  };
  // Map::Set on the vector: a repeated key keeps its place and takes the new value.
  auto set = [&](Value&& k, Value&& v) {
    if (spilled) {
      big.Set(std::move(k), std::move(v));
      return;
    }
    const std::size_t same = FindKey(buf, buf.size(), k);
    if (same < buf.size()) {
      buf[same].second = std::move(v);
      return;
    }
    buf.emplace_back(std::move(k), std::move(v));
    spill();
  };
  auto mergeFrom = [&](Value&& src) {
    for (auto& [k, v] : src.AsMap()) set(std::move(k), std::move(v));
  };
  while (peek() != event_mapping_end) {
    // The check uses the event before it is consumed: a "<<" scalar that is plain or carries the
    // merge tag.
    const bool merge = event_.typ == event_scalar && event_.value == "<<" &&
                       (event_.implicit || event_.tag == kMergeTag);
    bool keyAlias = false, valueAlias = false;
    if (!merge && !spilled) {
      // Key and value are read in place; nested collections build their own vectors.
      Map::Entry* e = &buf.emplace_back();
      const std::size_t at = buf.size() - 1;
      add(direct(depth, ddepth + 1, &e->first, &keyAlias));
      // Checked before the value is read, as the decoder fails on the key alone.
      if (IsCollectionKey(e->first)) throw Declined{};
      // A repeated key reads its value aside, moves it over the first entry with that key and
      // drops the new slot. The key therefore keeps its first position and takes the last value,
      // as set does.
      const std::size_t same = FindKey(buf, at, e->first);
      if (same == at) {
        add(direct(depth, ddepth + 1, &e->second, &valueAlias));
        spill();
      } else {
        Value value;
        add(direct(depth, ddepth + 1, &value, &valueAlias));
        buf[same].second = std::move(value);
        buf.pop_back();
      }
      continue;
    }
    // Merge keys, and every entry after the spill, read the key and the value into locals.
    Value key, value;
    add(direct(depth, ddepth + 1, &key, &keyAlias));
    if (!merge && IsCollectionKey(key)) throw Declined{};
    add(direct(depth, ddepth + 1, &value, &valueAlias));
    if (!merge) {
      set(std::move(key), std::move(value));
    } else if (value.IsMap()) {
      // Merged entries go through set, so they replace values of keys already present, and later
      // entries replace them in turn.
      mergeFrom(std::move(value));
    } else if (value.IsList() && !valueAlias) {
      // A list of maps (or aliases of maps); earlier ones take precedence.
      Value::List& items = value.AsList();
      for (const Value& item : items)
        if (!item.IsMap()) throw Declined{};
      // Items are merged from last to first. With [*a, *b] where both hold key k, b's value is set
      // first and a's then overwrites it.
      for (std::size_t i = items.size(); i-- > 0;) mergeFrom(std::move(items[i]));
    } else {
      // Reached for an aliased list or a value that is neither map nor list; the decoder's checks
      // decide those cases.
      throw Declined{};
    }
  }
  // A spilled map already holds every entry. Otherwise buf holds distinct keys, and its size
  // becomes the hint for this depth.
  if (spilled) return big;
  Fit(buf, entryHints_, depth);
  return Map::FromDistinct(std::move(buf));
}

// ---- Decoder ----

namespace {

// A fresh object of a type, destroyed with the holder.
struct Temp {
  const TypeInfo* t;
  void* p;
  // The TypeInfo creates the object and destroys it; copying is deleted so destroy runs only once
  // per object.
  explicit Temp(const TypeInfo* type) : t(type), p(type->create()) {}
  ~Temp() { t->destroy(p); }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
};

bool IsMerge(const node* n) {
  return n->kind == scalarNode && n->value == "<<" && (n->implicit || n->tag == kMergeTag);
}

// Sets the type made for untyped mappings for one map decode; restores it on every way out.
struct MapTypeScope {
  const TypeInfo** slot;
  const TypeInfo* saved;
  MapTypeScope(const TypeInfo** s, const TypeInfo* t) : slot(s), saved(*s) { *s = t; }
  ~MapTypeScope() { *slot = saved; }
};

[[noreturn]] void FailWantMap() { Fail("map merge requires map or sequence of maps as the value"); }

// Share of alias-made nodes allowed among all decoded nodes: generous for small documents,
// strict for large ones, so that nested aliases cannot blow a small text up without bound.
double AllowedAliasRatio(long long decodeCount) {
  // Linear between the two sizes. For example, 2,200,000 decoded nodes is halfway, which allows
  // 0.99 - 0.445 = 0.545.
  constexpr double kSmall = 400000, kLarge = 4000000;
  if (decodeCount <= kSmall) return 0.99;
  if (decodeCount >= kLarge) return 0.10;
  return 0.99 - 0.89 * ((static_cast<double>(decodeCount) - kSmall) / (kLarge - kSmall));
}

// Durations: an optional sign, then numbers with optional fractions, each with a unit.
bool ParseDuration(std::string_view s, std::int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without sign, is the only text accepted without a unit.
  if (s == "0") {
    *out = 0;
    return true;
  }
  if (s.empty()) return false;
  long double total = 0;
  // Each part is digits with an optional fraction followed by a unit, and the parts are summed in
  // nanoseconds. For example, "1h30m" gives 3600e9 + 1800e9.
  while (!s.empty()) {
    std::size_t i = 0;
    long double v = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), digits = true;
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') v += (s[i++] - '0') * scale, scale /= 10, digits = true;
    }
    if (!digits) return false;
    s.remove_prefix(i);
    static const struct {
      std::string_view unit;
      long double ns;
    } units[] = {{"ns", 1},          {"us", 1e3L},           {"\xC2\xB5s", 1e3L}, {"\xCE\xBCs", 1e3L},
                 {"ms", 1e6L},       {"s", 1e9L},            {"m", 60e9L},        {"h", 3600e9L}};
    // The longest matching unit wins, so "ms" is read as milliseconds rather than minutes followed
    // by a stray "s".
    std::size_t best = 0;
    long double mult = 0;
    for (const auto& u : units) {
      if (s.substr(0, u.unit.size()) == u.unit && u.unit.size() > best) {
        best = u.unit.size();
        mult = u.ns;
      }
    }
    // A number with no unit fails the whole text, as in "10" or "1h5".
    if (best == 0) return false;
    s.remove_prefix(best);
    total += v * mult;
  }
  // Totals above the int64 maximum fail; the sign is applied only after this check.
  if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return false;
  *out = static_cast<std::int64_t>(neg ? -total : total);
  return true;
}

// Tries precisions 1 to 17 and keeps the first that reads back to the same double, giving the
// shortest %g form: 0.1 prints as "0.1", not "0.10000000000000001".
std::string FloatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

// Used in key error messages. Unsigned integers print in hex, so 255 prints as 0xff; lists and
// maps recurse into their elements.
std::string ValueSyntax(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return v.AsBool() ? "true" : "false";
    case Kind::Int: return std::to_string(v.AsInt());
    case Kind::Uint: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.AsUint()));
      return buf;
    }
    case Kind::Float: return FloatText(v.AsFloat());
    case Kind::String: return Quote(v.AsString());
    case Kind::CustomTag:
      return "yaml.CustomTag{Tag:" + Quote(v.AsCustomTag().Tag) + ", Value:" + Quote(v.AsCustomTag().Value) + "}";
    case Kind::List: {
      std::string s = "[]interface {}{";
      for (std::size_t i = 0; i < v.AsList().size(); ++i) s += (i ? ", " : "") + ValueSyntax(v.AsList()[i]);
      return s + "}";
    }
    case Kind::Map: {
      std::string s = "yaml.Map{";
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        s += (first ? "" : ", ") + ValueSyntax(k) + ":" + ValueSyntax(e);
        first = false;
      }
      return s + "}";
    }
    case Kind::MapSlice: {
      std::string s = "yaml.MapSlice{";
      bool first = true;
      for (const auto& it : v.AsMapSlice()) {
        s += std::string(first ? "" : ", ") + "yaml.MapItem{Key:" + ValueSyntax(it.Key) + ", Value:" +
             ValueSyntax(it.Value) + "}";
        first = false;
      }
      return s + "}";
    }
  }
  return "?";
}

}  // namespace

// Feeds the invalid-key and duplicate-key messages. Any kind not listed prints only its type name
// followed by "{...}".
std::string GoSyntax(const void* v, const TypeInfo* t) {
  switch (t->kind) {
    case TypeKind::Untyped: return ValueSyntax(*static_cast<const Value*>(v));
    case TypeKind::String: return Quote(*static_cast<const std::string*>(v));
    case TypeKind::Bool: return *static_cast<const bool*>(v) ? "true" : "false";
    case TypeKind::Int: return std::to_string(t->getInt(v));
    case TypeKind::Uint: return std::to_string(t->getUint(v));
    case TypeKind::Float: return FloatText(t->getFloat(v));
    default: return t->Name() + "{...}";
  }
}

// Untyped mappings decode to Map until a MapTypeScope switches mapType_ for a nested decode.
decoder::decoder(bool strict) : mapType_(TypeOf<Map>()), strict_(strict) {}

// Records a mismatch and lets decoding go on. The node's own tag wins over the resolved one.
// Values longer than 10 bytes are cut to 7 plus "...", so "abcdefghijk" shows as `abcdefg...`;
// sequences and mappings show no value. Lines print one-based.
void decoder::terror(node* n, std::string_view tag, const TypeInfo* t) {
  std::string tg = n->tag.empty() ? std::string(tag) : n->tag;
  std::string value;
  if (tg != kSeqTag && tg != kMapTag) {
    value = n->value.size() > 10 ? " `" + n->value.substr(0, 7) + "...`" : " `" + n->value + "`";
  }
  terrors.push_back("line " + std::to_string(n->line + 1) + ": cannot unmarshal " + ShortTag(tg) + value +
                    " into " + t->Name());
}

// Returns false when the value could not be stored and a type error was recorded, so list and key
// callers drop the item. Structural faults go through Fail instead.
bool decoder::unmarshal(node* n, void* out, const TypeInfo* t) {
  // Counts every call, documents and aliases included, and undoes the count on every way out,
  // exceptions too.
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) {
      if (++d > kMaxDecodeDepth) Fail("exceeded max depth of " + std::to_string(kMaxDecodeDepth));
    }
    ~DepthGuard() { --d; }
  } guard(depth_);

  ++decodeCount_;
  // Nodes reached under an alias count as alias visits. The ratio is tested only past 100 alias
  // visits and 1000 nodes: for example, 150 alias visits among 1200 nodes is a ratio of 0.125,
  // within the 0.99 allowed at that size.
  if (aliasDepth_ > 0) ++aliasCount_;
  if (aliasCount_ > 100 && decodeCount_ > 1000 &&
      static_cast<double>(aliasCount_) / static_cast<double>(decodeCount_) > AllowedAliasRatio(decodeCount_))
    Fail("document contains excessive aliasing");

  switch (n->kind) {
    case documentNode: return document(n, out, t);
    case aliasNode: return alias(n, out, t);
    default: break;
  }

  // A null scalar leaves references alone and calls no hook.
  bool nullish = n->tag == kNullTag ||
                 (n->kind == scalarNode && n->tag.empty() &&
                  (n->value == "null" || n->value == "~" || (n->value.empty() && n->implicit)));
  if (!nullish) {
    // Each pointer level is filled by ensure before its element type is checked, so the first type
    // along the chain that has unmarshalYAML decodes the node.
    for (;;) {
      if (t->unmarshalYAML) return callUnmarshaler(n, out, t);
      if (t->kind != TypeKind::Pointer) break;
      out = t->ensure(out);
      t = t->Elem();
    }
  }

  switch (n->kind) {
    case scalarNode: return scalar(n, out, t);
    case sequenceNode: return sequence(n, out, t);
    case mappingNode: return mapping(n, out, t);
    default: throw std::logic_error("internal error: unknown node kind: " + std::to_string(n->kind));
  }
}

bool decoder::document(node* n, void* out, const TypeInfo* t) {
  // A document without exactly one child decodes nothing and reports false.
  if (n->children.size() != 1) return false;
  unmarshal(n->children[0], out, t);
  return true;
}

bool decoder::alias(node* n, void* out, const TypeInfo* t) {
  // aliases_ holds the aliases now being expanded, so meeting the same alias inside its own
  // expansion fails instead of recursing without end.
  if (aliases_.count(n)) Fail("anchor '" + n->value + "' value contains itself");
  // Undone also when an error is raised, since a hook may catch it and go on decoding.
  struct Mark {
    decoder* d;
    node* n;
    Mark(decoder* dd, node* nn) : d(dd), n(nn) {
      d->aliases_.insert(n);
      ++d->aliasDepth_;
    }
    ~Mark() {
      --d->aliasDepth_;
      d->aliases_.erase(n);
    }
  } mark(this, n);
  return unmarshal(n->alias, out, t);
}

class hookDecoder final : public Unmarshaler {
 public:
  hookDecoder(decoder* d, node* n) : d_(d), n_(n) {}
  // Decodes the hook's node on the hook's request. Type errors added during the call are moved out
  // of terrors into a returned TypeError, so the hook chooses whether they count. Any status
  // HandleErr yields is returned unchanged.
  zp::Status DecodeInto(void* out, const TypeInfo* type) override {
    std::size_t before = d_->terrors.size();
    zp::Status st = HandleErr([&] { d_->unmarshal(n_, out, type); });
    if (!st.ok()) return st;
    if (d_->terrors.size() > before) {
      TypeError te;
      te.Errors.assign(d_->terrors.begin() + static_cast<std::ptrdiff_t>(before), d_->terrors.end());
      d_->terrors.resize(before);
      return te.AsError();
    }
    return zp::Status::Ok();
  }

 private:
  decoder* d_;
  node* n_;
};

// A TypeError from the hook rejoins terrors and the value counts as unset, returning false; any
// other error is raised through FailErr.
bool decoder::callUnmarshaler(node* n, void* out, const TypeInfo* t) {
  hookDecoder hd(this, n);
  zp::Status st = t->unmarshalYAML(out, hd);
  if (st.ok()) return true;
  if (const TypeError* te = AsTypeError(st.error())) {
    terrors.insert(terrors.end(), te->Errors.begin(), te->Errors.end());
    return false;
  }
  FailErr(st.error());
}

bool decoder::scalar(node* n, void* out, const TypeInfo* t) {
  Resolved r;
  // Non-implicit untagged scalars are taken as strings without resolving. Binary data is decoded
  // once here, so each branch below sees the bytes.
  if (n->tag.empty() && !n->implicit) {
    r.tag = std::string(kStrTag);
    r.value = Value(n->value);
  } else {
    r = Resolve(n->tag, n->value);
    if (r.tag == kBinaryTag) {
      auto data = DecodeBase64(r.value.AsString());
      if (!data) Fail("!!binary value contains invalid base64 data");
      r.value = Value(std::move(*data));
    }
  }
  const bool binary = r.tag == kBinaryTag;
  const Value& v = r.value;

  // A null value resets the target, whatever its type.
  if (v.IsNull()) {
    t->reset(out);
    return true;
  }
  // Exactly the wanted type.
  if (t->kind == TypeKind::CustomTag && v.IsCustomTag()) {
    *static_cast<CustomTag*>(out) = v.AsCustomTag();
    return true;
  }
  if (t->kind == TypeKind::Time && r.time) {
    t->setTimeNanos(out, r.time->unixNanos);
    return true;
  }
  // A text hook takes priority over the kind switch. It receives the decoded bytes for binary data
  // and the raw text otherwise, and its failure is raised rather than recorded.
  if (t->unmarshalText) {
    zp::Status st = t->unmarshalText(out, binary ? v.AsString() : n->value);
    if (!st.ok()) FailErr(st.error());
    return true;
  }

  switch (t->kind) {
    case TypeKind::String:
      *static_cast<std::string*>(out) = binary ? v.AsString() : n->value;
      return true;
    case TypeKind::Untyped:
      // Timestamps stay as their text in untyped values.
      if (r.time) {
        *static_cast<Value*>(out) = Value(n->value);
      } else {
        *static_cast<Value*>(out) = std::move(r.value);
      }
      return true;
    case TypeKind::Int: {
      const int bits = t->bits;
      // Range of a signed field of the given width: 8 bits gives -128 to 127.
      const std::int64_t lo = bits == 64 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t(1) << (bits - 1));
      const std::int64_t hi = bits == 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t(1) << (bits - 1)) - 1;
      if (v.IsInt() && v.AsInt() >= lo && v.AsInt() <= hi) {
        t->setInt(out, v.AsInt());
        return true;
      }
      if (v.IsUint() && v.AsUint() <= static_cast<std::uint64_t>(hi)) {
        t->setInt(out, static_cast<std::int64_t>(v.AsUint()));
        return true;
      }
      // Floats truncate toward zero, so for an int8 3.9 gives 3 and 127.5 gives 127, while 128.0
      // falls through to a type error.
      if (v.IsFloat() && std::isfinite(v.AsFloat())) {
        double tr = std::trunc(v.AsFloat());
        // 2^63 is the first double above the signed range.
        if (tr >= static_cast<double>(lo) && tr < (bits == 64 ? 9223372036854775808.0 : static_cast<double>(hi) + 1)) {
          t->setInt(out, static_cast<std::int64_t>(tr));
          return true;
        }
      }
      // Duration fields also accept text, stored in nanoseconds: "1m30s" becomes 90e9.
      if (t->isDuration && v.IsString()) {
        std::int64_t d;
        if (ParseDuration(v.AsString(), &d)) {
          t->setInt(out, d);
          return true;
        }
      }
      break;
    }
    case TypeKind::Uint: {
      const int bits = t->bits;
      // Range of an unsigned field: 16 bits gives 0 to 65535. Negative ints fall through to a type
      // error.
      const std::uint64_t hi = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << bits) - 1;
      if (v.IsInt() && v.AsInt() >= 0 && static_cast<std::uint64_t>(v.AsInt()) <= hi) {
        t->setUint(out, static_cast<std::uint64_t>(v.AsInt()));
        return true;
      }
      if (v.IsUint() && v.AsUint() <= hi) {
        t->setUint(out, v.AsUint());
        return true;
      }
      if (v.IsFloat() && std::isfinite(v.AsFloat()) && v.AsFloat() >= 0) {
        double tr = std::trunc(v.AsFloat());
        // For 64 bits the bound is 2^64, since the maximum uint64 has no exact double and hi + 1
        // would wrap.
        if (tr < (bits == 64 ? 18446744073709551616.0 : static_cast<double>(hi) + 1)) {
          t->setUint(out, static_cast<std::uint64_t>(tr));
          return true;
        }
      }
      break;
    }
    case TypeKind::Bool:
      if (v.IsBool()) {
        *static_cast<bool*>(out) = v.AsBool();
        return true;
      }
      break;
    case TypeKind::Float:
      if (v.IsNumber()) {
        t->setFloat(out, v.ToDouble());
        return true;
      }
      break;
    case TypeKind::Pointer:
      // Reached for a quoted "null" or "~" only.
      if (t->Elem()->kind == TypeKind::String && v.IsString()) {
        *static_cast<std::string*>(t->ensure(out)) = n->value;
        return true;
      }
      break;
    default: break;
  }
  // Falling out of the switch records a type error and returns false, so list and key callers drop
  // the item.
  terror(n, r.tag, t);
  return false;
}

bool decoder::sequence(node* n, void* out, const TypeInfo* t) {
  switch (t->kind) {
    case TypeKind::List: {
      // The list is emptied first. Each element is appended in place and popped again if its
      // decode fails, so bad items are skipped.
      t->reset(out);
      const TypeInfo* et = t->Elem();
      for (node* c : n->children) {
        void* e = t->append(out);
        if (!unmarshal(c, e, et)) t->popBack(out);
      }
      return true;
    }
    case TypeKind::Array: {
      // A length mismatch is a hard error. Elements decode into temporaries and only successes are
      // moved in, packed from index 0, so after a failed element the later ones shift down one
      // slot.
      if (n->children.size() != t->len)
        Fail("invalid array: want " + std::to_string(t->len) + " elements but got " + std::to_string(n->children.size()));
      const TypeInfo* et = t->Elem();
      std::size_t j = 0;
      for (node* c : n->children) {
        Temp e(et);
        if (unmarshal(c, e.p, et)) et->moveAssign(t->at(out, j++), e.p);
      }
      return true;
    }
    case TypeKind::Untyped: {
      // Only items that decode are kept, each decoded as a Value.
      Value& target = *static_cast<Value*>(out);
      target = Value(Value::List());
      Value::List& list = target.AsList();
      list.reserve(n->children.size());
      const TypeInfo* vt = TypeOf<Value>();
      for (node* c : n->children) {
        Value e;
        if (unmarshal(c, &e, vt)) list.push_back(std::move(e));
      }
      return true;
    }
    default:
      terror(n, kSeqTag, t);
      return false;
  }
}

bool decoder::mapping(node* n, void* out, const TypeInfo* t) {
  switch (t->kind) {
    case TypeKind::Record: return mappingStruct(n, out, t);
    case TypeKind::List: return mappingSlice(n, out, t);
    case TypeKind::Map: return mappingMap(n, out, t);
    case TypeKind::Untyped: {
      Value& target = *static_cast<Value*>(out);
      // mapType_ decides what an untyped mapping becomes: a Map, or an ordered MapSlice when an
      // enclosing map-slice decode has set it.
      if (mapType_->kind == TypeKind::Map) {
        target = Value(Map());
        return mappingMap(n, &target.AsMap(), mapType_);
      }
      MapSlice slice;
      if (!mappingSlice(n, &slice, mapType_)) return false;
      target = Value(std::move(slice));
      return true;
    }
    default:
      terror(n, kMapTag, t);
      return false;
  }
}

bool decoder::mappingMap(node* n, void* out, const TypeInfo* t) {
  const TypeInfo* kt = t->Key();
  const TypeInfo* et = t->Elem();
  // Nested untyped mappings take this map's type only when both key and element are untyped;
  // otherwise the enclosing choice stays in force.
  MapTypeScope scope(&mapType_, kt->kind == TypeKind::Untyped && et->kind == TypeKind::Untyped ? t : mapType_);
  // Children come in key/value pairs; an odd trailing child is ignored.
  for (std::size_t i = 0; i + 1 < n->children.size(); i += 2) {
    if (IsMerge(n->children[i])) {
      merge(n->children[i + 1], out, t);
      continue;
    }
    Temp k(kt);
    // A key that fails to decode skips the whole entry, value included.
    if (!unmarshal(n->children[i], k.p, kt)) continue;
    bool bad = kt->kind == TypeKind::List || kt->kind == TypeKind::Map;
    if (kt->kind == TypeKind::Untyped) {
      const Value& kv = *static_cast<const Value*>(k.p);
      bad = kv.IsList() || kv.IsMap() || kv.IsMapSlice();
    }
    // Keys that decoded to a list or map are a hard error, as in "invalid map key: []interface
    // {}{1}".
    if (bad) Fail("invalid map key: " + GoSyntax(k.p, kt));
    Temp e(et);
    if (unmarshal(n->children[i + 1], e.p, et)) setMapIndex(n->children[i + 1], out, t, k.p, e.p);
  }
  return true;
}

void decoder::setMapIndex(node* n, void* m, const TypeInfo* mt, void* k, void* v) {
  // In strict mode a repeated key becomes a type error and the first value stays; otherwise mapSet
  // stores the new value.
  if (strict_ && mt->mapHas(m, k)) {
    terrors.push_back("line " + std::to_string(n->line + 1) + ": key " + GoSyntax(k, mt->Key()) +
                      " already set in map");
    return;
  }
  mt->mapSet(m, k, v);
}

bool decoder::mappingStruct(node* n, void* out, const TypeInfo* t) {
  // A fault in a struct's declared fields throws logic_error rather than a document error.
  auto si = GetStructInfo(t);
  // A fault in the program's own declarations, not in the document.
  if (!si.ok()) throw std::logic_error(si.error().message());
  const StructInfo& info = **si;

  void* inlineMap = nullptr;
  const TypeInfo* imt = info.InlineMapType;
  // The inline map is reset before any entry is read. Keys with no matching field go into it;
  // without one, strict mode records them as errors and lax mode ignores them.
  if (info.InlineMap != -1) {
    inlineMap = info.InlineMapGet(out);
    imt->reset(inlineMap);
  }
  std::vector<bool> done;
  // done is indexed by field Id and used only in strict mode, so a second key naming the same
  // field is reported and its value left undecoded.
  if (strict_) done.assign(info.FieldsList.size(), false);
  std::string name;
  const TypeInfo* st = TypeOf<std::string>();
  for (std::size_t i = 0; i + 1 < n->children.size(); i += 2) {
    node* ni = n->children[i];
    if (IsMerge(ni)) {
      merge(n->children[i + 1], out, t);
      continue;
    }
    if (!unmarshal(ni, &name, st)) continue;
    if (const FieldInfo* f = info.Find(name)) {
      if (strict_) {
        if (done[static_cast<std::size_t>(f->Id)]) {
          terrors.push_back("line " + std::to_string(ni->line + 1) + ": field " + name + " already set in type " +
                            info.Name);
          continue;
        }
        done[static_cast<std::size_t>(f->Id)] = true;
      }
      unmarshal(n->children[i + 1], FieldPtr(out, *f), f->Type);
    } else if (inlineMap) {
      const TypeInfo* et = imt->Elem();
      Temp e(et);
      unmarshal(n->children[i + 1], e.p, et);
      std::string key = name;
      setMapIndex(n->children[i + 1], inlineMap, imt, &key, e.p);
    } else if (strict_) {
      terrors.push_back("line " + std::to_string(ni->line + 1) + ": field " + name + " not found in type " +
                        info.Name);
    }
  }
  return true;
}

bool decoder::mappingSlice(node* n, void* out, const TypeInfo* t) {
  // Only types marked isMapSlice accept a mapping. The slice is built aside and assigned at the
  // end, replacing whatever the target held.
  if (!t->isMapSlice) {
    terror(n, kMapTag, t);
    return false;
  }
  MapTypeScope scope(&mapType_, t);
  MapSlice slice;
  const TypeInfo* vt = TypeOf<Value>();
  for (std::size_t i = 0; i + 1 < n->children.size(); i += 2) {
    if (IsMerge(n->children[i])) {
      // Merged entries join at the place of the merge key.
      MapSlice merged;
      merge(n->children[i + 1], &merged, t);
      for (auto& it : merged) slice.push_back(std::move(it));
      continue;
    }
    MapItem item;
    // An entry is kept only when both its key and its value decode.
    if (unmarshal(n->children[i], &item.Key, vt) && unmarshal(n->children[i + 1], &item.Value, vt))
      slice.push_back(std::move(item));
  }
  *static_cast<MapSlice*>(out) = std::move(slice);
  return true;
}

void decoder::merge(node* n, void* out, const TypeInfo* t) {
  // Merge values are checked before any entry is decoded: a mapping, an alias of a mapping, or a
  // sequence of those. Unordered targets are decoded into directly, in reverse so that earlier
  // items win. Ordered ones add entries in order, skipping keys already present: merging [*a, *b]
  // where both set x keeps a's x.
  const bool ordered = t->kind == TypeKind::List;
  auto one = [&](node* item) {
    if (!ordered) {
      unmarshal(item, out, t);
      return;
    }
    // Ordered mappings: the items' entries are added in order, the first occurrence of a key wins.
    MapSlice part;
    unmarshal(item, &part, t);
    MapSlice& dst = *static_cast<MapSlice*>(out);
    for (auto& it : part) {
      bool seen = false;
      for (const auto& d : dst) seen = seen || d.Key == it.Key;
      if (!seen) dst.push_back(std::move(it));
    }
  };
  switch (n->kind) {
    case mappingNode: one(n); return;
    case aliasNode:
      // An alias must name a mapping.
      if (n->alias != nullptr && n->alias->kind != mappingNode) FailWantMap();
      one(n);
      return;
    case sequenceNode:
      for (node* c : n->children) {
        if (c->kind == aliasNode) {
          if (c->alias != nullptr && c->alias->kind != mappingNode) FailWantMap();
        } else if (c->kind != mappingNode) {
          FailWantMap();
        }
      }
      if (ordered) {
        for (node* c : n->children) one(c);
      } else {
        // Earlier items take precedence: decode them last.
        for (std::size_t i = n->children.size(); i-- > 0;) one(n->children[i]);
      }
      return;
    // Scalars and any other node kind are rejected as merge values.
    default: FailWantMap();
  }
}

}  // namespace yaml
