// The backtracking engine. PCRE2 has no time-out of its own, so the pattern is compiled with
// automatic callouts (one before every item) and the callout looks at a steady clock every
// few thousand steps; a step limit backs it up.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/format/format.h"
#include "platform/regex/regex.h"

namespace regex {

// Frees the compiled pattern on destruction; copies of a Backtracking share one through the shared
// pointer.
struct Backtracking::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Falls back to the bare number when PCRE2 has no text for the code; the returned count excludes
// the terminator, so it serves as the length.
std::string EngineMessage(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return format::Sprintf("error %d", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// 5000 ms gives "5s", 100 ms gives "100ms" and 1500 ms gives "1500ms".
std::string DurationText(std::chrono::steady_clock::duration d) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(d).count();
  if (ms % 1000 == 0) return format::Sprintf("%ds", ms / 1000);
  return format::Sprintf("%dms", ms);
}

// Per-match state handed to OnCallout through the callout data pointer.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::uint32_t steps = 0;
  bool passed = false;
};

// How many callouts pass between two looks at the clock.
constexpr std::uint32_t kClockEvery = 1024;

int OnCallout(pcre2_callout_block*, void* data) {
  auto* d = static_cast<Deadline*>(data);
  // The clock is read only on callouts 1024, 2048 and so on, so a time-out is noticed up to 1023
  // steps late and a short match never reads it.
  if (++d->steps % kClockEvery == 0 && std::chrono::steady_clock::now() >= d->at) {
    d->passed = true;
    return PCRE2_ERROR_CALLOUT;  // ends the whole match
  }
  return 0;
}

}  // namespace

zp::Result<Backtracking> Backtracking::Compile(std::string_view pattern, Limits limits) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_AUTO_CALLOUT places a callout before every item, which is what drives OnCallout;
  // PCRE2_MATCH_INVALID_UTF lets broken UTF-8 in the text be matched.
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                   &offset, nullptr);
  if (code == nullptr) {
    return format::Errorf("%s at offset %d", EngineMessage(err), offset);
  }
  auto holder = std::make_shared<Code>();
  holder->code = code;
  Backtracking b;
  b.pattern_ = std::string(pattern);
  b.limits_ = limits;
  b.code_ = std::move(holder);
  return b;
}

zp::Result<bool> Backtracking::Match(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> mc(pcre2_match_context_create(nullptr),
                                                                                &pcre2_match_context_free);
  if (!md || !mc) return format::Errorf("out of memory for a regular expression match");
  Deadline deadline{std::chrono::steady_clock::now() + limits_.timeout};
  // The callout gets the address of the local deadline, which is valid only during this call.
  pcre2_set_callout(mc.get(), &OnCallout, &deadline);
  pcre2_set_match_limit(mc.get(), limits_.matchLimit);
  static const char kEmpty[] = "";
  // A default string_view has a null data pointer; the static empty array gives PCRE2 a real
  // address for a zero-length text.
  const char* data = text.data() ? text.data() : kEmpty;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(data), text.size(), 0, 0, md.get(), mc.get());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // The flag tells a time-out from other failures; a stop by the step limit keeps the engine's own
  // message.
  if (deadline.passed) return format::Errorf("match timed out after %s", DurationText(limits_.timeout));
  return format::Errorf("%s", EngineMessage(rc));
}

}  // namespace regex
