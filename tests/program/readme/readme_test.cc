// The README as a newcomer follows it: every command its console blocks show
// is run as written, in order, in one shell, and must print what the README
// says it prints; every file of the repository it names must be there; its
// test command must be the one CI runs. A command that no longer works, an
// output that changed or a page moved away fails here, not in a reader's
// hands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

std::string Source(const std::string& name) {
  std::ifstream in(std::string(FOLIOSET_SOURCE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One command of a console block: what follows "$ " (with its continuation
// lines), and the output shown under it.
struct Shown {
  int line;  // in the README, from 1
  std::string command;
  std::string output;  // "..." alone: any output
};

// The commands of every ```console block, in order.
std::vector<Shown> ConsoleCommands(const std::string& readme) {
  std::vector<Shown> shown;
  bool in_block = false;
  bool continued = false;
  int number = 0;
  for (const std::string& line : Lines(readme)) {
    ++number;
    if (!in_block) {
      in_block = line == "```console";
      continue;
    }
    if (line == "```") {
      in_block = false;
    } else if (continued) {
      shown.back().command += "\n" + line;
    } else if (line.rfind("$ ", 0) == 0) {
      shown.push_back({number, line.substr(2), ""});
    } else if (!shown.empty()) {
      shown.back().output += line + "\n";
    }
    continued = in_block && !line.empty() && line.back() == '\\';
  }
  return shown;
}

// Runs `commands` in one bash, as typed one after another at a prompt
// (standard error with standard output, $? carried from each to the next),
// in `dir`, and returns each one's output.
std::vector<std::string> RunInOneShell(const std::vector<Shown>& commands, const std::string& dir) {
  constexpr char kMark = '\x1e';
  std::string script = "export TMPDIR='" + dir + "/tmp'; mkdir \"$TMPDIR\"; exec 2>&1; s=0\n";
  for (const Shown& c : commands) {
    script += "printf '\\036\\n'; (exit $s); " + c.command + "\ns=$?\n";
  }
  RunOptions options;
  options.timeout_seconds = 120;
  const RunResult r = RunProgram("/bin/bash", {"-c", script}, dir, "", options);
  EXPECT_TRUE(r.exited) << "the commands did not end: " << r.output;
  std::vector<std::string> outputs;
  std::size_t at = r.output.find(kMark);
  while (at != std::string::npos) {
    const std::size_t next = r.output.find(kMark, at + 1);
    outputs.push_back(r.output.substr(at + 2, next == std::string::npos ? next : next - at - 2));
    at = next;
  }
  return outputs;
}

// The README's two commands come first, the quick one to the menu and the
// one that builds and tests everything; CI runs the second as written.
TEST(Readme, StartsWithTheTwoCommandsAndCiRunsTheSecond) {
  const std::vector<std::string> lines = Lines(Source("README.md"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "`cmake -B build && cmake --build build --parallel \"$(nproc)\" --target folioset && "
            "./build/folioset`");
  const std::string test = lines[2].substr(1, lines[2].size() - 2);
  EXPECT_EQ(test,
            "cmake -B build && cmake --build build --parallel \"$(nproc)\" && ctest --test-dir "
            "build --output-on-failure --no-tests=error");
  EXPECT_NE(Source(".ci/run").find("\n" + test + " ||"), std::string::npos)
      << ".ci/run no longer runs the README's test command as written";
}

// Every command shown, run as written from a directory where build/ is this
// build, must print what is shown under it.
TEST(Readme, EveryCommandShownDoesWhatItShows) {
  const std::vector<Shown> shown = ConsoleCommands(Source("README.md"));
  ASSERT_GE(shown.size(), 20u) << "the README's console blocks were not found";
#ifndef FOLIOSET_WORKBOOKS
  GTEST_SKIP() << "folioset-csv was built without libxlsxwriter and liborcus, and the README "
                  "shows workbooks: apt-get install libxlsxwriter-dev liborcus-dev zlib1g-dev";
#endif
  TempDir dir;
  // `repo=$PWD` then names a tree whose build/ is the one under test.
  ASSERT_EQ(::symlink(FOLIOSET_BUILD_DIR, dir.File("build").c_str()), 0);
  const std::vector<std::string> outputs = RunInOneShell(shown, dir.path());
  ASSERT_EQ(outputs.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].output == "...\n") continue;
    EXPECT_SAME_BYTES(outputs[i], shown[i].output)
        << "README.md:" << shown[i].line << ": $ " << shown[i].command;
  }
}

// Every file of the repository the documents name, by a link or by its path
// anywhere in the text, is there: a page moved or renamed fails here.
TEST(Readme, EveryPathNamedIsThere) {
  const char* documents[] = {"README.md",        "doc/file-format.md",   "doc/saving.md",
                             "doc/scripting.md", "doc/csv.md",           "doc/check.md",
                             "doc/web-page.md",  "doc/source-layout.md", "tests/README.md",
                             "bench/README.md"};
  const std::regex link(R"(\]\(([^)#:]+)(#[^)]*)?\))");
  const std::regex path(
      R"((?:^|[^A-Za-z0-9_./-])((?:doc|tests|bench|src|fuzz|\.ci)/[A-Za-z0-9_./-]*[A-Za-z0-9_/-]))");
  const std::regex placeholder(R"((^|/)[A-Z]+(/|$))");
  for (const char* document : documents) {
    const std::string text = Source(document);
    EXPECT_FALSE(text.empty()) << document << " is gone";
    std::string base = document;
    base = base.find('/') == std::string::npos ? "" : base.substr(0, base.rfind('/') + 1);
    for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
      const std::string target = base + (*m)[1].str();
      EXPECT_EQ(::access((std::string(FOLIOSET_SOURCE_DIR) + "/" + target).c_str(), F_OK), 0)
          << document << " links to " << (*m)[1].str() << ", which is not there";
    }
    for (std::sregex_iterator m(text.begin(), text.end(), path), end; m != end; ++m) {
      const std::string named = (*m)[1].str();
      if (std::regex_search(named, placeholder)) continue;  // tests/unit/ROOM/ and the like
      EXPECT_EQ(::access((std::string(FOLIOSET_SOURCE_DIR) + "/" + named).c_str(), F_OK), 0)
          << document << " names " << named << ", which is not there";
    }
  }
}

}  // namespace
}  // namespace folioset::testing
