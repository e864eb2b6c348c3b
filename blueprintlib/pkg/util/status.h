// Console output of the whole program: four print operations governed by the verbose and
// quiet switches, colour wrappers, indentation helpers and the summary table. `Fatal` is the
// one way to end a run after a reported failure.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/format/format.h"
#include "yaml/value.h"

namespace util {

// Process-wide switches, read afresh by every call. Independent of each other.
extern bool IsVerbose;
extern bool IsQuiet;

// Values rendered in their default text form and joined; a blank goes between two neighbours
// only when neither of them is a text.
std::string SprintArgs(std::span<const format::Arg> args);

template <class... A>
std::string Sprint(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return std::string();
  } else {
    const format::Arg list[] = {format::MakeArg(args)...};
    return SprintArgs(std::span<const format::Arg>(list, sizeof...(A)));
  }
}

// A colour wrapper: renders its arguments like Sprint and puts the text between the bold
// colour sequence and the reset sequence.
class ColorFunc {
 public:
  constexpr ColorFunc(std::string_view open, std::string_view close) : open_(open), close_(close) {}

  template <class... A>
  std::string operator()(const A&... args) const {
    return Wrap(Sprint(args...));
  }
  std::string Wrap(std::string_view text) const;

 private:
  std::string_view open_;
  std::string_view close_;
};

// A wrapper for a colour format: text before "%s", then text after it.
ColorFunc Color(std::string_view colorFormat);

inline constexpr ColorFunc Black{"\x1b[1;30m", "\x1b[0m"};
inline constexpr ColorFunc Red{"\x1b[1;31m", "\x1b[0m"};
inline constexpr ColorFunc Green{"\x1b[1;32m", "\x1b[0m"};
inline constexpr ColorFunc Yellow{"\x1b[1;33m", "\x1b[0m"};
inline constexpr ColorFunc Blue{"\x1b[1;34m", "\x1b[0m"};
inline constexpr ColorFunc Magenta{"\x1b[1;35m", "\x1b[0m"};
inline constexpr ColorFunc Cyan{"\x1b[1;36m", "\x1b[0m"};
inline constexpr ColorFunc White{"\x1b[1;37m", "\x1b[0m"};
inline constexpr ColorFunc InfoColor = Cyan;
inline constexpr ColorFunc ErrorColor = Yellow;
inline constexpr ColorFunc FatalColor = Red;

// Standard output, only in verbose mode.
template <class... A>
void Verbose(std::string_view fmt, const A&... args) {
  if (!IsVerbose) return;
  console::Write(console::Stream::Out, format::Sprintf(fmt, args...));
}

// Standard output, when verbose is on or quiet is off (verbose wins).
template <class... A>
void Info(std::string_view fmt, const A&... args) {
  if (!IsVerbose && IsQuiet) return;
  console::Write(console::Stream::Out, format::Sprintf(fmt, args...));
}

// Standard error in the error colour, also in quiet mode. The colour wraps the format before
// it is filled, so it encloses the final line end too.
template <class... A>
void Error(std::string_view fmt, const A&... args) {
  console::Write(console::Stream::Err, format::Sprintf(ErrorColor.Wrap(fmt), args...));
}

// As Error with the format wrapped in the fatal colour first; then the process ends with
// status 1 without any clean-up its callers scheduled.
template <class... A>
[[noreturn]] void Fatal(std::string_view fmt, const A&... args) {
  console::FatalExit(format::Sprintf(ErrorColor.Wrap(FatalColor.Wrap(fmt)), args...));
}

std::string Indent(int n);
std::string IndentByChunks(int n);
std::string Indent1();
std::string Indent2();
std::string Indent3();
// The indentation of nested progress lines: 8 blanks in verbose mode, else 4.
std::string IndentFlexible();

// The whole path in verbose mode, else its last element.
std::string PrintableFileName(std::string_view path);

// A framed two-column table of the map's entries in key order (see the implementation for the
// layout). Widths must be at least 2.
std::string DataMapTable(const yaml::Map& data, std::string_view align, int keyWidth, int valueWidth,
                         std::string_view prefix, int margin, bool skipEmpty);

}  // namespace util
