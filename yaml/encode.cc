// The encoder: walks a value depth first and hands the emitter one event per node.
#include "yaml/encode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yaml/decode.h"
#include "yaml/emitterh.h"
#include "yaml/resolve.h"
#include "yaml/sorter.h"
#include "yaml/yamlerror.h"
#include "yaml/yamlprivateh.h"

namespace yaml {
namespace {

// Deeper values are refused instead of recursing without bound. Nothing the decoder accepts comes
// near: its own limit plus the levels of the records and maps that carry decoded values.
constexpr int kMaxEncodeDepth = kMaxDecodeDepth + 100;

// Writes one value as a YAML stream into `out` through an emitter that takes events as views, so
// every text an event points to must stay alive until the emitter's queue drains. Such texts are
// kept in `store`, and `kept` counts the slots in use. `flow` asks for flow style on the next
// collection, and `depth` bounds nesting.
class encoder {
 public:
  // The emitter appends to `out`, a member of this object. Unicode output is on, so the text scans
  // below are made with `unicode` true to match the emitter's own view.
  encoder() {
    yaml_emitter_initialize(&emitter);
    yaml_emitter_set_output_string(&emitter, &out);
    yaml_emitter_set_unicode(&emitter, true);
  }
  ~encoder() { destroy(); }
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  // Emits the stream start once. `doneInit` keeps a later document from opening a second stream.
  void init() {
    if (doneInit) return;
    yaml_emitter_event_t event;
    event.typ = event_stream_start;
    event.encoding = encoding_utf8;
    emit(event);
    doneInit = true;
  }

  // Clears the emitter's open_ended flag before the stream end event is emitted.
  void finish() {
    emitter.open_ended = false;
    emit(event_stream_end);
  }

  void destroy() { yaml_emitter_delete(&emitter); }

  // The same event object is reused for the document end, so it keeps `implicit` true from the
  // start event.
  void marshalDoc(std::string_view tag, const void* value, const TypeInfo* type) {
    init();
    yaml_emitter_event_t event;
    event.typ = event_document_start;
    event.implicit = true;
    emit(event);
    marshal(tag, value, type);
    event.typ = event_document_end;
    emit(event);
  }

  // Dispatches on the type's kind. A null value or a null type is written as an untagged null. A
  // pointer is followed with the same tag, and a null pointer also becomes null.
  void marshal(std::string_view tag, const void* value, const TypeInfo* type) {
    if (value == nullptr || type == nullptr) return nilv();
    switch (type->kind) {
      case TypeKind::Untyped: return marshalUntyped(tag, *static_cast<const Value*>(value));
      case TypeKind::CustomTag: return customtagv(*static_cast<const CustomTag*>(value));
      case TypeKind::String: return stringv(tag, *static_cast<const std::string*>(value));
      case TypeKind::Bool: return boolv(tag, *static_cast<const bool*>(value));
      case TypeKind::Int:
        // A duration goes through stringv, so its text, for example "1m30s" for 90 seconds, is
        // quoted when needed like any other string.
        if (type->isDuration) return stringv(tag, keep(DurationString(type->getInt(value))));
        return emitScalar(number(type->getInt(value)), tag, scalar_style_plain);
      case TypeKind::Uint: return emitScalar(number(type->getUint(value)), tag, scalar_style_plain);
      case TypeKind::Float: return emitScalar(keep(FormatFloat(type->getFloat(value), type->bits)), tag, scalar_style_plain);
      case TypeKind::Time: return emitScalar(keep(FormatTime(type->getTimeNanos(value))), tag, scalar_style_plain);
      case TypeKind::List:
        if (type->isMapSlice) return itemsv(tag, *static_cast<const MapSlice*>(value));
        return slicev(tag, value, type);
      case TypeKind::Array: return slicev(tag, value, type);
      case TypeKind::Map:
        if (type->isUntypedMap) return mapv(tag, *static_cast<const Map*>(value));
        return typedMapv(tag, value, type);
      case TypeKind::Pointer: {
        void* inner = type->deref(const_cast<void*>(value));
        if (inner == nullptr) return nilv();
        return marshal(tag, inner, type->Elem());
      }
      case TypeKind::Record: return structv(tag, value, type);
    }
    // Reached only when the kind matches no case above.
    Fault(("cannot marshal type: " + type->Name()).c_str());
  }

  // Walks an untyped value. List items and map entries are written without tags.
  void marshalUntyped(std::string_view tag, const Value& v) {
    switch (v.kind()) {
      case Kind::Null: return nilv();
      case Kind::Bool: return boolv(tag, v.AsBool());
      case Kind::Int: return emitScalar(number(v.AsInt()), tag, scalar_style_plain);
      case Kind::Uint: return emitScalar(number(v.AsUint()), tag, scalar_style_plain);
      case Kind::Float: return emitScalar(keep(FormatFloat(v.AsFloat(), 64)), tag, scalar_style_plain);
      case Kind::String: return stringv(tag, v.AsString());
      case Kind::CustomTag: return customtagv(v.AsCustomTag());
      case Kind::List:
        return sequencev(tag, [&] {
          for (const Value& item : v.AsList()) marshalUntyped("", item);
        });
      case Kind::Map: return mapv(tag, v.AsMap());
      case Kind::MapSlice: return itemsv(tag, v.AsMapSlice());
    }
  }

  // Entries are written sorted by key, so the same map always gives the same text.
  void mapv(std::string_view tag, const Map& m) {
    mappingv(tag, [&] {
      // Small maps, the common ones, are sorted on the stack.
      constexpr std::size_t kSmall = 16;
      const Map::Entry* small[kSmall];
      std::vector<const Map::Entry*> large;
      const Map::Entry** entries = small;
      const std::size_t n = m.size();
      // Above 16 entries the pointer array moves to the heap, for example 20 entries fill a
      // 20-slot vector.
      if (n > kSmall) {
        large.resize(n);
        entries = large.data();
      }
      for (std::size_t i = 0; i < n; ++i) entries[i] = &m.entries()[i];
      SortByKey(entries, n, [](const Map::Entry* e) -> const Value& { return e->first; });
      for (std::size_t i = 0; i < n; ++i) {
        marshalUntyped("", entries[i]->first);
        marshalUntyped("", entries[i]->second);
      }
    });
  }

  // The entries of a map of another key and value type, with their keys as the untyped values
  // that the key order compares, sorted.
  struct TypedEntries {
    // The untyped form of each key, at the same index as its pair in `kv`.
    std::vector<Value> keys;
    std::vector<std::pair<const void*, const void*>> kv;
    // Holds pointers into `keys`, so `keys` must not grow once they are taken.
    keyList order;
  };

  // Collects the key and value pointers through the type's map walk. It then builds each key's
  // untyped value and sorts pointers to those values.
  static void CollectSorted(const void* m, const TypeInfo* type, TypedEntries* out) {
    type->mapForEach(m, &out->kv, [](void* ctx, const void* k, const void* v) {
      static_cast<std::vector<std::pair<const void*, const void*>>*>(ctx)->emplace_back(k, v);
      return true;
    });
    out->keys.reserve(out->kv.size());
    for (const auto& [k, v] : out->kv) out->keys.push_back(KeyValue(k, type->Key()));
    // The pointers are taken only after every key is pushed, so no reallocation can move what they
    // point to.
    for (const Value& k : out->keys) out->order.keys.push_back(&k);
    out->order.Sort();
  }

  void writeEntries(const TypedEntries& entries, const TypeInfo* type) {
    for (const Value* k : entries.order.keys) {
      // A key's offset in `keys` is the index of its pair in `kv`.
      const auto& [kp, vp] = entries.kv[static_cast<std::size_t>(k - entries.keys.data())];
      marshal("", kp, type->Key());
      marshal("", vp, type->Elem());
    }
  }

  void typedMapv(std::string_view tag, const void* m, const TypeInfo* type) {
    TypedEntries entries;
    CollectSorted(m, type, &entries);
    mappingv(tag, [&] { writeEntries(entries, type); });
  }

  // A MapSlice keeps its own order; it is not sorted.
  void itemsv(std::string_view tag, const MapSlice& items) {
    mappingv(tag, [&] {
      for (const MapItem& item : items) {
        marshalUntyped("", item.Key);
        marshalUntyped("", item.Value);
      }
    });
  }

  // Writes a record as a mapping of its fields in FieldsList order. Omitempty fields that are zero
  // are skipped. An inline map's entries follow in the same mapping. A failure to get the struct
  // info faults before anything is emitted.
  void structv(std::string_view tag, const void* value, const TypeInfo* type) {
    auto sinfo = GetStructInfo(type);
    if (!sinfo.ok()) Fault(sinfo.error().message().c_str());
    const StructInfo* info = *sinfo;
    mappingv(tag, [&] {
      for (const FieldInfo& f : info->FieldsList) {
        const void* field = FieldPtr(value, f);
        if (f.OmitEmpty && isZero(field, f.Type)) continue;
        stringv("", f.Key);
        // Asks for flow style on the field's value when the field says so. collectionv consumes
        // the flag.
        flow = f.Flow;
        marshal("", field, f.Type);
        // A scalar value does not clear the flag, so it is reset here to keep it from reaching the
        // next field's collection.
        flow = false;
      }
      if (info->InlineMap >= 0) inlineMapv(*info, info->InlineMapGet(const_cast<void*>(value)));
    });
  }

  // An empty inline map writes nothing. Every string key is checked against the field names before
  // any entry is written, so a conflict faults with no partial entries.
  void inlineMapv(const StructInfo& info, const void* m) {
    const TypeInfo* type = info.InlineMapType;
    if (type->size(m) == 0) return;
    TypedEntries entries;
    CollectSorted(m, type, &entries);
    for (const Value& k : entries.keys) {
      if (k.IsString() && info.FieldsMap.count(k.AsString()) > 0) {
        Fault(("Can't have key " + Quote(k.AsString()) + " in inlined map; conflicts with struct field").c_str());
      }
    }
    writeEntries(entries, type);
  }

  void slicev(std::string_view tag, const void* list, const TypeInfo* type) {
    sequencev(tag, [&] {
      const std::size_t n = type->size(list);
      for (std::size_t i = 0; i < n; ++i) marshal("", type->at(const_cast<void*>(list), i), type->Elem());
    });
  }

  template <class Fn>
  void sequencev(std::string_view tag, Fn&& items) {
    collectionv(tag, event_sequence_start, event_sequence_end, items);
  }

  template <class Fn>
  void mappingv(std::string_view tag, Fn&& entries) {
    collectionv(tag, event_mapping_start, event_mapping_end, entries);
  }

  // collectionv sets sequence styles with the mapping style constants, which is correct only while
  // these numbers agree.
  static_assert(static_cast<int>(sequence_style_flow) == static_cast<int>(mapping_style_flow) &&
                static_cast<int>(sequence_style_block) == static_cast<int>(mapping_style_block));

  // A collection start (block style, or flow style when `flow` is set, which clears it), the
  // contents, and the collection end. Sequence and mapping styles share their numbers.
  template <class Fn>
  void collectionv(std::string_view tag, yaml_event_type_t start, yaml_event_type_t end, Fn&& contents) {
    yaml_emitter_event_t event;
    event.typ = start;
    event.tag = tag;
    // Untagged collections are implicit, so no tag is written.
    event.implicit = tag.empty();
    event.style = flow ? mapping_style_flow : mapping_style_block;
    // Clearing the flag keeps nested collections in block style unless a field asks again.
    flow = false;
    // The depth is counted before the start event is emitted, so a too-deep value fails before its
    // collection opens.
    if (++depth > kMaxEncodeDepth) Fail("exceeded max depth of " + std::to_string(kMaxEncodeDepth));
    emit(event);
    contents();
    emit(end);
    --depth;
  }

  // Chooses a style from one scan of the text. Text that is not UTF-8 is written as base64 under
  // the binary tag, in literal style when the encoded text holds a line feed. Text with a line
  // feed is literal. Text that is tagged, or that resolves back to a string, is plain. Any other
  // text is double quoted, for example an untagged text that the resolver reads as a number.
  void stringv(std::string_view tag, std::string_view s) {
    const yaml_text_scan_t scan = yaml_emitter_scan_text(s, true);
    if (!scan.utf8) {
      const std::string_view text = keep(EncodeBase64(s));
      const yaml_text_scan_t b = yaml_emitter_scan_text(text, true);
      return emitScalar(text, kBinaryTag, b.newline ? scalar_style_literal : scalar_style_plain, true, b.simple);
    }
    yaml_scalar_style_t style;
    if (scan.newline) {
      style = scalar_style_literal;
    } else if (!tag.empty() || CanUsePlain(s)) {
      style = scalar_style_plain;
    } else {
      style = scalar_style_double_quoted;
    }
    // The scan's answers are passed on so the emitter need not scan again.
    emitScalar(s, tag, style, true, scan.simple);
  }

  // Whether an untagged text reads back as the same string when written plain. "<<" reads
  // back as a merge key whatever the resolver makes of it.
  static bool CanUsePlain(std::string_view s) {
    // When PlainIsString accepts the text, only "<<" is refused.
    if (PlainIsString(s)) return s != "<<";
    // A letter starts no number, date or base-60 float, and no word the resolver knows is longer.
    if (s.size() > kLongestResolvedWord && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return true;
    // Otherwise the resolver decides, and base-60 float forms are also refused.
    return Resolve("", s).tag == kStrTag && !IsBase60Float(s) && s != "<<";
  }

  void boolv(std::string_view tag, bool b) { emitScalar(b ? "true" : "false", tag, scalar_style_plain); }

  // The tagged text goes to the emitter as it is; the emitter refuses text that is not UTF-8.
  void customtagv(const CustomTag& t) { emitScalar(t.Value, t.Tag, scalar_style_plain); }

  // Null is always the untagged plain word.
  void nilv() { emitScalar("null", "", scalar_style_plain); }

  // The text must outlive the emitter's queue: a part of the value written, a constant, or kept.
  // `utf8` and `simple` as yaml_emitter_scan_text found them, when the caller has scanned.
  void emitScalar(std::string_view value, std::string_view tag, yaml_scalar_style_t style, bool utf8 = false,
                  bool simple = false) {
    yaml_emitter_event_t event;
    event.typ = event_scalar;
    event.value = value;
    event.tag = tag;
    // Untagged scalars are implicit both plain and quoted, so no tag is written whatever style the
    // emitter picks.
    event.implicit = event.quoted_implicit = tag.empty();
    // With the defaults false, the emitter checks the text itself.
    event.value_is_utf8 = utf8;
    event.value_is_simple = simple;
    event.style = style;
    emit(event);
  }

  void emit(yaml_event_type_t typ) {
    yaml_emitter_event_t event;
    event.typ = typ;
    // Only a document end is marked implicit among the bare events.
    event.implicit = typ == event_document_end;
    emit(event);
  }

  void emit(const yaml_emitter_event_t& event) {
    must(yaml_emitter_emit_view(&emitter, event));
    // Once the queue is empty, no queued view points into `store`, so every slot may be reused.
    if (kept > 0 && yaml_emitter_idle(&emitter)) kept = 0;
  }

  // Texts made while writing live in `store` until the emitter no longer needs them; slots are
  // reused once it is idle (a deque keeps each text in place as it grows).
  std::string& slot() {
    // A new slot is added only past the last one. A deque's emplace_back leaves earlier strings in
    // place, so views into them stay valid.
    if (kept == store.size()) store.emplace_back();
    std::string& s = store[kept++];
    s.clear();
    return s;
  }

  std::string_view keep(std::string text) { return slot() = std::move(text); }

  template <class N>
  std::string_view number(N n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return slot().assign(buf, r.ptr);
  }

  // Turns an emitter failure into Fail, using the emitter's problem text when it has one.
  void must(bool ok) {
    if (ok) return;
    Fail(emitter.problem.empty() ? std::string_view("unknown problem generating YAML content")
                                 : std::string_view(emitter.problem));
  }

  // A map key as the untyped value that the key order compares.
  static Value KeyValue(const void* k, const TypeInfo* t) {
    switch (t->kind) {
      case TypeKind::Untyped: return *static_cast<const Value*>(k);
      case TypeKind::CustomTag: return Value(*static_cast<const CustomTag*>(k));
      case TypeKind::String: return Value(*static_cast<const std::string*>(k));
      case TypeKind::Bool: return Value(*static_cast<const bool*>(k));
      case TypeKind::Int: return Value(t->getInt(k));
      case TypeKind::Uint: return Value::Unsigned(t->getUint(k));
      case TypeKind::Float: return Value(t->getFloat(k));
      case TypeKind::Pointer: {
        void* inner = t->deref(const_cast<void*>(k));
        return inner ? KeyValue(inner, t->Elem()) : Value();
      }
      default: return Value();
    }
  }

  // Whether a field marked omitempty is left out.
  static bool isZero(const void* v, const TypeInfo* t) {
    switch (t->kind) {
      case TypeKind::Untyped: return static_cast<const Value*>(v)->IsNull();
      case TypeKind::CustomTag: {
        const auto* c = static_cast<const CustomTag*>(v);
        return c->Tag.empty() && c->Value.empty();
      }
      case TypeKind::String: return static_cast<const std::string*>(v)->empty();
      case TypeKind::Bool: return !*static_cast<const bool*>(v);
      case TypeKind::Int: return t->getInt(v) == 0;
      case TypeKind::Uint: return t->getUint(v) == 0;
      case TypeKind::Float: return t->getFloat(v) == 0;
      case TypeKind::Time: return t->getTimeNanos(v) == 0;
      case TypeKind::List:
      case TypeKind::Map: return t->size(v) == 0;
      case TypeKind::Array: return false;
      case TypeKind::Pointer: return t->deref(const_cast<void*>(v)) == nullptr;
      case TypeKind::Record: {
        const auto& fields = t->record()->fields;
        for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
          if (!isZero(it->get(const_cast<void*>(v)), it->type())) return false;
        }
        return true;
      }
    }
    return false;
  }

  yaml_emitter_t emitter;
  std::deque<std::string> store;
  // Number of `store` slots whose texts may still be in use.
  std::size_t kept = 0;
  std::string out;
  bool flow = false;
  bool doneInit = false;
  // Set by a field marked flow and cleared by the next collection start.
  int depth = 0;  // collections open around the value being written
};

}  // namespace

// An error raised while writing the document or the stream end comes back as the result. On
// success, the text written is returned.
zp::Result<std::string> MarshalValue(const void* value, const TypeInfo* type) {
  encoder e;
  zp::Status st = HandleErr([&] {
    e.marshalDoc("", value, type);
    e.finish();
  });
  if (!st.ok()) return st.error();
  return std::move(e.out);
}

// Starts from the shortest round-trip scientific form, made at float precision when `bits` is 32.
// Exponents from -4 to 5 are spelled out in full: "1.2345e+02" gives "123.45", "1.23e-03" gives
// "0.00123", and 0 gives "0". Other exponents stay scientific, as in "1e+21".
std::string FormatFloat(double value, int bits) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  char buf[64];
  std::to_chars_result r;
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  }
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // sci is "[-]d[.ddd]e[+-]dd".
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < epos; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp = 0;
  // The '+' sign is skipped, because from_chars accepts a leading '-' but not '+'.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, for example 1e-05.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // A whole number keeps no point: "1.5e+02" has digits "15", intLen 3, and becomes "150".
  const std::size_t intLen = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
  }
  return out;
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros (and a then empty point) left out.
std::string FracText(std::uint64_t v, int prec) {
  // For example, v=1500 and prec=3 give "1.5", and v=1005 gives "1.005".
  std::uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  std::string out = std::to_string(v / pow);
  std::uint64_t frac = v % pow;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Leading zeros are restored before the trailing ones are dropped, so a fraction of 5 with
    // prec 3 reads "005".
    f.insert(0, static_cast<std::size_t>(prec) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace

// Picks one unit below a second, for example 1500000 gives "1.5ms". From a second up it writes
// hours, minutes and seconds, leaving out zero leading parts: 90 seconds gives "1m30s".
std::string DurationString(std::int64_t nanos) {
  if (nanos == 0) return "0s";
  const bool neg = nanos < 0;
  // Subtracting from zero in unsigned arithmetic gives the magnitude even for the most negative
  // value.
  const std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = FracText(u, 3) + "\xC2\xB5s";
    } else {
      out = FracText(u, 6) + "ms";
    }
  } else {
    std::string secs = FracText(u % 60000000000ULL, 9) + "s";
    std::uint64_t mins = u / 60000000000ULL;
    if (mins > 0) {
      const std::uint64_t hours = mins / 60;
      secs = std::to_string(mins % 60) + "m" + secs;
      if (hours > 0) secs = std::to_string(hours) + "h" + secs;
    }
    out = secs;
  }
  return neg ? "-" + out : out;
}

// Formats UTC with nanoseconds, keeping only significant fraction digits. Division rounds toward
// zero, so negative parts are moved down one unit: -1 ns gives "1969-12-31T23:59:59.999999999Z".
std::string FormatTime(std::int64_t unixNanos) {
  std::int64_t secs = unixNanos / 1000000000;
  std::int64_t frac = unixNanos % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  // Floor division of the day count, so days before the epoch fall in the right 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March, so January and February belong to the next year.
  if (m <= 2) y += 1;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem % 3600 / 60), static_cast<long long>(rem % 60));
  std::string out = buf;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 9 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

}  // namespace yaml
