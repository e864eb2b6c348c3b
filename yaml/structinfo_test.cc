/*
 * Checks the field mappings built from tag texts: the keys, flags, Num and Id of each field, the
 * Inline paths and getter chains of nested inline records, and that FieldPtr reaches the right
 * member through them. It also checks the exact message for each kind of declaration fault.
 * Successful mappings come back as the same pointer on later calls, while failures are rebuilt and
 * fail again.
 */
#include <gtest/gtest.h>

#include "yaml/yaml.h"

namespace {

using yaml::Field;
using yaml::GetStructInfo;
using yaml::TypeOf;

// Covers a default key, an explicit yaml key, a skipped field, a bare tag used as the key, a tag
// whose yaml entry has flags only, and several flags together.
struct Basic {
  std::string Name;
  std::string APIVersion;
  std::string Secret;
  std::string Label;
  int UserName = 0;
  std::vector<int> Both;
  static yaml::RecordDesc YamlRecord() {
    return {"t.Basic",
            {Field<&Basic::Name>("Name"), Field<&Basic::APIVersion>("APIVersion", R"(yaml:"apiVersion")"),
             Field<&Basic::Secret>("Secret", R"(yaml:"-")"), Field<&Basic::Label>("Label", "label"),
             Field<&Basic::UserName>("UserName", R"(json:"x" yaml:",omitempty")"),
             Field<&Basic::Both>("Both", R"(yaml:"both,omitempty,flow")")}};
  }
};

TEST(StructInfo, KeysAndFlags) {
  auto info = GetStructInfo(TypeOf<Basic>());
  ASSERT_TRUE(info.ok()) << info.error().message();
  const auto& l = (*info)->FieldsList;
  // Six declared fields, but Secret's "-" drops it, leaving five entries.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].Key, "name");
  EXPECT_EQ(l[1].Key, "apiVersion");
  EXPECT_EQ(l[2].Key, "label");
  // Num counts the skipped Secret, so Label is declaration index 3 but list position 2.
  EXPECT_EQ(l[2].Num, 3);
  // The json entry is ignored. The yaml entry's empty key falls back to the lower-cased name.
  EXPECT_EQ(l[3].Key, "username");
  EXPECT_TRUE(l[3].OmitEmpty);
  EXPECT_FALSE(l[3].Flow);
  EXPECT_EQ(l[4].Key, "both");
  EXPECT_TRUE(l[4].OmitEmpty);
  EXPECT_TRUE(l[4].Flow);
  EXPECT_EQ(l[4].Id, 4);
  // A skipped field has no key at all.
  EXPECT_EQ((*info)->Find("secret"), nullptr);
  EXPECT_EQ((*info)->InlineMap, -1);
  // The same mapping every time.
  EXPECT_EQ(*GetStructInfo(TypeOf<Basic>()), *info);
}

struct Y {
  int B = 0;
  static yaml::RecordDesc YamlRecord() { return {"t.Y", {Field<&Y::B>("B")}}; }
};
struct X {
  int A = 0;
  Y Inner;
  std::map<std::string, int> Extra;
  static yaml::RecordDesc YamlRecord() {
    return {"t.X",
            {Field<&X::A>("A"), Field<&X::Inner>("Inner", R"(yaml:",inline")"),
             Field<&X::Extra>("Extra", R"(yaml:",inline")")}};
  }
};
// R inlines X, which in turn inlines Y and also holds an inline map. This gives a two-level path
// and a map that must not reach R.
struct R {
  X Outer;
  std::string C;
  static yaml::RecordDesc YamlRecord() {
    return {"t.R", {Field<&R::Outer>("Outer", R"(yaml:",inline")"), Field<&R::C>("C")}};
  }
};

TEST(StructInfo, InlinePaths) {
  auto info = GetStructInfo(TypeOf<R>());
  ASSERT_TRUE(info.ok()) << info.error().message();
  const auto& l = (*info)->FieldsList;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Key, "a");
  // R.Outer is field 0 of R and A is field 0 of X, giving {0, 0}.
  EXPECT_EQ(l[0].Inline, (std::vector<int>{0, 0}));
  EXPECT_EQ(l[1].Key, "b");
  // R.Outer (0), then X.Inner (1), then Y.B (0).
  EXPECT_EQ(l[1].Inline, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(l[2].Key, "c");
  EXPECT_TRUE(l[2].Inline.empty());
  EXPECT_EQ(l[2].Id, 2);
  // The inner inline map is not carried over.
  EXPECT_EQ((*info)->InlineMap, -1);
  auto xinfo = GetStructInfo(TypeOf<X>());
  ASSERT_TRUE(xinfo.ok());
  // Extra is X's third declared field, so its Num is 2.
  EXPECT_EQ((*xinfo)->InlineMap, 2);

  R r;
  *static_cast<int*>(yaml::FieldPtr(&r, l[1])) = 7;
  EXPECT_EQ(r.Outer.Inner.B, 7);
}

struct BadFlag {
  std::string Name;
  static yaml::RecordDesc YamlRecord() {
    return {"t.BadFlag", {Field<&BadFlag::Name>("Name", R"(yaml:"name,required")")}};
  }
};
// The trailing comma yields an empty flag, which is reported as unsupported.
struct EmptyFlag {
  std::string Name;
  static yaml::RecordDesc YamlRecord() {
    return {"t.EmptyFlag", {Field<&EmptyFlag::Name>("Name", R"(yaml:"name,")")}};
  }
};
// "NAME" lower-cases to "name", the same key as Name.
struct DupKey {
  std::string Name, NAME;
  static yaml::RecordDesc YamlRecord() {
    return {"t.DupKey", {Field<&DupKey::Name>("Name"), Field<&DupKey::NAME>("NAME")}};
  }
};
// The key "a" of A clashes with X's A, which is inlined under In.
struct DupInline {
  std::string A;
  X In;
  static yaml::RecordDesc YamlRecord() {
    return {"t.DupInline", {Field<&DupInline::A>("A"), Field<&DupInline::In>("In", R"(yaml:",inline")")}};
  }
};
struct TwoMaps {
  std::map<std::string, int> M1, M2;
  static yaml::RecordDesc YamlRecord() {
    return {"t.TwoMaps",
            {Field<&TwoMaps::M1>("M1", R"(yaml:",inline")"), Field<&TwoMaps::M2>("M2", R"(yaml:",inline")")}};
  }
};
struct IntKeys {
  std::map<int, int> M;
  static yaml::RecordDesc YamlRecord() { return {"t.IntKeys", {Field<&IntKeys::M>("M", R"(yaml:",inline")")}}; }
};
// std::optional is of kind Pointer, not Record, so it cannot be inlined.
struct InlinePtr {
  std::optional<Y> P;
  static yaml::RecordDesc YamlRecord() {
    return {"t.InlinePtr", {Field<&InlinePtr::P>("P", R"(yaml:",inline")")}};
  }
};

TEST(StructInfo, DeclarationFaults) {
  struct Case {
    const yaml::TypeInfo* type;
    std::string want;
  } cases[] = {
      {TypeOf<BadFlag>(), R"(Unsupported flag "required" in tag "name,required" of type t.BadFlag)"},
      {TypeOf<EmptyFlag>(), R"(Unsupported flag "" in tag "name," of type t.EmptyFlag)"},
      {TypeOf<DupKey>(), "Duplicated key 'name' in struct t.DupKey"},
      {TypeOf<DupInline>(), "Duplicated key 'a' in struct t.DupInline"},
      {TypeOf<TwoMaps>(), "Multiple ,inline maps in struct t.TwoMaps"},
      {TypeOf<IntKeys>(), "Option ,inline needs a map with string keys in struct t.IntKeys"},
      {TypeOf<InlinePtr>(), "Option ,inline needs a struct value field"},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {  // nothing cached: the second call fails alike
      auto info = GetStructInfo(c.type);
      ASSERT_FALSE(info.ok()) << c.want;
      EXPECT_EQ(info.error().message(), c.want);
    }
  }
}

}  // namespace
