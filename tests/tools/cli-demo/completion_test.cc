#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Sources the bash script of the demo program into a fresh bash, asks the completion function
// for the given words, and returns the choices one per line.
std::string CompleteInBash(const std::string& words, int cword) {
  std::filesystem::path bin(CLI_DEMO_BINARY);
  std::string script = "export PATH='" + bin.parent_path().string() + "':\"$PATH\"\n" +
                       "source <(cli-demo completion bash) || exit 3\n" + "COMP_WORDS=(" + words +
                       ")\nCOMP_CWORD=" + std::to_string(cword) +
                       "\n__cli_demo_complete\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::string cmd = "bash --norc --noprofile -c '" ;
  for (char c : script) {
    if (c == '\'') {
      cmd += "'\\''";
    } else {
      cmd += c;
    }
  }
  cmd += "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  int status = pclose(p);
  if (status != 0) out += "exit status " + std::to_string(status);
  return out;
}

TEST(BashCompletion, CompletesCommandsAndFlags) {
  EXPECT_EQ(CompleteInBash("cli-demo vers", 1), "version\n");
  EXPECT_EQ(CompleteInBash("cli-demo -v kube ins", 3), "install\n");
  EXPECT_EQ(CompleteInBash("cli-demo apply --fi", 2), "--file\n");
  EXPECT_EQ(CompleteInBash("cli-demo h", 1), "help\n");
  // No choices: the shell falls back to file names.
  EXPECT_EQ(CompleteInBash("cli-demo apply -f ''", 3), "\n");
}

}  // namespace
