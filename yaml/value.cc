/*
 * Implements the untyped Value and its insertion-ordered Map. Map keeps its entries in a vector.
 * From kIndexThreshold entries on, it also keeps a hash index from key hash to entry position.
 * Set, Erase, copying and assignment keep that index in step with the vector, and IndexOf uses it
 * when present. Value::Hash feeds the index and agrees with Value::operator==, including the
 * order-insensitive comparison of maps.
 */
#include "yaml/value.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace yaml {

namespace {
// Maps with at least this many entries carry a hash index, and smaller ones are scanned linearly.
// The sixteenth distinct key added by Set builds the index.
constexpr std::size_t kIndexThreshold = 16;

std::size_t Mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
}  // namespace

struct Map::Index {
  // A multimap because distinct keys can share a hash; IndexOf confirms each candidate with ==.
  std::unordered_multimap<std::size_t, std::size_t> byHash;
};

const CustomTag& CustomTagBox::get() const {
  static const CustomTag kEmpty;
  // A moved-from box has no pointer and reads as the shared empty tag rather than allocating one.
  return p_ ? *p_ : kEmpty;
}

Map::Map() = default;
Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) Set(e.first, e.second);
}
Map::Map(const Map& other) : entries_(other.entries_) {
  // The index is not copied but rebuilt from the copied entries, and only when the copy is large
  // enough.
  if (entries_.size() >= kIndexThreshold) Rebuild();
}
Map::Map(Map&& other) noexcept : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {}
Map& Map::operator=(const Map& other) {
  if (this != &other) {
    entries_ = other.entries_;
    // Drops the old index so that a small copy does not keep the positions of the previous
    // entries.
    index_.reset();
    if (entries_.size() >= kIndexThreshold) Rebuild();
  }
  return *this;
}
Map& Map::operator=(Map&& other) noexcept {
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  return *this;
}
Map::~Map() = default;

Map Map::FromDistinct(std::vector<Entry> entries) {
  Map m;
  m.entries_ = std::move(entries);
  if (m.entries_.size() >= kIndexThreshold) m.Rebuild();
  return m;
}

void Map::Rebuild() const {
  index_ = std::make_unique<Index>();
  index_->byHash.reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->byHash.emplace(entries_[i].first.Hash(), i);
}

std::ptrdiff_t Map::IndexOf(const Value& key) const {
  // The index is built by the writers only, so concurrent readers of one map never race.
  if (!index_) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  auto range = index_->byHash.equal_range(key.Hash());
  for (auto it = range.first; it != range.second; ++it)
    if (entries_[it->second].first == key) return static_cast<std::ptrdiff_t>(it->second);
  return -1;
}

Value& Map::Set(Value key, Value value) {
  auto i = IndexOf(key);
  if (i >= 0) {
    entries_[static_cast<std::size_t>(i)].second = std::move(value);
    return entries_[static_cast<std::size_t>(i)].second;
  }
  // Hashed before the key is moved into the vector; the 0 is unused when there is no index.
  std::size_t h = index_ ? key.Hash() : 0;
  entries_.emplace_back(std::move(key), std::move(value));
  if (index_) index_->byHash.emplace(h, entries_.size() - 1);
  else if (entries_.size() >= kIndexThreshold) Rebuild();
  return entries_.back().second;
}

const Value* Map::Get(const Value& key) const {
  auto i = IndexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}
Value* Map::Get(const Value& key) {
  auto i = IndexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}
// Matches only String keys: an Int key 1 never equals the string "1".
const Value* Map::Get(std::string_view key) const { return Get(Value(key)); }
Value* Map::Get(std::string_view key) { return Get(Value(key)); }

bool Map::Erase(const Value& key) {
  auto i = IndexOf(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  // Erasing shifts every later entry down one place, so the stored positions are stale. With 20
  // entries, erasing one leaves 19 and a fresh index.
  index_.reset();
  if (entries_.size() >= kIndexThreshold) Rebuild();
  return true;
}

Value& Map::operator[](const Value& key) {
  if (Value* v = Get(key)) return *v;
  return Set(key, Value());
}
Value& Map::operator[](std::string_view key) { return (*this)[Value(key)]; }

void Map::clear() {
  entries_.clear();
  index_.reset();
}

bool Map::operator==(const Map& other) const {
  // Keys within one map are distinct, so equal sizes plus every key found with an equal value in
  // other is enough. For example, {a: 1, b: 2} equals {b: 2, a: 1}.
  if (size() != other.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Value* o = other.Get(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::CustomTag: return "CustomTag";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::MapSlice: return "MapSlice";
  }
  return "unknown";
}

double Value::ToDouble() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(AsInt());
    // Values above 2^53 round to the nearest double.
    case Kind::Uint: return static_cast<double>(AsUint());
    case Kind::Float: return AsFloat();
    default: return 0;
  }
}

bool Value::operator==(const Value& other) const {
  // Different kinds never compare equal, so Int 1 differs from Uint 1 and from Float 1.0.
  if (v_.index() != other.v_.index()) return false;
  if (IsFloat()) return AsFloat() == other.AsFloat();  // NaN != NaN, as everywhere
  // Maps compare through Map::operator==, which ignores order; a MapSlice compares item by item,
  // in order.
  return v_ == other.v_;
}

const Value& Value::operator[](std::string_view key) const {
  if (const Map* m = If<Map>()) {
    if (const Value* v = m->Get(key)) return *v;
  }
  return NullValue();
}

std::size_t Value::Hash() const {
  // Seeded with the kind, so the same payload under two kinds usually hashes differently.
  std::size_t h = v_.index();
  switch (kind()) {
    case Kind::Null: return h;
    case Kind::Bool: return Mix(h, AsBool());
    case Kind::Int: return Mix(h, std::hash<std::int64_t>{}(AsInt()));
    case Kind::Uint: return Mix(h, std::hash<std::uint64_t>{}(AsUint()));
    case Kind::Float: {
      double d = AsFloat();
      if (d == 0) d = 0;  // -0 == +0
      return Mix(h, std::hash<double>{}(d));
    }
    case Kind::String: return Mix(h, std::hash<std::string>{}(AsString()));
    case Kind::CustomTag:
      return Mix(Mix(h, std::hash<std::string>{}(AsCustomTag().Tag)), std::hash<std::string>{}(AsCustomTag().Value));
    case Kind::List:
      for (const auto& e : AsList()) h = Mix(h, e.Hash());
      return h;
    case Kind::Map: {
      // Order-insensitive, matching equality.
      std::size_t acc = 0;
      // A sum is commutative, so the order of the entries does not change the result.
      for (const auto& [k, v] : AsMap()) acc += Mix(k.Hash(), v.Hash());
      return Mix(h, acc);
    }
    case Kind::MapSlice:
      for (const auto& it : AsMapSlice()) h = Mix(Mix(h, it.Key.Hash()), it.Value.Hash());
      return h;
  }
  return h;
}

const Value& NullValue() {
  static const Value kNull;
  return kNull;
}

}  // namespace yaml
