// Side-by-side speed of our YAML library and libyaml on the same generated inputs, in one
// process, the two libraries taking turns round after round (best round kept). Three measures:
//   events: pull every event of the input;
//   tree:   decode every document (ours: the untyped value tree; libyaml: its document loader);
//   emit:   write the decoded trees back (ours: Marshal; libyaml: its emitter fed from the tree).
// Inputs: a multi-document Kubernetes-style stream, one large nested document and many small
// as-code files with custom tags. Also prints the peak heap of the tree measure on the large
// document. Usage: yaml_vs_libyaml_bench [rounds] [stream MB] [large MB] [files]
// Pin it to one core for steady figures: taskset -c 2 build/bench/bench/yaml_vs_libyaml_bench
#include <malloc.h>
#include <yaml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "yaml/encode.h"
#include "yaml/yaml.h"
#include "yaml/yamlh.h"

// ---- Heap accounting: every allocation of the process passes here ----

extern "C" {
// glibc's internal allocator entry points; the replacements below call them, so counting wraps the
// real allocator without calling back into itself.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Counting is on only while a peak is measured, so that the speed measures run at full pace.
std::atomic<bool> g_counting{false};
// Bytes in blocks counted since PeakOf last reset, measured by usable size rather than the size
// asked for.
std::atomic<long long> g_live{0};
// The highest value g_live has reached while counting was on.
std::atomic<long long> g_peak{0};

// Null blocks and calls made while counting is off are ignored. The compare-exchange loop retries
// while another thread has moved the peak, and stops once the stored peak is at least now.
void Count(void* p) {
  if (p == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
  // fetch_add returns the old total, so the block's size is added once more to get the total after
  // this allocation: 1000 live plus a 24-byte block gives now = 1024.
  long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                  static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
// malloc_usable_size reads the block, so this must run while the block is still allocated; free
// and realloc call it before releasing.
void Uncount(void* p) {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}
}  // namespace

extern "C" {
// Replaces the process-wide malloc, so every malloc call in the process passes through Count.
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Count(p);
  return p;
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  Count(p);
  return p;
}
// The old block is uncounted first because realloc may move or free it. On success the result is
// counted afresh; on failure with a nonzero size the old block is still live, so it is counted
// back. With n == 0 and a null result nothing is counted back.
void* realloc(void* old, size_t n) {
  Uncount(old);
  void* p = __libc_realloc(old, n);
  if (p != nullptr) {
    Count(p);
  } else if (n != 0) {
    Count(old);  // the old block stays
  }
  return p;
}
// Uncount must read the block's size before the block goes back to the allocator.
void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  Count(p);
  return p;
}
// aligned_alloc and posix_memalign both go through memalign, so their blocks are counted the same
// way.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  *out = memalign(a, n);
  // posix_memalign reports failure through its return value, so a null block gives a nonzero code
  // and success gives 0.
  return *out == nullptr ? 12 : 0;
}
}

namespace {

// ---- Inputs ----

struct Rng {
  // A fixed starting state, so every generator below builds the same input on every run.
  unsigned long long s = 0x9E3779B97F4A7C15ULL;
  // Each call shifts and xors the 64-bit state three times and returns bits from its upper part.
  unsigned Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s >> 11);
  }
  // Modulo reduction: Below(14) yields 0 to 13.
  unsigned Below(unsigned n) { return Next() % n; }
};

// A mix of ASCII words and multi-byte UTF-8 words, so every input carries non-ASCII text through
// both parsers.
const char* const kWords[] = {"alpha", "bravo", "delta", "gateway", "frontend", "backend", "cache",
                              "worker", "Größe", "naïve", "café", "東京", "データ", "Ωmega"};
constexpr unsigned kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string Word(Rng& r) { return kWords[r.Below(kWordCount)]; }

// One Deployment-like document: a comment, an explicit '---', an anchored flow mapping of labels
// used twice by alias, double-quoted text with escapes, single-quoted text with a doubled quote,
// two containers with flow and block collections and inline comments, and a literal and a folded
// block scalar.
std::string KubeDocument(Rng& r, int i) {
  std::string n = std::to_string(i);
  std::string app = Word(r) + "-" + n;
  std::string s;
  s += "# generated manifest " + n + " for " + Word(r) + "\n";
  s += "---\n";
  s += "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n";
  s += "  name: " + app + "\n  namespace: \"team-" + Word(r) + "\"\n";
  s += "  labels: &labels" + n + " {app: " + app + ", tier: backend, release: 'r" + n + "'}\n";
  s += "  annotations:\n    description: \"Service for " + Word(r) + " \\u00e9 tab\\there\"\n";
  s += "    note: 'it''s " + Word(r) + " and " + Word(r) + "'\n";
  s += "spec:\n  replicas: " + std::to_string(r.Below(10)) + "\n  paused: false\n";
  s += "  selector:\n    matchLabels: *labels" + n + "\n";
  s += "  template:\n    metadata:\n      labels: *labels" + n + "\n    spec:\n      containers:\n";
  for (int c = 0; c < 2; ++c) {
    s += "        - name: " + Word(r) + "-" + std::to_string(c) + "\n";
    s += "          image: registry.example.com/" + Word(r) + ":1." + std::to_string(r.Below(20)) + ".0\n";
    s += "          args: [\"--port\", \"8080\", --verbose, '--level=3']\n";
    s += "          ports:\n            - containerPort: 8080\n              protocol: TCP\n";
    s += "            - {containerPort: 9090, protocol: UDP}\n";
    s += "          resources:\n            limits: {cpu: 500m, memory: 256Mi}\n";
    s += "            requests:\n              cpu: 0.25\n              memory: 128Mi\n";
    s += "          env:\n";
    for (int e = 0; e < 3; ++e) {
      s += "            - name: VAR_" + std::to_string(e) + "  # inline comment\n";
      s += "              value: \"" + Word(r) + " " + Word(r) + "\"\n";
    }
  }
  s += "      script: |\n        #!/bin/sh\n        echo \"starting " + app + "\"\n        exec /bin/" + Word(r) +
       " --config /etc/config.yaml\n";
  s += "      summary: >\n        A folded text about " + Word(r) + " that runs\n        over two lines, " +
       Word(r) + ".\n\n        New paragraph.\n";
  return s;
}

// One Rng for the whole stream, so successive documents draw different words; generation stops
// once at least bytes are written.
std::string KubeStream(size_t bytes) {
  Rng r;
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += KubeDocument(r, i);
  return s;
}

// Writes up to six keys at the given indent, stopping early once s reaches limit. Even keys nest
// two spaces deeper until depth 5, key 3 holds a list of four two-field mappings, key 5 a flow
// sequence, and the rest plain scalars; at depth 5 even keys become scalars too. A key cut off by
// the limit right after its colon has an empty, null value.
void Nested(Rng& r, std::string& s, int depth, int indent, size_t limit) {
  std::string pad(static_cast<size_t>(indent), ' ');
  for (int k = 0; k < 6 && s.size() < limit; ++k) {
    std::string key = Word(r) + "_" + std::to_string(k);
    if (depth < 5 && k % 2 == 0) {
      s += pad + key + ":\n";
      Nested(r, s, depth + 1, indent + 2, limit);
    } else if (k == 3) {
      s += pad + key + ":\n";
      for (int j = 0; j < 4; ++j) {
        s += pad + "  - id: " + std::to_string(r.Below(100000)) + "\n";
        s += pad + "    text: \"" + Word(r) + " " + Word(r) + "\"\n";
      }
    } else if (k == 5) {
      s += pad + key + ": [" + std::to_string(r.Below(100)) + ", " + Word(r) + ", 2.5, true]\n";
    } else {
      s += pad + key + ": " + Word(r) + " value " + std::to_string(r.Below(1000)) + "\n";
    }
  }
}

// Everything hangs under one root key, so the input is a single document; the limit passed to
// Nested lets the last section stop partway.
std::string LargeDocument(size_t bytes) {
  Rng r;
  std::string s = "# one large document\nroot:\n";
  for (int i = 0; s.size() < bytes; ++i) {
    s += "  section_" + std::to_string(i) + ":\n";
    Nested(r, s, 0, 4, bytes);
  }
  return s;
}

// Six applications with three deployables each, using the custom tags !file and !value, which
// libyaml keeps as non-default node tags.
std::string AsCodeFile(Rng& r, int i) {
  std::string n = std::to_string(i);
  std::string s;
  s += "apiVersion: zp-deploy/v1\nkind: Applications\nmetadata:\n  name: app-" + n + "\n";
  s += "spec:\n";
  for (int a = 0; a < 6; ++a) {
    s += "  - name: Applications/" + Word(r) + "-" + n + "-" + std::to_string(a) + "\n";
    s += "    type: udm.Application\n    children:\n";
    s += "      - name: '1.0." + std::to_string(a) + "'\n        type: udm.DeploymentPackage\n";
    s += "        deployables:\n";
    for (int d = 0; d < 3; ++d) {
      s += "          - name: config-" + std::to_string(d) + "\n            type: file.File\n";
      s += "            file: !file artifacts/config-" + std::to_string(d) + ".properties\n";
      s += "            password: !value db.password." + std::to_string(d) + "\n";
      s += "            placeholders: [host, port, \"" + Word(r) + "\"]\n";
    }
  }
  return s;
}

// Each file is a separate input, so per-file parser setup is part of what the as-code measures
// time.
std::vector<std::string> AsCodeFiles(int count) {
  Rng r;
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(AsCodeFile(r, i));
  return v;
}

// ---- Ours ----

size_t OursEvents(const std::string& in) {
  // Counts every event of the input; any parse error ends the process.
  yaml::yaml_parser_t p;
  yaml::yaml_parser_set_input_string(&p, in);
  size_t n = 0;
  yaml::yaml_event_t e;
  for (;;) {
    if (!yaml::yaml_parser_parse(&p, &e)) {
      std::fprintf(stderr, "ours: parse error: %s\n", p.problem.c_str());
      std::exit(1);
    }
    ++n;
    // Stream end is counted before the loop stops, as LibEvents also counts it.
    if (e.typ == yaml::event_stream_end) break;
  }
  return n;
}

std::vector<yaml::Value> OursTree(const std::string& in) {
  std::vector<yaml::Value> docs;
  // A copy of the input string is built and handed to the decoder, and that copy is part of the
  // timed work.
  auto dec = yaml::NewDecoder(std::string(in));
  for (;;) {
    yaml::Value v;
    auto st = dec.Decode(&v);
    if (!st.ok()) {
      // EOF after the last document is the normal end of the loop.
      if (yaml::IsEOF(st.error())) break;
      std::fprintf(stderr, "ours: decode error: %s\n", st.error().message().c_str());
      std::exit(1);
    }
    docs.push_back(std::move(v));
  }
  return docs;
}

// The one document of a large input, read in place.
yaml::Value OursTreeOne(const std::string& in) {
  yaml::Value v;
  auto st = yaml::Unmarshal(in, &v);
  if (!st.ok()) {
    std::fprintf(stderr, "ours: decode error: %s\n", st.error().message().c_str());
    std::exit(1);
  }
  return v;
}

// Marshals each document on its own and sums the output bytes, which the caller adds to its sink.
size_t OursEmit(const std::vector<yaml::Value>& docs) {
  size_t n = 0;
  for (const auto& d : docs) {
    auto out = yaml::Marshal(d);
    if (!out.ok()) {
      std::fprintf(stderr, "ours: marshal error\n");
      std::exit(1);
    }
    n += out->size();
  }
  return n;
}

// ---- libyaml ----

[[noreturn]] void LibFail(const char* what, const yaml_parser_t& p) {
  // Prints '?' when libyaml left no problem text.
  std::fprintf(stderr, "libyaml: %s: %s\n", what, p.problem ? p.problem : "?");
  std::exit(1);
}

size_t LibEvents(const std::string& in) {
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(in.data()), in.size());
  size_t n = 0;
  for (;;) {
    // Each event is deleted right after its type is read, since libyaml allocates event contents
    // that the caller must free.
    yaml_event_t e;
    if (!yaml_parser_parse(&p, &e)) LibFail("parse error", p);
    ++n;
    bool end = e.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&e);
    if (end) break;
  }
  yaml_parser_delete(&p);
  return n;
}

// Owns the libyaml documents and deletes each one on destruction; copying is disabled and a move
// clears the source's vector, so no document is deleted twice.
struct LibDocs {
  std::vector<yaml_document_t> docs;
  LibDocs() = default;
  LibDocs(const LibDocs&) = delete;
  LibDocs(LibDocs&& o) noexcept : docs(std::move(o.docs)) { o.docs.clear(); }
  ~LibDocs() {
    for (auto& d : docs) yaml_document_delete(&d);
  }
};

LibDocs LibTree(const std::string& in) {
  LibDocs out;
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(in.data()), in.size());
  for (;;) {
    yaml_document_t d;
    if (!yaml_parser_load(&p, &d)) LibFail("load error", p);
    // At the end of the stream yaml_parser_load yields a document with no root node; that empty
    // document is freed and ends the loop.
    if (yaml_document_get_root_node(&d) == nullptr) {
      yaml_document_delete(&d);
      break;
    }
    // The document struct is copied into the vector, which from here owns its node storage; d
    // itself is not deleted.
    out.docs.push_back(d);
  }
  yaml_parser_delete(&p);
  return out;
}

// Emitter write handler: appends each chunk to the std::string passed as data; returning 1 tells
// libyaml the write succeeded.
int AppendOutput(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

bool IsDefaultTag(const yaml_char_t* tag) {
  std::string_view t(reinterpret_cast<const char*>(tag));
  // True for tags in the core-schema namespace, which EmitNode treats as implicit.
  return t.rfind("tag:yaml.org,2002:", 0) == 0;
}

// Emits a node and what it holds (aliases come out expanded, as our tree holds them).
void EmitNode(yaml_emitter_t* em, yaml_document_t* doc, yaml_node_t* node) {
  yaml_event_t e;
  // A default tag is dropped and the node marked implicit (both plain and quoted for scalars); any
  // other tag, such as !file, is passed through.
  bool implicit = IsDefaultTag(node->tag);
  yaml_char_t* tag = implicit ? nullptr : node->tag;
  switch (node->type) {
    case YAML_SCALAR_NODE:
      yaml_scalar_event_initialize(&e, nullptr, tag, node->data.scalar.value,
                                   static_cast<int>(node->data.scalar.length), implicit, implicit,
                                   YAML_ANY_SCALAR_STYLE);
      yaml_emitter_emit(em, &e);
      break;
    case YAML_SEQUENCE_NODE:
      yaml_sequence_start_event_initialize(&e, nullptr, tag, implicit, YAML_ANY_SEQUENCE_STYLE);
      yaml_emitter_emit(em, &e);
      // Children are stored as node ids; each is looked up and emitted recursively, so a node
      // reached by several aliases is written in full each time.
      for (yaml_node_item_t* it = node->data.sequence.items.start; it < node->data.sequence.items.top; ++it) {
        EmitNode(em, doc, yaml_document_get_node(doc, *it));
      }
      yaml_sequence_end_event_initialize(&e);
      yaml_emitter_emit(em, &e);
      break;
    case YAML_MAPPING_NODE:
      yaml_mapping_start_event_initialize(&e, nullptr, tag, implicit, YAML_ANY_MAPPING_STYLE);
      yaml_emitter_emit(em, &e);
      for (yaml_node_pair_t* it = node->data.mapping.pairs.start; it < node->data.mapping.pairs.top; ++it) {
        EmitNode(em, doc, yaml_document_get_node(doc, it->key));
        EmitNode(em, doc, yaml_document_get_node(doc, it->value));
      }
      yaml_mapping_end_event_initialize(&e);
      yaml_emitter_emit(em, &e);
      break;
    // Nodes of any other type produce no event.
    default: break;
  }
}

// Wraps each document in stream-start, document-start, root node, document-end and stream-end
// events, the order the emitter expects; the implicit flags let the emitter leave out document
// markers.
size_t LibEmit(LibDocs& docs) {
  size_t n = 0;
  for (auto& d : docs.docs) {
    // One emitter per document, as Marshal writes one document per call.
    std::string out;
    yaml_emitter_t em;
    yaml_emitter_initialize(&em);
    yaml_emitter_set_output(&em, AppendOutput, &out);
    // Unicode output lets non-ASCII words through unescaped.
    yaml_emitter_set_unicode(&em, 1);
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    yaml_emitter_emit(&em, &e);
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    yaml_emitter_emit(&em, &e);
    EmitNode(&em, &d, yaml_document_get_root_node(&d));
    yaml_document_end_event_initialize(&e, 1);
    yaml_emitter_emit(&em, &e);
    yaml_stream_end_event_initialize(&e);
    yaml_emitter_emit(&em, &e);
    // The stream-end event has already flushed the output through AppendOutput, so out holds the
    // full text when the emitter is deleted.
    yaml_emitter_delete(&em);
    n += out.size();
  }
  return n;
}

// ---- Timing ----

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Pair {
  // Best seconds for each side; 1e9 is higher than any real round, so the first round always
  // replaces it, and with zero rounds it stays 1e9.
  double ours = 1e9;
  double lib = 1e9;
};

// Runs both in turns, keeping each one's best round.
Pair Race(int rounds, const std::function<void()>& ours, const std::function<void()>& lib) {
  Pair p;
  for (int i = 0; i < rounds; ++i) {
    // Even rounds run libyaml first and odd rounds ours first, so neither side always runs second;
    // only each side's minimum is kept.
    if (i % 2 == 0) {
      p.lib = std::min(p.lib, Seconds(lib));
      p.ours = std::min(p.ours, Seconds(ours));
    } else {
      p.ours = std::min(p.ours, Seconds(ours));
      p.lib = std::min(p.lib, Seconds(lib));
    }
  }
  return p;
}

void Report(const char* input, const char* measure, double mb, Pair p, double target) {
  // MB/s is input size over best seconds: 30 MB at 0.1 s for ours and 0.2 s for libyaml gives 300
  // and 150 MB/s, a ratio of 2.00.
  double ours = mb / p.ours, lib = mb / p.lib;
  std::printf("%-8s %-7s ours %8.1f MB/s  libyaml %8.1f MB/s  ratio %5.2fx  (target %.1fx)%s\n", input, measure,
              ours, lib, ours / lib, target, ours / lib >= target ? "" : "  BELOW");
  std::fflush(stdout);
}

struct Input {
  const char* name;
  std::vector<std::string> files;  // one entry for a single stream
  // Total bytes of all files in decimal megabytes; main sizes inputs in MiB, so a stream size of
  // 30 gives at least 31,457,280 bytes, printed as about 31.5 MB.
  double mb() const {
    size_t n = 0;
    for (const auto& f : files) n += f.size();
    return static_cast<double>(n) / 1e6;
  }
};

// Runs events, tree and emit in that order, each against its own target ratio. The emit trees are
// decoded once, outside the race, so emit times writing only, yet its MB/s is still computed from
// the input size.
void Measure(const Input& in, int rounds) {
  const double mb = in.mb();
  // Sums every result of the timed lambdas, and the final comparison reads it, so the work has an
  // effect that is used.
  size_t sink = 0;
  Report(in.name, "events",
         mb,
         Race(rounds, [&] { for (const auto& f : in.files) sink += OursEvents(f); },
              [&] { for (const auto& f : in.files) sink += LibEvents(f); }),
         1.5);
  Report(in.name, "tree", mb,
         Race(rounds,
              [&] {
                for (const auto& f : in.files) sink += OursTree(f).size();
              },
              [&] {
                for (const auto& f : in.files) sink += LibTree(f).docs.size();
              }),
         1.0);
  std::vector<std::vector<yaml::Value>> ours;
  std::vector<LibDocs> lib;
  for (const auto& f : in.files) {
    ours.push_back(OursTree(f));
    lib.push_back(LibTree(f));
  }
  Report(in.name, "emit", mb,
         Race(rounds, [&] { for (const auto& d : ours) sink += OursEmit(d); },
              [&] { for (auto& d : lib) sink += LibEmit(d); }),
         1.0);
  if (sink == 42) std::printf(" ");
}

// Peak heap while one document is decoded and held. Only the measured work runs meanwhile and it
// frees nothing it did not take, so the count starts at zero.
long long PeakOf(const std::function<void()>& f) {
  // Zeroes both totals and counts only while f runs; f builds and destroys its tree inside, so the
  // peak covers decoding and the moment the whole tree is held.
  g_live.store(0);
  g_peak.store(0);
  g_counting.store(true);
  f();
  g_counting.store(false);
  return g_peak.load();
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are positional and optional; atoi gives 0 for non-numeric text, and zero rounds
  // leave every Pair at 1e9.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  size_t streamMB = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 30;
  size_t largeMB = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 20;
  int files = argc > 4 ? std::atoi(argv[4]) : 1000;

  // Sizes are in MiB: streamMB << 20 turns 30 into 31,457,280 bytes, and each generator stops at
  // the first document or section that reaches that size.
  Input stream{"stream", {KubeStream(streamMB << 20)}};
  Input large{"large", {LargeDocument(largeMB << 20)}};
  Input ascode{"as-code", AsCodeFiles(files)};
  std::printf("inputs: stream %.1f MB, large %.1f MB, as-code %zu files %.1f MB; %d rounds, best kept\n",
              stream.mb(), large.mb(), ascode.files.size(), ascode.mb(), rounds);
  Measure(stream, rounds);
  Measure(large, rounds);
  Measure(ascode, rounds);

  // libyaml's loader is measured first; each lambda's local tree is destroyed before f returns, so
  // its frees are counted too.
  long long libPeak = PeakOf([&] { LibDocs d = LibTree(large.files[0]); });
  long long oursPeak = PeakOf([&] { yaml::Value v = OursTreeOne(large.files[0]); });
  std::printf("large    tree peak heap: ours %.1f MB, libyaml %.1f MB, ratio %.2fx (target <= 1.0x)%s\n",
              static_cast<double>(oursPeak) / 1e6, static_cast<double>(libPeak) / 1e6,
              static_cast<double>(oursPeak) / static_cast<double>(libPeak), oursPeak <= libPeak ? "" : "  ABOVE");
  return 0;
}
