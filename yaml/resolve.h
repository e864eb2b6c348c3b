// What a scalar is: the resolver turns a tag and a text into a resolved tag and a typed value.
// Scalars under application tags come back as CustomTag values, uninterpreted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "yaml/value.h"

namespace yaml {

inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// An instant: nanoseconds since 1970-01-01 UTC.
struct Timestamp {
  std::int64_t unixNanos = 0;
};

struct Resolved {
  std::string tag;  // the resolved tag (full form)
  Value value;      // for a timestamp: the text as written
  std::optional<Timestamp> time;  // set for the timestamp tag
};

// Resolves a scalar; raises "cannot decode %s `%s` as a %s" when the text cannot have the tag.
Resolved Resolve(std::string_view tag, std::string_view text);

// The longest word the resolver reads as a bool, null, special float or merge key: longer texts
// starting with a letter are strings.
inline constexpr std::size_t kLongestResolvedWord = 5;

// Whether an untagged plain text is a string by its first character alone (no other kind can
// begin with it): a cheap test that saves a Resolve call.
bool PlainIsString(std::string_view text);

// The value an untyped decode gives an untagged plain text, for the common texts (strings, words,
// decimal integers, floats with a dot), taking the text; false where only Resolve can tell.
bool ResolvePlain(std::string& text, Value* out);

// "tag:yaml.org,2002:int" -> "!!int"; other tags unchanged.
std::string ShortTag(std::string_view tag);

std::optional<Timestamp> ParseTimestamp(std::string_view text);

// Base64 of binary data as the writer puts it: one line below 70 characters, else lines of 70
// characters each ended by "\n".
std::string EncodeBase64(std::string_view data);
// Standard Base64; nullopt when the text is not valid.
std::optional<std::string> DecodeBase64(std::string_view text);

// The number recognisers, also used by the writer to tell whether a text needs quotes.
std::optional<double> ParseYamlFloat(std::string_view text);  // matches the float pattern and reads
bool IsBase60Float(std::string_view text);

}  // namespace yaml
