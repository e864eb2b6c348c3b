// List and dictionary functions.
#include <algorithm>

#include "platform/format/format.h"
#include "platform/template/funcs.h"

namespace tmpl::lib {

namespace {

using List = yaml::Value::List;

Value ListValue(List l) { return Value(yaml::Value(std::move(l))); }

// Membership is by DeepEqual, a linear scan per query. Because of this, uniq and without take
// quadratic time in the list length.
bool Has(const List& l, const yaml::Value& v) {
  return std::any_of(l.begin(), l.end(), [&](const yaml::Value& e) { return DeepEqual(e, v); });
}

// Old contents of maps changed in place stay alive until the process ends their execution:
// values read before the change may still point into them.
thread_local std::vector<yaml::Value>* graveyard = nullptr;

// The old contents move into the vector installed by SetGraveyard, or, if none is set, into a
// per-thread fallback that nothing here clears. The replacement is then assigned into the same
// node, so the node's address is unchanged while Refs into the old contents stay valid.
void Retire(yaml::Value* node, yaml::Value replacement) {
  static thread_local std::vector<yaml::Value> fallback;
  std::vector<yaml::Value>& g = graveyard ? *graveyard : fallback;
  g.push_back(std::move(*node));
  *node = std::move(replacement);
}

// The map node of a value for functions that change it in place.
yaml::Value* MutableMap(std::string_view fn, const Value& v) {
  // Anything other than a map is rejected, nil included. M, by contrast, reads nil as an empty
  // dict.
  if (!v.IsMap()) Fail(format::Sprintf("%s: first argument must be a dict, got %s", std::string(fn), TypeName(v)));
  return v.Mutable();
}

// Merges src into dst: dst keeps its values unless `overwrite`, nested maps merge.
void MergeInto(yaml::Map& dst, const yaml::Map& src, bool overwrite) {
  // A key missing from dst is copied over, and keys holding maps on both sides are merged
  // recursively. Every other key is decided by the emptiness rule on the replacing line.
  for (const auto& [k, sv] : src) {
    yaml::Value* dv = dst.Get(k);
    if (!dv) {
      dst.Set(k, sv);
      continue;
    }
    if (dv->IsMap() && sv.IsMap()) {
      MergeInto(dv->AsMap(), sv.AsMap(), overwrite);
      continue;
    }
    bool dstEmpty = IsEmpty(Value(*dv));
    bool srcEmpty = IsEmpty(Value(sv));
    // With merge (no overwrite), an empty dst value is always replaced and a non-empty one is
    // never replaced: dst 0 with src 5 gives 5, and dst 3 with src 5 stays 3. With mergeOverwrite,
    // a non-empty src always wins: dst 3 with src 5 gives 5, and dst 3 with src "" stays 3.
    if (dstEmpty ? !srcEmpty || !overwrite : (overwrite && !srcEmpty)) *dv = sv;
  }
}

Value Merge(Args a, bool overwrite) {
  yaml::Value* dst = MutableMap(overwrite ? "mergeOverwrite" : "merge", a[0]);
  // Sources merge into a copy. Only after every source is merged does that copy replace the node
  // through Retire.
  yaml::Value merged = *dst;
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Nil sources are skipped; M would also read them as an empty dict.
    if (a[i].IsNil()) continue;
    MergeInto(merged.AsMap(), M(overwrite ? "mergeOverwrite" : "merge", a[i]), overwrite);
  }
  Retire(dst, std::move(merged));
  // a[0] still refers to the same node, which now holds the merged contents.
  return a[0];
}

}  // namespace

// The graveyard is thread_local, so each thread installs its own. Passing nullptr returns that
// thread to the fallback vector.
void SetGraveyard(std::vector<yaml::Value>* g) { graveyard = g; }

// Nil yields a shared empty map. The returned reference points into v's data and is valid only
// while v is.
const yaml::Map& M(std::string_view fn, const Value& v) {
  static const yaml::Map empty;
  if (v.IsNil()) return empty;
  if (!v.IsMap()) Fail(format::Sprintf("%s: expected a dict, got %s", std::string(fn), TypeName(v)));
  return v.data().AsMap();
}

void AddLists(FuncMap& m) {
  m["list"] = Fn("list", 0, -1, [](Args a) {
    List l;
    for (const auto& v : a) l.push_back(ToData(v));
    return ListValue(std::move(l));
  });
  m["first"] = Fn("first", 1, 1, [](Args a) {
    // An empty list gives a nil Value rather than an error; the same holds for last.
    List l = L("first", a[0]);
    return l.empty() ? Value() : Value(l.front());
  });
  m["last"] = Fn("last", 1, 1, [](Args a) {
    List l = L("last", a[0]);
    return l.empty() ? Value() : Value(l.back());
  });
  m["rest"] = Fn("rest", 1, 1, [](Args a) {
    List l = L("rest", a[0]);
    // An empty input gives an empty list, here and in initial.
    if (!l.empty()) l.erase(l.begin());
    return ListValue(std::move(l));
  });
  m["initial"] = Fn("initial", 1, 1, [](Args a) {
    List l = L("initial", a[0]);
    if (!l.empty()) l.pop_back();
    return ListValue(std::move(l));
  });
  // Takes the place of the language's own `slice`: lists are sliced as there, anything else
  // (a text too) is refused.
  m["slice"] = [](Args a) -> zp::Result<Value> {
    // The type check runs only when an argument exists; an empty argument list goes straight to
    // the builtin.
    if (!a.empty() && KindName(a[0]) != "slice") {
      return zp::Error(format::Sprintf("list should be type of slice or array but %s", KindName(a[0])));
    }
    return Builtins().at("slice")(a);
  };
  // Shared by append and push. It adds to a copy of the list, so the list passed in is left
  // unchanged.
  auto append = [](Args a) {
    List l = L("append", a[0]);
    l.push_back(ToData(a[1]));
    return ListValue(std::move(l));
  };
  m["append"] = Fn("append", 2, 2, append);
  m["push"] = Fn("push", 2, 2, append);
  m["prepend"] = Fn("prepend", 2, 2, [](Args a) {
    List l = L("prepend", a[0]);
    l.insert(l.begin(), ToData(a[1]));
    return ListValue(std::move(l));
  });
  m["concat"] = Fn("concat", 0, -1, [](Args a) {
    List out;
    for (const auto& v : a) {
      List l = L("concat", v);
      out.insert(out.end(), l.begin(), l.end());
    }
    return ListValue(std::move(out));
  });
  // The element comes first and the list second, the reverse of the List functions' usual order.
  m["has"] = Fn("has", 2, 2, [](Args a) { return Value(Has(L("has", a[1]), ToData(a[0]))); });
  m["uniq"] = Fn("uniq", 1, 1, [](Args a) {
    List out;
    // Keeps the first occurrence of each value, in input order.
    for (auto& e : L("uniq", a[0]))
      if (!Has(out, e)) out.push_back(e);
    return ListValue(std::move(out));
  });
  m["without"] = Fn("without", 1, -1, [](Args a) {
    List omit;
    for (std::size_t i = 1; i < a.size(); ++i) omit.push_back(ToData(a[i]));
    List out;
    for (auto& e : L("without", a[0]))
      if (!Has(omit, e)) out.push_back(e);
    return ListValue(std::move(out));
  });
  m["sortAlpha"] = Fn("sortAlpha", 1, 1, [](Args a) {
    std::vector<std::string> s;
    if (a[0].IsList()) {
      // Elements are stringified before sorting, so the order is byte-wise on text. A non-list,
      // non-nil value becomes a one-element list, and nil gives an empty list.
      for (const auto& e : a[0].data().AsList()) s.push_back(StrVal(Value(e)));
    } else if (!a[0].IsNil()) {
      s.push_back(StrVal(a[0]));
    }
    std::sort(s.begin(), s.end());
    List out(s.begin(), s.end());
    return ListValue(std::move(out));
  });
  m["compact"] = Fn("compact", 1, 1, [](Args a) {
    List out;
    for (auto& e : L("compact", a[0]))
      if (!IsEmpty(Value(e))) out.push_back(e);
    return ListValue(std::move(out));
  });
  m["reverse"] = Fn("reverse", 1, 1, [](Args a) {
    List l = L("reverse", a[0]);
    std::reverse(l.begin(), l.end());
    return ListValue(std::move(l));
  });
}

void AddDicts(FuncMap& m) {
  m["dict"] = Fn("dict", 0, -1, [](Args a) {
    yaml::Map d;
    // Arguments are read as key/value pairs with keys passed through StrVal. With an odd count,
    // the last key gets "".
    for (std::size_t i = 0; i < a.size(); i += 2)
      d.Set(StrVal(a[i]), i + 1 < a.size() ? ToData(a[i + 1]) : yaml::Value(""));
    return Value(yaml::Value(std::move(d)));
  });
  m["get"] = Fn("get", 2, 2, [](Args a) {
    const yaml::Value* v = M("get", a[0]).Get(S(a[1]));
    // A missing key gives "", not nil. A found value is a Ref into a[0]'s map, which is why set,
    // unset and merge retire old contents instead of destroying them.
    return v ? Value::Ref(a[0], v) : Value("");
  });
  m["set"] = Fn("set", 3, 3, [](Args a) {
    yaml::Value* d = MutableMap("set", a[0]);
    // Copies the whole map, changes the copy and retires the original. Each call therefore costs
    // time proportional to the map's size.
    yaml::Value changed = *d;
    changed.AsMap().Set(S(a[1]), ToData(a[2]));
    Retire(d, std::move(changed));
    return a[0];
  });
  m["unset"] = Fn("unset", 2, 2, [](Args a) {
    yaml::Value* d = MutableMap("unset", a[0]);
    yaml::Value changed = *d;
    changed.AsMap().Erase(yaml::Value(S(a[1])));
    Retire(d, std::move(changed));
    return a[0];
  });
  m["hasKey"] = Fn("hasKey", 2, 2, [](Args a) { return Value(M("hasKey", a[0]).Contains(S(a[1]))); });
  // Keys from every dict given are concatenated, with duplicates kept; no arguments give an empty
  // list.
  m["keys"] = Fn("keys", 0, -1, [](Args a) {
    List out;
    for (const auto& d : a)
      for (const auto& [k, v] : M("keys", d)) out.push_back(k);
    return ListValue(std::move(out));
  });
  m["values"] = Fn("values", 1, 1, [](Args a) {
    List out;
    for (const auto& [k, v] : M("values", a[0])) out.push_back(v);
    return ListValue(std::move(out));
  });
  m["pick"] = Fn("pick", 1, -1, [](Args a) {
    const yaml::Map& src = M("pick", a[0]);
    yaml::Map out;
    for (std::size_t i = 1; i < a.size(); ++i) {
      std::string k = S(a[i]);
      // Keys absent from the source are skipped silently.
      if (const yaml::Value* v = src.Get(k)) out.Set(k, *v);
    }
    return Value(yaml::Value(std::move(out)));
  });
  m["omit"] = Fn("omit", 1, -1, [](Args a) {
    const yaml::Map& src = M("omit", a[0]);
    std::vector<std::string> drop;
    for (std::size_t i = 1; i < a.size(); ++i) drop.push_back(S(a[i]));
    yaml::Map out;
    for (const auto& [k, v] : src)
      if (!k.IsString() || std::find(drop.begin(), drop.end(), k.AsString()) == drop.end()) out.Set(k, v);
    return Value(yaml::Value(std::move(out)));
  });
  m["merge"] = Fn("merge", 1, -1, [](Args a) { return Merge(a, false); });
  m["mergeOverwrite"] = Fn("mergeOverwrite", 1, -1, [](Args a) { return Merge(a, true); });
  // ToData produces data that no longer refers to the argument.
  m["deepCopy"] = Fn("deepCopy", 1, 1, [](Args a) { return Value(ToData(a[0])); });
}

}  // namespace tmpl::lib
