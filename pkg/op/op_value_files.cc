#include "pkg/op/op_value_files.h"

#include <sys/stat.h>

#include "pkg/op/op_util.h"
#include "platform/files/files.h"
#include "platform/format/format.h"
#include "platform/properties/properties.h"

namespace op {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isSpace(char c) { return isBlank(c) || isLineEnd(c); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text up to its first line break.
std::string_view firstLine(std::string_view s) {
  auto end = s.find_first_of("\r\n");
  return end == std::string_view::npos ? s : s.substr(0, end);
}

// Whether the text after the separator is the answer as the template wrote it. The reader's
// own trimming is left out of the test, so that an answer with outer blanks is still found.
bool writtenAsGiven(std::string_view written, std::string_view answer) {
  return trimmed(written) == trimmed(firstLine(answer));
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<AlteredValue> alteredValuesIn(const Answers& answers, std::string_view text, const std::string& file) {
  std::vector<std::string> candidates;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !isLineEnd(text[end])) ++end;
    std::string_view line = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;

    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size() || line[i] == '#' || line[i] == '!') continue;
    // The key ends where the reader ends it: at an unescaped separator or blank.
    const std::size_t keyStart = i;
    while (i < line.size() && line[i] != '=' && line[i] != ':' && !isBlank(line[i])) {
      i += line[i] == '\\' && i + 1 < line.size() ? 2 : 1;
    }
    const std::string key(line.substr(keyStart, i - keyStart));
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;

    auto answer = answers.find(key);
    if (answer == answers.end() || answer->second.empty()) continue;
    if (writtenAsGiven(line.substr(i), answer->second)) candidates.push_back(key);
  }
  if (candidates.empty()) return {};

  std::vector<AlteredValue> out;
  auto read = properties::Parse(text);
  if (!read.ok()) {
    // The reader's message lists values: only the key is kept.
    out.push_back({candidates.front(), file, std::nullopt});
    return out;
  }
  for (const auto& key : candidates) {
    const std::string* value = read->Get(key);
    if (value != nullptr && *value == answers.at(key)) continue;
    out.push_back({key, file, value ? std::optional<std::string>(*value) : std::nullopt});
  }
  return out;
}

std::vector<AlteredValue> findAlteredValues(const Answers& answers, const std::string& folder) {
  std::vector<std::string> valueFiles;
  // A walk that stops early still checks what it found; the re-render reports the fault.
  (void)walkTree(folder, [&](const std::string& path) {
    struct stat st;
    if (endsWith(path, ".zpvals") && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      valueFiles.push_back(path);
    }
  });
  std::vector<AlteredValue> out;
  for (const auto& path : valueFiles) {
    std::string text;
    if (!files::ReadRegular(path, files::kReadLimit, text).ok()) continue;
    auto found = alteredValuesIn(answers, text, path);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::string runValueFilesFolder(const std::string& serverType, const std::string& ns, const std::string& stamp) {
  if (stamp.empty()) return {};
  if (serverType != "cnx-deploy" && serverType != "cnx-release" && serverType != "cnx-release-runner") return {};
  const std::string root = getRootPath();
  const std::string folder = getKubernetesPath(serverType, ns, stamp);
  // Answers that lead out of the working folder name no run folder.
  if (root.empty() || folder.rfind(root + "/", 0) != 0) return {};
  return folder;
}

std::string alteredValueMessage(const AlteredValue& altered) {
  return format::Sprintf(
      "the answer %s cannot be written to the value file %s as given: a value file cannot keep as written a "
      "backslash, a line break, or white space at the start of a value or at the end of the file. Choose a value "
      "without them",
      altered.Key, getRelativePath(altered.File));
}

}  // namespace op
