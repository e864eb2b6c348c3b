/*
 * Converts a YAML value into a nlohmann::json tree (ToJson), then writes that tree by hand as
 * compact JSON. The writer escapes <, >, &, U+2028, U+2029 and invalid UTF-8, and picks each
 * float's notation from its size. Keys come out sorted because the default nlohmann::json object
 * stores them in a std::map. Md5Hex digests that text with OpenSSL's EVP MD5 and writes it as
 * lower-case hex. Md5HashFromFilteredMap narrows the map first, so an entry it leaves out cannot
 * make the conversion fail.
 */
#include "blueprintlib/pkg/util/hash.h"

#include <openssl/evp.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/format/format.h"

namespace util {
namespace {

using nlohmann::json;

// Builds the JSON tree; its objects keep keys in byte order. Only the outermost map has text
// keys; a map inside it has keys of any type, as the YAML reader makes them, and JSON has no
// object for it.
zp::Status ToJson(const yaml::Value& v, json& out, bool outermost = false) {
  switch (v.kind()) {
    case yaml::Kind::Null: out = nullptr; return {};
    case yaml::Kind::Bool: out = v.AsBool(); return {};
    case yaml::Kind::Int: out = v.AsInt(); return {};
    case yaml::Kind::Uint: out = v.AsUint(); return {};
    case yaml::Kind::Float:
      // JSON has no text for NaN or the infinities, so these abort the whole conversion.
      if (std::isnan(v.AsFloat()) || std::isinf(v.AsFloat())) {
        return format::Errorf("json: unsupported value: %v", v);
      }
      out = v.AsFloat();
      return {};
    case yaml::Kind::String: out = v.AsString(); return {};
    // A custom tag becomes an object with exactly the fields "Tag" and "Value".
    case yaml::Kind::CustomTag:
      out = json::object({{"Tag", v.AsCustomTag().Tag}, {"Value", v.AsCustomTag().Value}});
      return {};
    case yaml::Kind::List: {
      out = json::array();
      for (const auto& item : v.AsList()) {
        json j;
        if (auto st = ToJson(item, j); !st.ok()) return st;
        out.push_back(std::move(j));
      }
      return {};
    }
    // An ordered map keeps its order as an array of {"Key","Value"} objects, and its keys may be
    // of any kind.
    case yaml::Kind::MapSlice: {
      out = json::array();
      for (const auto& item : v.AsMapSlice()) {
        json k, val;
        if (auto st = ToJson(item.Key, k); !st.ok()) return st;
        if (auto st = ToJson(item.Value, val); !st.ok()) return st;
        out.push_back(json::object({{"Key", std::move(k)}, {"Value", std::move(val)}}));
      }
      return {};
    }
    case yaml::Kind::Map: {
      // Any map below the outermost value fails, even one whose keys are all texts.
      if (!outermost) return zp::Error("json: unsupported type: map[interface {}]interface {}");
      out = json::object();
      for (const auto& [k, val] : v.AsMap()) {
        // Keys of the outermost map must be texts; the first key that is not a text ends the
        // conversion with an error.
        if (!k.IsString()) {
          return format::Errorf("json: unsupported type: map with %s key %v", yaml::KindName(k.kind()), k);
        }
        json j;
        if (auto st = ToJson(val, j); !st.ok()) return st;
        out[k.AsString()] = std::move(j);
      }
      return {};
    }
  }
  return {};
}

void WriteString(const std::string& s, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence; anything invalid becomes U+FFFD, one byte at a time.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // Keeps the payload bits of the lead byte; for len 0 the value is unused because valid is
    // already false.
    std::uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    // Lead bytes C0 and C1 and anything above F4 cannot start a valid sequence, and neither can a
    // sequence cut short at the end of the text.
    bool valid = len != 0 && c <= 0xF4 && c >= 0xC2 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      // Each continuation byte must have the form 10xxxxxx.
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (valid) {
      // Rejects overlong forms (e.g. E0 80 80 decodes to 0, which is below 0x800), surrogates, and
      // values above 0x10FFFF.
      static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
    }
    if (!valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // E2 80 A8 and E2 80 A9 decode to these two code points and are escaped; every other valid
    // sequence is copied byte for byte.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out.push_back('"');
}

std::string FloatText(double d) {
  double a = std::fabs(d);
  // Exponent form is used below 1e-6 and from 1e21 up; zero stays plain, so -0.0 gives "-0".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  std::string s = format::FormatFloat(d, exp ? 'e' : 'f', -1);
  // "1e-07" -> "1e-7"
  std::size_t n = s.size();
  // Only a two-digit negative exponent has the padding zero; positive exponents such as "1e+21"
  // are left as they are.
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

void Write(const json& j, std::string& out) {
  switch (j.type()) {
    case json::value_t::null: out += "null"; break;
    case json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
    case json::value_t::number_float: out += FloatText(j.get<double>()); break;
    case json::value_t::string: WriteString(j.get_ref<const std::string&>(), out); break;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : j) {
        if (!first) out.push_back(',');
        first = false;
        Write(item, out);
      }
      out.push_back(']');
      break;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // items() follows the object's stored order, which is sorted by key bytes; keys are escaped
      // the same way as string values.
      for (const auto& [k, item] : j.items()) {
        if (!first) out.push_back(',');
        first = false;
        WriteString(k, out);
        out.push_back(':');
        Write(item, out);
      }
      out.push_back('}');
      break;
    }
    default: break;
  }
}

// The 16-byte digest becomes 32 hex digits, high nibble first.
std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

zp::Result<std::string> CanonicalJSON(const yaml::Value& v) {
  json j;
  // Only the top-level value may be a map with text keys.
  if (auto st = ToJson(v, j, true); !st.ok()) return st.error();
  std::string out;
  Write(j, out);
  return out;
}

zp::Result<std::string> Md5HashFromMap(const yaml::Map& m) {
  auto text = CanonicalJSON(yaml::Value(m));
  if (!text.ok()) return text.error();
  return Md5Hex(*text);
}

zp::Result<std::string> Md5HashFromFilteredMap(const yaml::Map& m, const std::vector<yaml::Value>& keys,
                                               bool exclude) {
  // An empty key list means the whole map, whatever exclude says.
  if (keys.empty()) return Md5HashFromMap(m);
  auto listed = [&](const yaml::Value& key) {
    for (const auto& k : keys) {
      // Only text keys are compared, so a listed value that is not a text never matches.
      if (k.IsString() && key.IsString() && k.AsString() == key.AsString()) return true;
    }
    return false;
  };
  yaml::Map filtered;
  for (const auto& [k, v] : m) {
    // When exclude is false the listed entries are kept; when it is true the unlisted ones are
    // kept.
    if (listed(k) != exclude) filtered.Set(k, v);
  }
  return Md5HashFromMap(filtered);
}

}  // namespace util
