#include "pkg/op/op_mask.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/http/http.h"
#include "platform/interrupt/interrupt.h"
#include "yaml/emitterh.h"

namespace op {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

unsigned char at(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

// A JSON string's content. Go's encoder writes \u0008 and \u000c (older releases) and escapes
// & < > and the line separators; other encoders write \b and \f and escape none of those.
std::string jsonForm(std::string_view v, bool shortBF, bool html, bool lineSeparators) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const unsigned char c = at(v, i);
    const char* shortEscape = nullptr;
    switch (c) {
      case '"': shortEscape = "\\\""; break;
      case '\\': shortEscape = "\\\\"; break;
      case '\n': shortEscape = "\\n"; break;
      case '\r': shortEscape = "\\r"; break;
      case '\t': shortEscape = "\\t"; break;
      case '\b': shortEscape = shortBF ? "\\b" : nullptr; break;
      case '\f': shortEscape = shortBF ? "\\f" : nullptr; break;
      default: break;
    }
    if (shortEscape != nullptr) {
      out += shortEscape;
    } else if (c < 0x20 || (html && (c == '&' || c == '<' || c == '>'))) {
      out += "\\u00";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 0x0F];
    } else if (lineSeparators && c == 0xE2 && at(v, i + 1) == 0x80 && (at(v, i + 2) == 0xA8 || at(v, i + 2) == 0xA9)) {
      out += at(v, i + 2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string singleQuotedForm(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> SecretForms(std::string_view secret) {
  std::vector<std::string> forms;
  if (secret.empty()) return forms;
  // The secret and its JSON texts, each also inside quoted YAML.
  std::vector<std::string> texts{std::string(secret)};
  for (int variant = 0; variant < 8; ++variant) {
    texts.push_back(jsonForm(secret, variant & 1, variant & 2, variant & 4));
  }
  for (const auto& t : texts) {
    forms.push_back(t);
    forms.push_back(singleQuotedForm(t));
    forms.push_back(yaml::DoubleQuotedText(t));
  }
  forms.push_back(http::Base64Encode(secret));
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// ---- Line folds ----

template <class Emit>
void LineFolds::Step(unsigned char c, uint64_t at, Emit&& emit) {
  switch (state) {
    case kCr:
      if (c == '\n') {
        emit(' ', heldAt);
        state = kIndent;
        indent = 0;
        return;
      }
      emit('\r', heldAt);
      break;
    case kBackslash:
      if (c == ' ') {
        emit(' ', heldAt);
        state = kText;
        return;
      }
      emit('\\', heldAt);
      break;
    case kIndent:
      if (c == ' ' || c == '\t') {
        if (indent < kMaxFoldIndent) {
          ++indent;
          return;
        }
      } else if (c == '\\') {
        state = kBackslash;
        heldAt = at;
        return;
      }
      break;
    case kText:
      break;
  }
  state = kText;
  if (c == '\n') {
    emit(' ', at);
    state = kIndent;
    indent = 0;
  } else if (c == '\r') {
    state = kCr;
    heldAt = at;
  } else {
    emit(c, at);
  }
}

template <class Emit>
void LineFolds::Flush(Emit&& emit) {
  if (state == kCr) emit('\r', heldAt);
  if (state == kBackslash) emit('\\', heldAt);
  state = kText;
}

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// A form read through line folds as if a fold came just before it, blanks at both ends removed:
// the bytes, and the part of the form [begin, end) they come from. What is held at the end (a CR,
// a backslash after a break) is left out, as the text after the form decides how it reads; so
// wherever the form stands in a text, as it is or folded, the text read the same way holds these
// bytes.
struct Core {
  std::string bytes;
  std::size_t begin = 0, end = 0;
};

Core coreOf(std::string_view form) {
  LineFolds folds;
  folds.state = LineFolds::kIndent;
  std::string bytes;
  std::vector<std::size_t> from;
  for (std::size_t i = 0; i < form.size(); ++i) {
    folds.Step(static_cast<unsigned char>(form[i]), i, [&](unsigned char b, uint64_t at) {
      bytes += static_cast<char>(b);
      from.push_back(static_cast<std::size_t>(at));
    });
  }
  std::size_t first = 0, last = bytes.size();
  while (first < last && isBlank(static_cast<unsigned char>(bytes[first]))) ++first;
  while (last > first && isBlank(static_cast<unsigned char>(bytes[last - 1]))) --last;
  Core core;
  if (first == last) return core;
  core.bytes = bytes.substr(first, last - first);
  // A core ends on a byte that stands for one byte of the form.
  core.begin = from[first];
  core.end = from[last - 1] + 1;
  return core;
}

}  // namespace

// ---- The search ----

SecretMask::SecretMask(const std::vector<std::string>& secrets) {
  std::vector<std::string> cores, exact;
  for (const auto& s : secrets) {
    for (auto& f : SecretForms(s)) {
      Core core = coreOf(f);
      // Outer blanks are part of the secret: where the form stands as it is, they are masked
      // with it. Not a line break at its end, though: in a block scalar that break ends the
      // secret's line, and the block must go on parsing.
      std::size_t end = f.size();
      while (end > 0 && (isBlank(static_cast<unsigned char>(f[end - 1])) || f[end - 1] == '\n' || f[end - 1] == '\r')) --end;
      for (std::size_t i = end; i < f.size(); ++i) {
        if (f[i] == '\n' || f[i] == '\r') {
          f.resize(i);
          break;
        }
      }
      if (!core.bytes.empty()) cores.push_back(std::move(core.bytes));
      // The cores find every place the form stands as it is, unless it is longer than its core.
      if (!f.empty() && (core.begin != 0 || core.end != f.size())) exact.push_back(std::move(f));
    }
  }
  fold_.Build(std::move(cores));
  exact_.Build(std::move(exact));
}

void SecretMask::Search::Build(std::vector<std::string> forms) {
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());

  // The trie: children kept per state while it grows, in a flat list once it is complete.
  std::vector<std::vector<std::pair<unsigned char, uint32_t>>> next(1);
  depth_.assign(1, 0);
  match_.assign(1, 0);
  auto child = [&](uint32_t s, unsigned char c) -> uint32_t {
    for (const auto& [b, t] : next[s]) {
      if (b == c) return t;
    }
    return 0;
  };
  for (const auto& f : forms) {
    uint32_t s = 0;
    for (char ch : f) {
      const auto c = static_cast<unsigned char>(ch);
      uint32_t t = child(s, c);
      if (t == 0) {
        t = static_cast<uint32_t>(depth_.size());
        next[s].push_back({c, t});
        next.emplace_back();
        depth_.push_back(depth_[s] + 1);
        match_.push_back(0);
      }
      s = t;
    }
    match_[s] = depth_[s];
  }

  // Failure links in breadth-first order, so a state's link is complete before its children
  // need it; a state that ends no form of its own ends the longest its link ends.
  fail_.assign(depth_.size(), 0);
  std::vector<uint32_t> queue;
  for (const auto& [c, t] : next[0]) {
    root_[c] = t;
    queue.push_back(t);
  }
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const uint32_t s = queue[q];
    if (match_[s] == 0) match_[s] = match_[fail_[s]];
    for (const auto& [c, t] : next[s]) {
      uint32_t f = fail_[s];
      while (f != 0 && child(f, c) == 0) f = fail_[f];
      fail_[t] = f == 0 ? root_[c] : child(f, c);
      queue.push_back(t);
    }
  }

  // Transitions of every state over classes of bytes (those of no form make one class) when
  // the table is small enough; larger sets of forms (a big keystore) walk the failure links.
  uint32_t classes = 1;
  unsigned char sample[256] = {};
  for (const auto& f : forms) {
    for (char ch : f) {
      const auto c = static_cast<unsigned char>(ch);
      if (class_[c] == 0) {
        sample[classes] = c;
        class_[c] = static_cast<uint16_t>(classes++);
      }
    }
  }
  if (depth_.size() * classes <= kDenseLimit) {
    classes_ = classes;
    dense_.assign(depth_.size() * classes, 0);
    queue.insert(queue.begin(), 0);
    for (const uint32_t st : queue) {
      for (uint32_t k = 1; k < classes; ++k) {
        const uint32_t t = child(st, sample[k]);
        dense_[st * classes + k] = t != 0 ? t : st == 0 ? 0 : dense_[fail_[st] * classes + k];
      }
    }
  }

  edgeBegin_.assign(depth_.size() + 1, 0);
  for (std::size_t s = 0; s < next.size(); ++s) {
    edgeBegin_[s + 1] = edgeBegin_[s] + static_cast<uint32_t>(next[s].size());
    for (const auto& [c, t] : next[s]) {
      edgeByte_.push_back(c);
      edgeTarget_.push_back(t);
    }
  }
}

uint32_t SecretMask::Search::Next(uint32_t s, unsigned char c) const {
  if (!dense_.empty()) return dense_[s * classes_ + class_[c]];
  for (;;) {
    if (s == 0) return root_[c];
    for (uint32_t e = edgeBegin_[s]; e < edgeBegin_[s + 1]; ++e) {
      if (edgeByte_[e] == c) return edgeTarget_[e];
    }
    s = fail_[s];
  }
}

// ---- The stream ----

uint64_t MaskStream::textPosition(uint64_t read) const {
  auto a = anchors_.end();
  do --a;
  while (a->read > read);
  return read + a->delta;
}

void MaskStream::feedFold(unsigned char c, uint64_t at) {
  if (at != read_ + delta_) {
    delta_ = at - read_;
    anchors_.push_back({read_, delta_});
  }
  foldState_ = mask_.fold_.Next(foldState_, c);
  ++read_;
  // A core's last byte stands for one byte of text.
  if (const uint32_t len = mask_.fold_.match_[foldState_]; len != 0) addRun(textPosition(read_ - len), at + 1);
}

void MaskStream::addRun(uint64_t start, uint64_t end) {
  // Places are found in about the order they end; those the new one overlaps join it.
  Run run{start, end, false};
  auto after = runs_.end();
  while (after != runs_.begin() && std::prev(after)->start >= end) --after;
  auto first = after;
  while (first != runs_.begin() && std::prev(first)->end > start) {
    --first;
    run.start = std::min(run.start, first->start);
    run.end = std::max(run.end, first->end);
    run.shown = run.shown || first->shown;
  }
  runs_.insert(runs_.erase(first, after), run);
}

template <bool kExact>
void MaskStream::scan(std::string_view in) {
  const SecretMask::Search& fold = mask_.fold_;
  const SecretMask::Search& exact = mask_.exact_;
  const uint32_t* match = fold.match_.data();
  uint32_t s = foldState_;
  uint64_t read = read_;
  const uint64_t base = pos_;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if constexpr (kExact) {
      exactState_ = exact.Next(exactState_, c);
      if (const uint32_t len = exact.match_[exactState_]; len != 0) addRun(base + i + 1 - len, base + i + 1);
    }
    // Outside a fold every byte but a line end reads as itself, at the text's own pace.
    if (folds_.state == LineFolds::kText && c != '\n' && c != '\r') {
      s = fold.Next(s, c);
      ++read;
      if (match[s] != 0) addRun(textPosition(read - match[s]), base + i + 1);
      continue;
    }
    foldState_ = s;
    read_ = read;
    folds_.Step(c, base + i, [this](unsigned char b, uint64_t at) { feedFold(b, at); });
    if (folds_.state == LineFolds::kText && base + i + 1 != read_ + delta_) {
      delta_ = base + i + 1 - read_;
      anchors_.push_back({read_, delta_});
    }
    s = foldState_;
    read = read_;
  }
  foldState_ = s;
  read_ = read;
}

void MaskStream::Write(std::string_view in, std::string& out) {
  if (mask_.Empty()) {
    out.append(in);
    return;
  }
  heldText_.append(in);
  if (mask_.exact_.Empty()) {
    scan<false>(in);
  } else {
    scan<true>(in);
  }
  pos_ += in.size();
  // A place found later starts within the current states' depths of the end (read through the
  // folds for the one, as it is for the other), or at a held byte: before that, everything is
  // settled.
  const uint32_t depth = mask_.fold_.depth_[foldState_];
  uint64_t safe = depth > 0 ? textPosition(read_ - depth)
                  : folds_.state == LineFolds::kCr || folds_.state == LineFolds::kBackslash ? folds_.heldAt
                                                                                              : pos_;
  safe = std::min(safe, pos_ - mask_.exact_.depth_[exactState_]);
  while (anchors_.size() > 1 && anchors_[1].read <= read_ - depth) anchors_.pop_front();
  Settle(safe, out);
}

void MaskStream::Finish(std::string& out) {
  if (mask_.Empty()) return;
  folds_.Flush([this](unsigned char b, uint64_t at) { feedFold(b, at); });
  Settle(pos_, out);
  foldState_ = exactState_ = 0;
}

void MaskStream::Settle(uint64_t safe, std::string& out) {
  // Everything before `at` is out (or covered); the held text is cut once, at the end.
  uint64_t at = held_;
  auto emit = [&](uint64_t upTo) {
    if (at >= upTo) return;
    out.append(heldText_, at - held_, upTo - at);
    at = upTo;
  };
  // A run that starts before `safe` can grow only at its end: its "REDACTED" goes out now, and
  // what it covers is dropped as it comes.
  while (!runs_.empty() && runs_.front().start < safe) {
    Run& run = runs_.front();
    emit(run.start);
    if (!run.shown) {
      out.append(kRedacted);
      run.shown = true;
    }
    at = std::max(at, run.end);
    if (run.end > safe) break;
    runs_.pop_front();
  }
  emit(runs_.empty() ? safe : std::min(safe, runs_.front().start));
  heldText_.erase(0, at - held_);
  held_ = at;
}

std::string MaskText(const SecretMask& mask, std::string_view text) {
  std::string out;
  MaskStream stream(mask);
  stream.Write(text, out);
  stream.Finish(out);
  return out;
}

zp::Status MaskFile(const SecretMask& mask, int fd, const std::string& path,
                    const std::function<zp::Status(std::string_view)>& sink, std::size_t blockSize) {
  std::string block(std::max<std::size_t>(blockSize, 1), '\0');
  std::string out;
  MaskStream stream(mask);
  for (;;) {
    interrupt::ExitIfPending();
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return format::Errorf("read %s: %s", path, files::ErrnoText(errno));
    out.clear();
    if (n == 0) {
      stream.Finish(out);
      return out.empty() ? zp::Status{} : sink(out);
    }
    const std::string_view got(block.data(), static_cast<std::size_t>(n));
    if (mask.Empty()) {
      if (auto st = sink(got); !st.ok()) return st;
      continue;
    }
    stream.Write(got, out);
    if (out.empty()) continue;
    if (auto st = sink(out); !st.ok()) return st;
  }
}

}  // namespace op
