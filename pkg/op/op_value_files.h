// Answers that the blueprints write into value files as they are, and that the properties reader
// would give back changed: it takes "\" as an escape, joins a line ending in an odd "\" to the
// next, drops blanks at the start of a value, and the file ends trimmed. Such an answer would
// reach the cluster altered (a password nobody can log in with), so the run looks for it first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/op/op_models.h"

namespace op {

struct AlteredValue {
  std::string Key;
  std::string File;
  // What the reader gives for the key; none when the key is lost or the file is refused.
  std::optional<std::string> ReadBack;
};

// The keys of one value file's text that stand for a non-empty answer, written there as given
// (white space at both ends aside; only the first line of a value holding a line break), and that
// the reader does not give back exactly as the answer. When the reader refuses the text, only
// the first such key. In line order; `file` is copied into each result.
std::vector<AlteredValue> alteredValuesIn(const Answers& answers, std::string_view text, const std::string& file);

// The same for every ".zpvals" file at any depth below `folder`, walked in name order. A missing
// folder, or a file that cannot be read, adds nothing.
std::vector<AlteredValue> findAlteredValues(const Answers& answers, const std::string& folder);

// The run's kubernetes folder from its server type, namespace and stamp; empty when the stamp is
// empty, the server type is not one of the three, or the folder would lie outside "cendrix".
std::string runValueFilesFolder(const std::string& serverType, const std::string& ns, const std::string& stamp);

// The error that stops an install or upgrade: names the key and the file, never the value.
std::string alteredValueMessage(const AlteredValue& altered);

}  // namespace op
