// Run-time type descriptions for the YAML reader and writer, and the way a record declares its
// fields. Both directions walk values through these descriptions, so one declaration per record
// serves decoding, encoding and the helpers that visit fields by name.
//
// Describing a record (once, next to its definition):
//
//   struct Person {
//     std::string Name;                        // key "name" (lower-cased field name)
//     std::string UserName;                    // key "user"
//     int Age = 0;                             // key "age", left out when 0 on output
//     std::vector<std::string> Tags;           // written in flow style
//     std::map<std::string, std::string> Rest; // keys that match no field
//     std::string Secret;                      // never read or written
//     static yaml::RecordDesc YamlRecord() {
//       return {"main.Person", {
//         yaml::Field<&Person::Name>("Name"),
//         yaml::Field<&Person::UserName>("UserName", R"(yaml:"user")"),
//         yaml::Field<&Person::Age>("Age", R"(yaml:"age,omitempty")"),
//         yaml::Field<&Person::Tags>("Tags", R"(yaml:"tags,flow")"),
//         yaml::Field<&Person::Rest>("Rest", R"(yaml:",inline")"),
//         yaml::Field<&Person::Secret>("Secret", R"(yaml:"-")"),
//       }};
//     }
//   };
//
// A type that cannot be changed is described from outside instead:
//
//   template <> struct yaml::RecordTraits<Other> {
//     static yaml::RecordDesc Describe() { return {"pkg.Other", {...}}; }
//   };
//
// Fields are listed in declaration order; the tag text is what a field tag would hold
// (`yaml:"key,omitempty,flow,inline"`, or just the key). The tag is parsed when the record is
// first used (GetStructInfo); a bad tag is a fault in the program, reported with its own text.
//
// Walking a value generically: TypeOf<T>() gives the TypeInfo of T; GetStructInfo(TypeOf<R>())
// gives the fields in declaration order with their keys and flags, and FieldPtr(obj, field)
// reaches a field (through inline records) for reading or writing.
//
// Supported field types: yaml::Value, yaml::Map, yaml::MapSlice, yaml::CustomTag, std::string,
// bool, every integer width, float, double, std::chrono::nanoseconds (durations),
// std::chrono::system_clock::time_point (timestamps), std::vector<T>, std::array<T, N>,
// std::map<K, V> and std::unordered_map<K, V>, std::optional<T>, std::unique_ptr<T>,
// std::shared_ptr<T> (references: absent when the key is missing or null), and described records.
//
// Decoding hooks a type may offer (a type that is nothing else is described as a record, with
// no fields when none should be written):
//   zp::Status UnmarshalYAML(yaml::Unmarshaler& u)  -- u.Decode(&x) decodes the node into x
//   zp::Status UnmarshalText(std::string_view text) -- set from a scalar's text
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/result.h"
#include "yaml/value.h"

namespace yaml {

enum class TypeKind {
  Untyped,    // yaml::Value
  CustomTag,  // yaml::CustomTag
  String,
  Bool,
  Int,        // signed integers (bits), durations (isDuration)
  Uint,
  Float,      // bits 32 or 64
  Time,       // std::chrono::system_clock::time_point
  List,       // std::vector<T>, yaml::MapSlice (elem MapItem)
  Array,      // std::array<T, N>
  Map,        // std::map, std::unordered_map, yaml::Map (key and elem yaml::Value)
  Pointer,    // std::optional, std::unique_ptr, std::shared_ptr
  Record,     // described records, yaml::MapItem
};

struct TypeInfo;
struct RecordDesc;
class Unmarshaler;

// One declared field of a record, as given by the record's description.
struct FieldDesc {
  const char* name = "";  // the field's name as declared ("UserName")
  const char* tag = "";   // the whole tag text (`yaml:"user,omitempty"`)
  const TypeInfo* (*type)() = nullptr;
  void* (*get)(void* record) = nullptr;
};

// The description of one record type: its name for messages and its fields in order.
struct RecordDesc {
  std::string name;
  std::vector<FieldDesc> fields;
};

// Everything the reader and writer need to know about one C++ type. One static instance per type.
struct TypeInfo {
  TypeKind kind = TypeKind::Untyped;
  std::string (*name)() = nullptr;  // for messages: "int", "string", "[]string", "map[string]int"
  int bits = 0;                     // Int, Uint, Float
  bool isDuration = false;          // Int: std::chrono::nanoseconds
  bool isMapSlice = false;          // List: yaml::MapSlice
  bool isUntypedMap = false;        // Map: yaml::Map
  std::size_t len = 0;              // Array
  const TypeInfo* (*key)() = nullptr;   // Map
  const TypeInfo* (*elem)() = nullptr;  // List, Array, Map, Pointer

  // Every type.
  void* (*create)() = nullptr;  // a new object holding the type's empty value
  void (*destroy)(void*) = nullptr;
  void (*reset)(void*) = nullptr;  // back to the empty value
  void (*moveAssign)(void* dst, void* src) = nullptr;

  // Scalars (by kind). Integers are widened; the caller checks the range.
  std::int64_t (*getInt)(const void*) = nullptr;
  void (*setInt)(void*, std::int64_t) = nullptr;
  std::uint64_t (*getUint)(const void*) = nullptr;
  void (*setUint)(void*, std::uint64_t) = nullptr;
  double (*getFloat)(const void*) = nullptr;
  void (*setFloat)(void*, double) = nullptr;
  std::int64_t (*getTimeNanos)(const void*) = nullptr;  // Time: nanoseconds since 1970 UTC
  void (*setTimeNanos)(void*, std::int64_t) = nullptr;

  // List and Array.
  std::size_t (*size)(const void*) = nullptr;
  void* (*at)(void*, std::size_t) = nullptr;
  void* (*append)(void*) = nullptr;  // List: appends an empty element, returns it
  void (*popBack)(void*) = nullptr;

  // Map. Keys and values are objects of the key and elem types.
  void (*mapSet)(void* map, void* key, void* value) = nullptr;  // moves both in
  bool (*mapHas)(const void* map, const void* key) = nullptr;
  // Visits entries in the map's own order; stops when fn returns false.
  void (*mapForEach)(const void* map, void* ctx, bool (*fn)(void* ctx, const void* key, const void* value)) = nullptr;

  // Pointer.
  void* (*deref)(void*) = nullptr;   // the referenced object, or nullptr when absent
  void* (*ensure)(void*) = nullptr;  // creates the referenced object when absent; returns it

  // Record.
  const RecordDesc* (*record)() = nullptr;

  // Decoding hooks, when the type offers them.
  zp::Status (*unmarshalYAML)(void*, Unmarshaler&) = nullptr;
  zp::Status (*unmarshalText)(void*, std::string_view) = nullptr;

  std::string Name() const { return name(); }
  const TypeInfo* Key() const { return key(); }
  const TypeInfo* Elem() const { return elem(); }
};

// Handed to a type's UnmarshalYAML hook: decodes the hook's node into another value.
class Unmarshaler {
 public:
  template <class T>
  zp::Status Decode(T* out);
  virtual zp::Status DecodeInto(void* out, const TypeInfo* type) = 0;

 protected:
  ~Unmarshaler() = default;
};

// How a type T is described as a record: T::YamlRecord() unless specialised.
template <class T>
struct RecordTraits {};

namespace internal {
template <class T>
concept HasYamlRecord = requires { { T::YamlRecord() } -> std::convertible_to<RecordDesc>; };
template <class T>
concept HasTraits = requires { { RecordTraits<T>::Describe() } -> std::convertible_to<RecordDesc>; };
}  // namespace internal

template <class T>
concept DescribedRecord = internal::HasYamlRecord<T> || internal::HasTraits<T>;

template <class T>
const TypeInfo* TypeOf();

// One field of a record: the member pointer as template argument, the name as declared, the tag.
template <auto M>
FieldDesc Field(const char* name, const char* tag = "");

// ---- Field mapping (computed once per record type, cached) ----

struct FieldInfo {
  std::string Key;
  int Num = 0;            // position of the field in its own record
  bool OmitEmpty = false;
  bool Flow = false;
  int Id = 0;             // position in FieldsList
  std::vector<int> Inline;  // path through inline records; empty for the record's own fields
  const TypeInfo* Type = nullptr;                 // the field's own type
  std::vector<void* (*)(void*)> Path;             // getters from the outer record to the field
};

struct StructInfo {
  std::string Name;
  std::unordered_map<std::string, int> FieldsMap;  // key -> index into FieldsList
  std::vector<FieldInfo> FieldsList;
  int InlineMap = -1;                     // field position of the inline map, or -1
  const TypeInfo* InlineMapType = nullptr;
  void* (*InlineMapGet)(void*) = nullptr;

  const FieldInfo* Find(std::string_view key) const;
};

// The field mapping of a record type; an error names the faulty declaration.
zp::Result<const StructInfo*> GetStructInfo(const TypeInfo* record);

// The field of `record` (an object of the mapped record type) that `f` names.
inline void* FieldPtr(void* record, const FieldInfo& f) {
  for (auto* g : f.Path) record = g(record);
  return record;
}
inline const void* FieldPtr(const void* record, const FieldInfo& f) {
  return FieldPtr(const_cast<void*>(record), f);
}

// ---- Implementation details of the descriptions ----

namespace internal {

template <class T>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Member = M;
};

template <class T>
concept HasUnmarshalYAML = requires(T& t, Unmarshaler& u) { { t.UnmarshalYAML(u) } -> std::same_as<zp::Status>; };
template <class T>
concept HasUnmarshalText = requires(T& t, std::string_view s) { { t.UnmarshalText(s) } -> std::same_as<zp::Status>; };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsStdMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct IsPointer : std::false_type {};
template <class T>
struct IsPointer<std::optional<T>> : std::true_type {};
template <class T>
struct IsPointer<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsPointer<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct MapTypes {
  using Key = typename T::key_type;
  using Val = typename T::mapped_type;
};
template <>
struct MapTypes<Map> {
  using Key = Value;
  using Val = Value;
};

std::string IntName(bool isSigned, int bits);
std::string FloatName(int bits);

template <class T>
RecordDesc Describe() {
  if constexpr (HasTraits<T>) {
    return RecordTraits<T>::Describe();
  } else {
    return T::YamlRecord();
  }
}

template <class T>
TypeInfo MakeTypeInfo() {
  TypeInfo t;
  t.create = [] { return static_cast<void*>(new T()); };
  t.destroy = [](void* p) { delete static_cast<T*>(p); };
  t.reset = [](void* p) { *static_cast<T*>(p) = T(); };
  t.moveAssign = [](void* d, void* s) { *static_cast<T*>(d) = std::move(*static_cast<T*>(s)); };
  if constexpr (HasUnmarshalYAML<T>) {
    t.unmarshalYAML = [](void* p, Unmarshaler& u) { return static_cast<T*>(p)->UnmarshalYAML(u); };
  }
  if constexpr (HasUnmarshalText<T>) {
    t.unmarshalText = [](void* p, std::string_view s) { return static_cast<T*>(p)->UnmarshalText(s); };
  }

  if constexpr (std::is_same_v<T, Value>) {
    t.kind = TypeKind::Untyped;
    t.name = [] { return std::string("interface {}"); };
  } else if constexpr (std::is_same_v<T, CustomTag>) {
    t.kind = TypeKind::CustomTag;
    t.name = [] { return std::string("yaml.CustomTag"); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    t.kind = TypeKind::String;
    t.name = [] { return std::string("string"); };
  } else if constexpr (std::is_same_v<T, bool>) {
    t.kind = TypeKind::Bool;
    t.name = [] { return std::string("bool"); };
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    t.kind = TypeKind::Int;
    t.bits = 64;
    t.isDuration = true;
    t.name = [] { return std::string("time.Duration"); };
    t.getInt = [](const void* p) { return static_cast<std::int64_t>(static_cast<const T*>(p)->count()); };
    t.setInt = [](void* p, std::int64_t v) { *static_cast<T*>(p) = T(v); };
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    t.kind = TypeKind::Time;
    t.name = [] { return std::string("time.Time"); };
    t.getTimeNanos = [](const void* p) {
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(static_cast<const T*>(p)->time_since_epoch()).count());
    };
    t.setTimeNanos = [](void* p, std::int64_t v) {
      *static_cast<T*>(p) = T(std::chrono::duration_cast<typename T::duration>(std::chrono::nanoseconds(v)));
    };
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    t.kind = TypeKind::Int;
    t.bits = static_cast<int>(sizeof(T) * 8);
    t.name = [] { return IntName(true, static_cast<int>(sizeof(T) * 8)); };
    t.getInt = [](const void* p) { return static_cast<std::int64_t>(*static_cast<const T*>(p)); };
    t.setInt = [](void* p, std::int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    t.kind = TypeKind::Uint;
    t.bits = static_cast<int>(sizeof(T) * 8);
    t.name = [] { return IntName(false, static_cast<int>(sizeof(T) * 8)); };
    t.getUint = [](const void* p) { return static_cast<std::uint64_t>(*static_cast<const T*>(p)); };
    t.setUint = [](void* p, std::uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (std::is_floating_point_v<T>) {
    t.kind = TypeKind::Float;
    t.bits = static_cast<int>(sizeof(T) * 8);
    t.name = [] { return FloatName(static_cast<int>(sizeof(T) * 8)); };
    t.getFloat = [](const void* p) { return static_cast<double>(*static_cast<const T*>(p)); };
    t.setFloat = [](void* p, double v) { *static_cast<T*>(p) = static_cast<T>(v); };
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    t.kind = TypeKind::List;
    t.isMapSlice = std::is_same_v<T, MapSlice>;
    t.name = [] { return std::is_same_v<T, MapSlice> ? std::string("yaml.MapSlice") : "[]" + TypeOf<E>()->Name(); };
    t.elem = [] { return TypeOf<E>(); };
    t.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    t.at = [](void* p, std::size_t i) { return static_cast<void*>(&(*static_cast<T*>(p))[i]); };
    t.append = [](void* p) { return static_cast<void*>(&static_cast<T*>(p)->emplace_back()); };
    t.popBack = [](void* p) { static_cast<T*>(p)->pop_back(); };
  } else if constexpr (IsArray<T>::value) {
    using E = typename T::value_type;
    t.kind = TypeKind::Array;
    t.len = std::tuple_size_v<T>;
    t.name = [] { return "[" + std::to_string(std::tuple_size_v<T>) + "]" + TypeOf<E>()->Name(); };
    t.elem = [] { return TypeOf<E>(); };
    t.size = [](const void*) { return std::tuple_size_v<T>; };
    t.at = [](void* p, std::size_t i) { return static_cast<void*>(&(*static_cast<T*>(p))[i]); };
  } else if constexpr (IsStdMap<T>::value || std::is_same_v<T, Map>) {
    using K = typename MapTypes<T>::Key;
    using V = typename MapTypes<T>::Val;
    t.kind = TypeKind::Map;
    t.isUntypedMap = std::is_same_v<T, Map>;
    t.name = [] {
      return std::is_same_v<T, Map> ? std::string("yaml.Map")
                                     : "map[" + TypeOf<K>()->Name() + "]" + TypeOf<V>()->Name();
    };
    t.key = [] { return TypeOf<K>(); };
    t.elem = [] { return TypeOf<V>(); };
    t.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    t.mapSet = [](void* m, void* k, void* v) {
      if constexpr (std::is_same_v<T, Map>) {
        static_cast<T*>(m)->Set(std::move(*static_cast<K*>(k)), std::move(*static_cast<V*>(v)));
      } else {
        (*static_cast<T*>(m))[std::move(*static_cast<K*>(k))] = std::move(*static_cast<V*>(v));
      }
    };
    t.mapHas = [](const void* m, const void* k) {
      if constexpr (std::is_same_v<T, Map>) {
        return static_cast<const T*>(m)->Contains(*static_cast<const K*>(k));
      } else {
        return static_cast<const T*>(m)->count(*static_cast<const K*>(k)) > 0;
      }
    };
    t.mapForEach = [](const void* m, void* ctx, bool (*fn)(void*, const void*, const void*)) {
      for (const auto& [k, v] : *static_cast<const T*>(m))
        if (!fn(ctx, &k, &v)) return;
    };
  } else if constexpr (IsPointer<T>::value) {
    using E = std::remove_cvref_t<decltype(*std::declval<T&>())>;
    t.kind = TypeKind::Pointer;
    t.name = [] { return "*" + TypeOf<E>()->Name(); };
    t.elem = [] { return TypeOf<E>(); };
    t.deref = [](void* p) -> void* {
      T& r = *static_cast<T*>(p);
      return r ? static_cast<void*>(&*r) : nullptr;
    };
    t.ensure = [](void* p) -> void* {
      T& r = *static_cast<T*>(p);
      if (!r) {
        if constexpr (std::is_same_v<T, std::optional<E>>) {
          r.emplace();
        } else if constexpr (std::is_same_v<T, std::unique_ptr<E>>) {
          r = std::make_unique<E>();
        } else {
          r = std::make_shared<E>();
        }
      }
      return static_cast<void*>(&*r);
    };
  } else if constexpr (std::is_same_v<T, MapItem>) {
    t.kind = TypeKind::Record;
    t.name = [] { return std::string("yaml.MapItem"); };
    t.record = [] {
      static const RecordDesc d{"yaml.MapItem",
                                {Field<&MapItem::Key>("Key"), Field<&MapItem::Value>("Value")}};
      return &d;
    };
  } else if constexpr (DescribedRecord<T>) {
    t.kind = TypeKind::Record;
    t.record = [] {
      static const RecordDesc d = Describe<T>();
      return &d;
    };
    t.name = [] { return TypeOf<T>()->record()->name; };
  } else {
    static_assert(sizeof(T) == 0, "this type has no YAML form: describe it as a record (see yaml/types.h)");
  }
  return t;
}

}  // namespace internal

template <class T>
const TypeInfo* TypeOf() {
  static const TypeInfo info = internal::MakeTypeInfo<std::remove_cv_t<T>>();
  return &info;
}

template <auto M>
FieldDesc Field(const char* name, const char* tag) {
  using Traits = internal::MemberOf<decltype(M)>;
  using C = typename Traits::Class;
  using F = typename Traits::Member;
  FieldDesc d;
  d.name = name;
  d.tag = tag;
  d.type = &TypeOf<F>;
  d.get = [](void* r) { return static_cast<void*>(&(static_cast<C*>(r)->*M)); };
  return d;
}

template <class T>
zp::Status Unmarshaler::Decode(T* out) {
  return DecodeInto(out, TypeOf<T>());
}

}  // namespace yaml
