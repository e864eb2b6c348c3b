// Field mapping of records: which mapping key belongs to which field, parsed once per record
// type from the fields' tag texts and kept for the life of the process.
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "yaml/types.h"
#include "yaml/yamlerror.h"

namespace yaml {

namespace internal {

// Signed 32-bit types are named plainly ("int") and every other width gets its bit count, so bits
// 64 gives "int64" and unsigned 8 gives "uint8".
std::string IntName(bool isSigned, int bits) {
  std::string base = isSigned ? "int" : "uint";
  return bits == 32 ? base : base + std::to_string(bits);
}

// Unlike IntName, the bit count is always appended: "float32" or "float64".
std::string FloatName(int bits) { return "float" + std::to_string(bits); }

}  // namespace internal

// Every message gets the "yaml: " prefix; this throws and never returns.
void Fail(std::string_view message) { throw YamlError{zp::Error("yaml: " + std::string(message))}; }

// Wraps s in double quotes for messages. Quote, backslash and the named control characters get
// short escapes, and other control bytes and DEL become \x with two lowercase hex digits. For
// example, byte 0x1b gives hex[1] and hex[11], so "\x1b".
std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      // Bytes from 0x80 up are copied unchanged, so multi-byte UTF-8 sequences stay intact.
      out += static_cast<char>(c);  // UTF-8 passes through
    }
  }
  return out + "\"";
}

// The returned pointer points into FieldsList of a cached mapping, so it stays valid for the
// process. Unknown keys give nullptr, and so do keys of fields skipped with "-".
const FieldInfo* StructInfo::Find(std::string_view key) const {
  auto it = FieldsMap.find(std::string(key));
  return it == FieldsMap.end() ? nullptr : &FieldsList[static_cast<std::size_t>(it->second)];
}

namespace {

// Reads a Go-style quoted text ("..." with backslash escapes); false when malformed.
bool Unquote(std::string_view q, std::string* out) {
  // A lone `"` is both front and back, so the size check is what rejects it.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  out->clear();
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    // An unescaped quote inside the text ends it too early, so the text is malformed.
    if (c == '"') return false;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash right before the closing quote would consume that quote, so it is rejected.
    if (++i + 1 >= q.size()) return false;
    switch (q[i]) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case '\'': out->push_back('\''); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case 'a': out->push_back('\a'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'v': out->push_back('\v'); break;
      default: return false;
    }
  }
  return true;
}

// The value of the entry `key:"value"` of a tag text, as field tags are read.
bool LookupTag(std::string_view tag, std::string_view key, std::string* value) {
  // Each pass skips spaces, reads a name and then a quoted value. For `json:"x" yaml:",omitempty"`
  // with key "yaml", the json entry is passed over and ",omitempty" is returned.
  while (!tag.empty()) {
    std::size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    if (tag.empty()) break;
    i = 0;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' && tag[i] != '"' &&
           tag[i] != 0x7f)
      ++i;
    // An empty name, a name running to the end, or a name not followed directly by `:"` stops the
    // scan, so later entries are never reached.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    // This leaves tag starting at the opening quote, which is why the scan below starts at 1.
    tag.remove_prefix(i + 1);
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // A backslash skips the next character, so an escaped quote does not end the value.
      if (tag[i] == '\\') ++i;
      ++i;
    }
    if (i >= tag.size()) break;
    std::string_view qvalue = tag.substr(0, i + 1);
    tag.remove_prefix(i + 1);
    // The first entry with the name wins. A malformed value makes the lookup fail rather than
    // moving on.
    if (name == key) return Unquote(qvalue, value);
  }
  return false;
}

// Always returns at least one piece: "" gives {""}, and "name," gives {"name", ""}. Build then
// reports that trailing empty piece as an unsupported flag.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The map is allocated and never deleted, so it is not destroyed at exit. Mapping pointers handed
// out stay valid for the whole process.
std::shared_mutex cacheMu;
std::unordered_map<const TypeInfo*, std::unique_ptr<StructInfo>>& Cache() {
  static auto* cache = new std::unordered_map<const TypeInfo*, std::unique_ptr<StructInfo>>();
  return *cache;
}

// Fields are visited in declaration order. Num is the declaration index, while Id is the position
// in FieldsList, so the two differ once a field is skipped or a record is inlined.
zp::Result<std::unique_ptr<StructInfo>> Build(const TypeInfo* type) {
  const RecordDesc* desc = type->record();
  auto info = std::make_unique<StructInfo>();
  info->Name = desc->name;
  const std::string& st = desc->name;
  for (std::size_t i = 0; i < desc->fields.size(); ++i) {
    const FieldDesc& fd = desc->fields[i];
    FieldInfo f;
    f.Num = static_cast<int>(i);
    f.Type = fd.type();
    f.Path = {fd.get};

    // Without a non-empty yaml entry, a tag holding no ':' is taken whole as the options
    // ("label"). Any other tag, such as `json:"x"`, leaves the options empty, so the default key
    // is used.
    std::string tagText = fd.tag;
    std::string opts;
    if (!LookupTag(tagText, "yaml", &opts) || opts.empty()) {
      opts.clear();
      if (tagText.find(':') == std::string::npos) opts = tagText;
    }
    if (opts == "-") continue;

    bool inl = false;
    std::vector<std::string> parts = Split(opts, ',');
    // parts[0] is the key and the rest are flags; Split guarantees that parts[0] exists.
    for (std::size_t p = 1; p < parts.size(); ++p) {
      if (parts[p] == "omitempty") {
        f.OmitEmpty = true;
      } else if (parts[p] == "flow") {
        f.Flow = true;
      } else if (parts[p] == "inline") {
        inl = true;
      } else {
        return zp::Error("Unsupported flag " + Quote(parts[p]) + " in tag " + Quote(opts) + " of type " + st);
      }
    }
    std::string key = parts[0];

    if (inl) {
      // An inline map does not go into FieldsList. Only its position, type and getter are kept,
      // and at most one is allowed.
      if (f.Type->kind == TypeKind::Map) {
        if (info->InlineMap >= 0) return zp::Error("Multiple ,inline maps in struct " + st);
        if (f.Type->Key()->kind != TypeKind::String)
          return zp::Error("Option ,inline needs a map with string keys in struct " + st);
        info->InlineMap = f.Num;
        info->InlineMapType = f.Type;
        info->InlineMapGet = fd.get;
      } else if (f.Type->kind == TypeKind::Record) {
        auto inner = GetStructInfo(f.Type);
        if (!inner.ok()) return inner.error();
        for (const FieldInfo& in : (*inner)->FieldsList) {
          // This only catches clashes with keys already added. An own field declared later that
          // clashes is caught by the check below.
          if (info->FieldsMap.count(in.Key)) return zp::Error("Duplicated key '" + in.Key + "' in struct " + st);
          FieldInfo g = in;
          g.Inline.clear();
          g.Inline.push_back(f.Num);
          if (in.Inline.empty()) {
            g.Inline.push_back(in.Num);
          } else {
            g.Inline.insert(g.Inline.end(), in.Inline.begin(), in.Inline.end());
          }
          g.Path.insert(g.Path.begin(), fd.get);
          g.Id = static_cast<int>(info->FieldsList.size());
          info->FieldsMap[g.Key] = g.Id;
          info->FieldsList.push_back(std::move(g));
        }
      } else {
        return zp::Error("Option ,inline needs a struct value field");
      }
      continue;
    }

    // An empty key falls back to the lower-cased declared name: "UserName" becomes "username".
    f.Key = key.empty() ? Lower(fd.name) : key;
    if (info->FieldsMap.count(f.Key)) return zp::Error("Duplicated key '" + f.Key + "' in struct " + st);
    f.Id = static_cast<int>(info->FieldsList.size());
    info->FieldsMap[f.Key] = f.Id;
    info->FieldsList.push_back(std::move(f));
  }
  return info;
}

}  // namespace

// The fast path takes a shared lock only. Build runs with no lock held, so its nested
// GetStructInfo calls for inline records can lock on their own.
zp::Result<const StructInfo*> GetStructInfo(const TypeInfo* type) {
  {
    std::shared_lock lock(cacheMu);
    auto it = Cache().find(type);
    if (it != Cache().end()) return static_cast<const StructInfo*>(it->second.get());
  }
  auto built = Build(type);
  // Failures are not cached, so every later call builds again and fails with the same message.
  if (!built.ok()) return built.error();
  std::unique_lock lock(cacheMu);
  // A mapping built at the same time by another thread is equal; the first one stays so that
  // pointers already handed out remain valid.
  auto it = Cache().emplace(type, std::move(*built)).first;
  return static_cast<const StructInfo*>(it->second.get());
}

}  // namespace yaml
