// The untyped value tree shared by the whole program: what the YAML reader produces for an
// untyped target, what the writer accepts, and what answers, template data, JSON bodies and
// expression results are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace yaml {

class Value;

// A scalar under an application tag ("!value db.password"), kept as written.
struct CustomTag {
  std::string Tag;
  std::string Value;
  bool operator==(const CustomTag&) const = default;
};

// A CustomTag held behind a pointer: such scalars are rare, and stored inline their two strings
// would double the size of every value. Copies are deep; a moved-from box reads as empty.
class CustomTagBox {
 public:
  explicit CustomTagBox(CustomTag t) : p_(std::make_unique<CustomTag>(std::move(t))) {}
  CustomTagBox(const CustomTagBox& o) : p_(std::make_unique<CustomTag>(o.get())) {}
  CustomTagBox(CustomTagBox&&) noexcept = default;
  CustomTagBox& operator=(const CustomTagBox& o) {
    if (this != &o) p_ = std::make_unique<CustomTag>(o.get());
    return *this;
  }
  CustomTagBox& operator=(CustomTagBox&&) noexcept = default;
  const CustomTag& get() const;
  CustomTag& get() {
    if (!p_) p_ = std::make_unique<CustomTag>();
    return *p_;
  }
  bool operator==(const CustomTagBox& o) const { return get() == o.get(); }

 private:
  std::unique_ptr<CustomTag> p_;
};

// One key and value of an ordered mapping.
struct MapItem;

// An ordered mapping written in list order; repeated keys are allowed.
using MapSlice = std::vector<MapItem>;

// A mapping with untyped keys that keeps insertion order. Setting an existing key replaces
// its value in place. Look-ups switch to a hash index once the map grows.
class Map {
 public:
  using Entry = std::pair<Value, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map();
  Map(std::initializer_list<Entry> entries);
  Map(const Map& other);
  Map(Map&& other) noexcept;
  Map& operator=(const Map& other);
  Map& operator=(Map&& other) noexcept;
  ~Map();

  // A map holding these entries, whose keys must all differ (as after Set).
  static Map FromDistinct(std::vector<Entry> entries);

  // Defined below, once Value is complete (some compilers instantiate the vector's members here).
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const std::vector<Entry>& entries() const { return entries_; }

  // Inserts or replaces; returns the stored value.
  Value& Set(Value key, Value value);
  const Value* Get(const Value& key) const;
  Value* Get(const Value& key);
  const Value* Get(std::string_view key) const;
  Value* Get(std::string_view key);
  const Value* Get(const char* key) const { return Get(std::string_view(key)); }
  Value* Get(const char* key) { return Get(std::string_view(key)); }
  const Value* Get(const std::string& key) const { return Get(std::string_view(key)); }
  Value* Get(const std::string& key) { return Get(std::string_view(key)); }
  bool Contains(const Value& key) const { return Get(key) != nullptr; }
  bool Contains(std::string_view key) const { return Get(key) != nullptr; }
  bool Contains(const char* key) const { return Get(key) != nullptr; }
  bool Contains(const std::string& key) const { return Get(key) != nullptr; }
  // Removes the key; returns whether it was there. Keeps the order of the others.
  bool Erase(const Value& key);
  // Inserts a null value when the key is missing.
  Value& operator[](const Value& key);
  Value& operator[](std::string_view key);
  Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  Value& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
  void clear();

  // Order-insensitive, as map equality is everywhere else in the program.
  bool operator==(const Map& other) const;

 private:
  std::ptrdiff_t IndexOf(const Value& key) const;
  void Rebuild() const;

  std::vector<Entry> entries_;
  struct Index;
  mutable std::unique_ptr<Index> index_;
};

enum class Kind { Null, Bool, Int, Uint, Float, String, CustomTag, List, Map, MapSlice };

// Name of a kind for messages ("map", "list", "string", ...).
const char* KindName(Kind k);

class Value {
 public:
  using List = std::vector<Value>;
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                               CustomTagBox, List, Map, MapSlice>;

  Value() = default;
  Value(std::nullptr_t);
  Value(bool b);
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char>,
                                      int> = 0>
  Value(T n);
  Value(double d);
  Value(float d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(CustomTag t);
  Value(List l);
  Value(Map m);
  Value(MapSlice s);

  // An unsigned integer that stays unsigned even when it fits the signed range.
  static Value Unsigned(std::uint64_t n);

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsBool() const { return kind() == Kind::Bool; }
  bool IsInt() const { return kind() == Kind::Int; }
  bool IsUint() const { return kind() == Kind::Uint; }
  bool IsInteger() const { return IsInt() || IsUint(); }
  bool IsFloat() const { return kind() == Kind::Float; }
  bool IsNumber() const { return IsInteger() || IsFloat(); }
  bool IsString() const { return kind() == Kind::String; }
  bool IsCustomTag() const { return kind() == Kind::CustomTag; }
  bool IsList() const { return kind() == Kind::List; }
  bool IsMap() const { return kind() == Kind::Map; }
  bool IsMapSlice() const { return kind() == Kind::MapSlice; }
  bool IsScalar() const { return kind() <= Kind::CustomTag; }

  // Checked accessors: calling the wrong one is a programming error (std::bad_variant_access).
  bool AsBool() const;
  std::int64_t AsInt() const;
  std::uint64_t AsUint() const;
  double AsFloat() const;
  const std::string& AsString() const;
  std::string& AsString();
  const CustomTag& AsCustomTag() const;
  const List& AsList() const;
  List& AsList();
  const Map& AsMap() const;
  Map& AsMap();
  const MapSlice& AsMapSlice() const;
  MapSlice& AsMapSlice();

  // Any number as a double (integers converted), else 0.
  double ToDouble() const;

  template <class T>
  const T* If() const {
    if constexpr (std::is_same_v<T, CustomTag>) {
      const CustomTagBox* b = std::get_if<CustomTagBox>(&v_);
      return b ? &b->get() : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }
  template <class T>
  T* If() {
    if constexpr (std::is_same_v<T, CustomTag>) {
      CustomTagBox* b = std::get_if<CustomTagBox>(&v_);
      return b ? &b->get() : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }

  const Storage& storage() const;
  Storage& storage();

  // Type and value equality: int 1 is not float 1.0; maps compare without regard to order.
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // Convenience for map values: null when this is not a map or the key is missing.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }

  std::size_t Hash() const;

 private:
  Storage v_;
};

struct MapItem {
  ::yaml::Value Key;
  ::yaml::Value Value;
  bool operator==(const MapItem& o) const { return Key == o.Key && Value == o.Value; }
};

inline Value::Value(std::nullptr_t) {}
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                        !std::is_same_v<T, char>,
                                    int>>
inline Value::Value(T n) {
  if constexpr (std::is_signed_v<T>) {
    v_ = static_cast<std::int64_t>(n);
  } else if (static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(INT64_MAX)) {
    v_ = static_cast<std::int64_t>(n);
  } else {
    v_ = static_cast<std::uint64_t>(n);
  }
}
inline Value Value::Unsigned(std::uint64_t n) {
  Value v;
  v.v_ = n;
  return v;
}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(float d) : v_(static_cast<double>(d)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(CustomTag t) : v_(CustomTagBox(std::move(t))) {}
inline Value::Value(List l) : v_(std::move(l)) {}
inline Value::Value(Map m) : v_(std::move(m)) {}
inline Value::Value(MapSlice s) : v_(std::move(s)) {}
inline Kind Value::kind() const { return static_cast<Kind>(v_.index()); }
inline bool Value::AsBool() const { return std::get<bool>(v_); }
inline std::int64_t Value::AsInt() const { return std::get<std::int64_t>(v_); }
inline std::uint64_t Value::AsUint() const { return std::get<std::uint64_t>(v_); }
inline double Value::AsFloat() const { return std::get<double>(v_); }
inline const std::string& Value::AsString() const { return std::get<std::string>(v_); }
inline std::string& Value::AsString() { return std::get<std::string>(v_); }
inline const CustomTag& Value::AsCustomTag() const { return std::get<CustomTagBox>(v_).get(); }
inline const Value::List& Value::AsList() const { return std::get<List>(v_); }
inline Value::List& Value::AsList() { return std::get<List>(v_); }
inline const Map& Value::AsMap() const { return std::get<Map>(v_); }
inline Map& Value::AsMap() { return std::get<Map>(v_); }
inline const MapSlice& Value::AsMapSlice() const { return std::get<MapSlice>(v_); }
inline MapSlice& Value::AsMapSlice() { return std::get<MapSlice>(v_); }
inline const Value::Storage& Value::storage() const { return v_; }
inline Value::Storage& Value::storage() { return v_; }

inline std::size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }

// A shared null, for accessors that return references.
const Value& NullValue();

}  // namespace yaml
