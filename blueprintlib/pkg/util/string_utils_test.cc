/*
 * Table test of ToKebabCase over empty input, capital runs, separators, punctuation, digit runs
 * and a non-ASCII capital; each row gives the exact expected output, and a failure names the
 * input.
 */
#include "blueprintlib/pkg/util/string_utils.h"

#include <gtest/gtest.h>

namespace {

// The row "  lead" shows that every leading blank becomes its own "-", and "a.b" that punctuation
// is copied without dashes.
TEST(ToKebabCaseTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"FirstName", "first-name"},
      {"JSONParser", "json-parser"},
      {"NoTLS", "no-tls"},
      {"GO_PATH", "go-path"},
      {"GO PATH", "go-path"},
      {"GO-PATH", "go-path"},
      {"json2yaml", "json-2yaml"},
      {"JSON20xOK", "json-20x-ok"},
      {"Duration2m3s", "duration-2m3s"},
      {"Bld4Floor3rd", "bld4-floor-3rd"},
      {"version2", "version2"},
      {"XMLStreamReader", "xml-stream-reader"},
      {"a.b", "a.b"},
      {"  lead", "--lead"},
      {"fooBar", "foo-bar"},
      {"already-kebab", "already-kebab"},
      {"a__b", "a--b"},
      {"2fast", "2fast"},
      {"A", "a"},
      {"ABC", "abc"},
      {"ÜberCool", "über-cool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::ToKebabCase(c.in), c.want) << "input: \"" << c.in << "\"";
  }
}

}  // namespace
