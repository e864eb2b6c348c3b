/*
 * Implements the layered configuration store. Keys are lower-cased and split on dots, and every
 * tree coming in is rebuilt with lower-case mapping keys. Search looks up a path in a tree and Put
 * stores a value along one. Get asks the run-time tree, a changed bound flag, the environment, the
 * file tree and then the flag's own value, in that order. AllKeys and AllSettings gather keys from
 * every layer except the environment and rebuild a nested mapping through Get. ReadInConfig and
 * WriteConfigFile do their file input and output with POSIX calls that are retried on EINTR.
 */
#include "platform/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/files/files.h"
#include "platform/format/format.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace config {

namespace {

using files::ErrnoText;

// Only ASCII A–Z change; every other byte is kept.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "ZP-Deploy.URL" gives ["zp-deploy", "url"]. An empty key gives [""] and "a..b" gives ["a", "",
// "b"], so the result is never empty. On the last piece dot is npos, and substr clamps the length
// to the end of the string.
std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  std::string lower = Lower(key);
  std::size_t start = 0;
  while (true) {
    auto dot = lower.find('.', start);
    parts.push_back(lower.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Non-text keys, such as numbers, are turned into their default text form so they can serve as map
// keys.
std::string KeyText(const yaml::Value& key) { return key.IsString() ? key.AsString() : format::Default(key); }

// Mapping keys lower-cased at every depth, lists included; ordered mappings become mappings.
yaml::Value Insensitive(const yaml::Value& v) {
  // Keys that differ only in case land on the same lower-case key.
  auto fromEntries = [](auto&& entries) {
    yaml::Map m;
    for (const auto& [k, val] : entries) m.Set(Lower(KeyText(k)), Insensitive(val));
    return yaml::Value(std::move(m));
  };
  switch (v.kind()) {
    case yaml::Kind::Map: return fromEntries(v.AsMap().entries());
    // Copies the ordered entries into pairs so that the same lambda handles both mapping forms.
    case yaml::Kind::MapSlice: {
      std::vector<std::pair<yaml::Value, yaml::Value>> entries;
      for (const auto& item : v.AsMapSlice()) entries.emplace_back(item.Key, item.Value);
      return fromEntries(entries);
    }
    case yaml::Kind::List: {
      yaml::Value::List l;
      for (const auto& item : v.AsList()) l.push_back(Insensitive(item));
      return yaml::Value(std::move(l));
    }
    // Scalars keep their case; only keys are lowered.
    default: return v;
  }
}

// Finds the path below a mapping; a mapping key may itself hold dots ("zp-deploy.url" at the
// top), the longest such key first.
const yaml::Value* Search(const yaml::Value& node, const std::vector<std::string>& path, std::size_t from) {
  if (from == path.size()) return &node;
  if (!node.IsMap()) return nullptr;
  // Tries the longest joined key first. For the path [a, b, c] it tries "a.b.c", then "a.b", then
  // "a". When a longer key exists but the rest of the path is missing below it, a shorter key is
  // still tried.
  for (std::size_t n = path.size(); n > from; --n) {
    std::string key = path[from];
    for (std::size_t i = from + 1; i < n; ++i) key += "." + path[i];
    if (const yaml::Value* child = node.AsMap().Get(key)) {
      if (const yaml::Value* found = Search(*child, path, n)) return found;
    }
  }
  return nullptr;
}

// Stores the value at the path, making (or replacing with) mappings on the way.
void Put(yaml::Value& root, const std::vector<std::string>& path, yaml::Value value) {
  // Any non-mapping met on the way, such as a scalar at "a" when storing "a.b", is replaced by an
  // empty mapping, and its value is lost.
  yaml::Value* node = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!node->IsMap()) *node = yaml::Map();
    // operator[] creates missing intermediate entries.
    node = &node->AsMap()[path[i]];
  }
  if (!node->IsMap()) *node = yaml::Map();
  node->AsMap().Set(path.back(), std::move(value));
}

// Lists, scalars and nulls count as leaves; an empty mapping adds no key.
void LeafKeys(const yaml::Value& node, const std::string& prefix, std::set<std::string>& out) {
  if (!node.IsMap()) return;
  for (const auto& [k, v] : node.AsMap()) {
    std::string key = prefix.empty() ? KeyText(k) : prefix + "." + KeyText(k);
    if (v.IsMap()) {
      LeafKeys(v, key, out);
    } else {
      out.insert(key);
    }
  }
}

// Scalars in their text form; nothing for lists and mappings.
std::optional<std::string> ScalarText(const yaml::Value& v) {
  switch (v.kind()) {
    // Null counts as present with empty text, unlike lists and mappings, which give nullopt and
    // make UnmarshalKey fail.
    case yaml::Kind::Null: return std::string();
    case yaml::Kind::Bool: return std::string(v.AsBool() ? "true" : "false");
    case yaml::Kind::Int: return std::to_string(v.AsInt());
    case yaml::Kind::Uint: return std::to_string(v.AsUint());
    // Shortest form with no exponent: 1000000.0 becomes "1000000" and 1.5 stays "1.5".
    case yaml::Kind::Float: return format::FormatFloat(v.AsFloat(), 'f', -1);
    case yaml::Kind::String: return v.AsString();
    case yaml::Kind::CustomTag: return v.AsCustomTag().Value;
    default: return std::nullopt;
  }
}

}  // namespace

// Only lower-case ASCII letters are raised. "zp-deploy.url" gives "ZP_DEPLOY_URL", so "a-b" and
// "a.b" share one variable.
std::string EnvName(std::string_view key) {
  std::string name(key);
  for (char& c : name) {
    if (c == '-' || c == '.') {
      c = '_';
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

// Both trees start as mappings so that Search and Put work before any read or Set. The environment
// is read through getenv unless SetEnvLookup replaces it.
Store::Store() : override_(yaml::Map()), file_(yaml::Map()) {
  env_ = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

// Replaces any earlier value at the same path and clears scalars met on the way.
void Store::Set(std::string_view key, yaml::Value value) { Put(override_, SplitKey(key), Insensitive(value)); }

zp::Status Store::BindFlag(std::string_view key, const cli::Flag* flag) {
  if (flag == nullptr) return format::Errorf("flag for %q is nil", key);
  // The key is stored lower-cased but whole, and Get matches it against the whole lower-cased key.
  // Binding a key again replaces the earlier flag.
  flags_[Lower(key)] = flag;
  return {};
}

std::optional<yaml::Value> Store::FromEnv(const std::string& key) const {
  // Nothing comes from the environment until AutomaticEnv is called, or when the lookup has been
  // cleared.
  if (!automaticEnv_ || !env_) return std::nullopt;
  auto v = env_(EnvName(key));
  // An empty variable counts as unset, so the lookup falls through to the file.
  if (!v || v->empty()) return std::nullopt;
  return yaml::Value(*v);
}

yaml::Value Store::Get(std::string_view key) const {
  std::string lower = Lower(key);
  std::vector<std::string> path = SplitKey(lower);
  // The run-time tree wins even over a flag given on this run.
  if (const yaml::Value* v = Search(override_, path, 0)) return *v;
  auto flag = flags_.find(lower);
  if (flag != flags_.end() && flag->second->Changed()) return flag->second->Value();
  if (auto v = FromEnv(lower)) return *v;
  if (const yaml::Value* v = Search(file_, path, 0)) return *v;
  // An unchanged bound flag answers last, so a file value beats its default.
  if (flag != flags_.end()) return flag->second->Value();
  return yaml::Value();
}

std::string Store::GetString(std::string_view key) const { return ScalarText(Get(key)).value_or(""); }

zp::Result<std::vector<TextMap>> Store::UnmarshalKey(std::string_view key) const {
  yaml::Value v = Get(key);
  std::vector<TextMap> out;
  // Turns one item into a TextMap. The index is used only in error messages such as "'r[0]'
  // expected a map, got 'string'". A null item gives an empty map.
  auto entry = [&](const yaml::Value& item, std::size_t index) -> zp::Status {
    TextMap m;
    if (!item.IsNull()) {
      if (!item.IsMap()) {
        return format::Errorf("'%s[%d]' expected a map, got '%s'", key, index, yaml::KindName(item.kind()));
      }
      for (const auto& [k, val] : item.AsMap()) {
        auto text = ScalarText(val);
        if (!text) {
          return format::Errorf("'%s[%d][%s]' expected type 'string', got '%s'", key, index, KeyText(k),
                                yaml::KindName(val.kind()));
        }
        m[KeyText(k)] = *text;
      }
    }
    out.push_back(std::move(m));
    return {};
  };
  switch (v.kind()) {
    // A missing key gives an empty list, not an error.
    case yaml::Kind::Null: return out;
    // A single mapping becomes a one-item list.
    case yaml::Kind::Map:
      if (zp::Status st = entry(v, 0); !st.ok()) return st.error();
      return out;
    case yaml::Kind::List:
      for (std::size_t i = 0; i < v.AsList().size(); ++i) {
        if (zp::Status st = entry(v.AsList()[i], i); !st.ok()) return st.error();
      }
      return out;
    default:
      return format::Errorf("'%s' expected a list of maps, got '%s'", key, yaml::KindName(v.kind()));
  }
}

std::vector<std::string> Store::AllKeys() const {
  // The set removes duplicates across layers and sorts the keys. Bound flags count even when they
  // were never given.
  std::set<std::string> keys;
  LeafKeys(override_, "", keys);
  LeafKeys(file_, "", keys);
  for (const auto& [k, f] : flags_) keys.insert(k);
  return {keys.begin(), keys.end()};
}

yaml::Value Store::AllSettings() const {
  yaml::Value out = yaml::Map();
  for (const auto& key : AllKeys()) {
    yaml::Value v = Get(key);
    // Keys whose winning value is null, such as a file entry written "~" with no other layer, are
    // dropped.
    if (v.IsNull()) continue;
    // Re-splits each dotted key, so a key written whole in the file, such as "zp-deploy.url", is
    // written back nested.
    Put(out, SplitKey(key), std::move(v));
  }
  return out;
}

zp::Status Store::WriteConfigAs(const std::string& path) const {
  auto text = yaml::Marshal(AllSettings());
  if (!text) return text.error();
  return WriteConfigFile(path, *text);
}

zp::Status Store::ReadConfigValue(const yaml::Value& tree) {
  // An empty document parses to null and clears the file layer.
  if (tree.IsNull()) {
    file_ = yaml::Map();
    return {};
  }
  // The shape is checked before assigning, so a rejected tree leaves the earlier file layer in
  // place.
  if (!tree.IsMap() && !tree.IsMapSlice()) {
    return format::Errorf("While parsing config: the configuration is a %s, not a mapping", yaml::KindName(tree.kind()));
  }
  file_ = Insensitive(tree);
  return {};
}

zp::Status Store::ReadConfig(std::string_view bytes) {
  yaml::Value doc;
  if (zp::Status st = yaml::Unmarshal(bytes, &doc); !st.ok()) {
    return format::Errorf("While parsing config: %s", st.error().message());
  }
  return ReadConfigValue(doc);
}

zp::Status Store::ReadInConfig() {
  // This error carries a code that callers can test with Is, unlike the open and read errors
  // below.
  if (configFile_.empty()) return zp::Error(kConfigFileNotFound, "Config File Not Found");
  int fd = ::open(configFile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return format::Errorf("open %s: %s", configFile_, ErrnoText(errno));
  std::string bytes;
  char buf[8192];
  // Reads until read returns 0. EINTR is retried. Any other error saves errno before close can
  // change it. A directory opens but fails here with "is a directory".
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return format::Errorf("read %s: %s", configFile_, ErrnoText(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadConfig(bytes);
}

Store& Global() {
  // Built on first use; a function-local static is initialised once even under concurrent calls.
  static Store store;
  return store;
}

zp::Status WriteConfigFile(const std::string& path, std::string_view bytes) {
  // Missing folders first; a failure here shows as the failure to open the file below.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) ::mkdir(dir.c_str(), 0700);
  }
  // Opening without O_CREAT first truncates an existing file and leaves its mode as it was.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // Only a missing file is created, with 0600; O_EXCL makes this open fail if the file appeared in
  // between.
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return format::Errorf("open %s: %s", path, ErrnoText(errno));
  std::size_t done = 0;
  // write may write less than asked, so the loop continues from the last offset until every byte
  // is written.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return format::Errorf("write %s: %s", path, ErrnoText(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported, since it can be the first sign that data was not written.
  if (::close(fd) != 0) return format::Errorf("close %s: %s", path, ErrnoText(errno));
  return {};
}

}  // namespace config
