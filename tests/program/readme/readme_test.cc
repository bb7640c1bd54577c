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
  GTEST_SKIP() << "folioset-csv was built without libxlsxwriter, expat or zlib, and the "
                  "README shows workbooks: apt-get install libxlsxwriter-dev libexpat1-dev "
                  "zlib1g-dev";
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

// The README's install command puts the four programs and their manual pages
// where it says: its install step, as written, run with a home of its own
// (the build step before it is the build under test), and each program
// installed must start.
TEST(Readme, InstallPutsTheProgramsAndPagesWhereItSays) {
  std::string install;
  for (const std::string& line : Lines(Source("README.md"))) {
    if (line.rfind("    cmake ", 0) == 0 && line.find("cmake --install") != std::string::npos) {
      install = line;
    }
  }
  ASSERT_FALSE(install.empty()) << "the README shows no install command";
  const char* const programs[] = {"folioset", "folioset-csv", "folioset-check", "folioset-html"};
  std::string targets = "--target";
  for (const char* p : programs) targets += std::string(" ") + p;
  EXPECT_NE(install.find("cmake --build build " + targets + " && "), std::string::npos)
      << "the install command does not build the four programs: " << install;
  TempDir dir;
  ASSERT_EQ(::symlink(FOLIOSET_BUILD_DIR, dir.File("build").c_str()), 0);
  const std::string step = install.substr(install.find("cmake --install"));
  const RunResult r = RunProgram(
      "/bin/bash", {"-c", "export HOME=\"$PWD/home\" && mkdir home && " + step}, dir.path(), "");
  ASSERT_EQ(r.exit_status, 0) << step << "\n" << r.output << r.errors;
  for (const char* p : programs) {
    SCOPED_TRACE(p);
    const std::string program = dir.File("home/.local/bin/") + p;
    EXPECT_TRUE(Exists(dir.File("home/.local/share/man/man1/") + p + ".1"));
    // folioset takes no options: it starts, at its menu, with no list there.
    const bool menu = std::string(p) == "folioset";
    const RunResult run = RunProgram(
        program.c_str(), menu ? std::vector<std::string>{} : std::vector<std::string>{"--version"},
        dir.path(), "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output.rfind(menu ? "FOLIOSET file not on disk.\n" : p, 0), 0u)
        << run.output << run.errors;
  }
}

bool PathByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '/' || c == '-';
}

// A part of a path in capitals (tests/unit/ROOM/) stands for any name.
bool Placeholder(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    bool capitals = end > start;
    for (std::size_t i = start; i < end; ++i)
      capitals = capitals && path[i] >= 'A' && path[i] <= 'Z';
    if (capitals) return true;
    start = end + 1;
  }
  return false;
}

// The targets of the links in `text` that lead to files of the repository.
std::vector<std::string> LinkTargets(const std::string& text) {
  std::vector<std::string> targets;
  for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
    const std::size_t end = text.find(')', at);
    if (end == std::string::npos) break;
    std::string target = text.substr(at + 2, end - at - 2);
    target = target.substr(0, target.find('#'));
    if (!target.empty() && target.find(':') == std::string::npos) targets.push_back(target);
  }
  return targets;
}

// The paths of the repository's files written out in `text`, such as
// doc/saving.md or tests/harness/program.h.
std::vector<std::string> PathsNamed(const std::string& text) {
  std::vector<std::string> paths;
  for (const char* top : {"doc/", "tests/", "bench/", "src/", "fuzz/", ".ci/"}) {
    const std::string prefix = top;
    for (std::size_t at = text.find(prefix); at != std::string::npos;
         at = text.find(prefix, at + 1)) {
      if (at > 0 && PathByte(text[at - 1])) continue;  // inside another name
      std::size_t end = at;
      while (end < text.size() && PathByte(text[end])) ++end;
      while (end > at && text[end - 1] == '.') --end;  // a full stop after it
      const std::string path = text.substr(at, end - at);
      if (!Placeholder(path)) paths.push_back(path);
    }
  }
  return paths;
}

bool InSource(const std::string& path) {
  return ::access((std::string(FOLIOSET_SOURCE_DIR) + "/" + path).c_str(), F_OK) == 0;
}

// Every file of the repository the documents name, by a link or by its path
// anywhere in the text, is there: a page moved or renamed fails here.
TEST(Readme, EveryPathNamedIsThere) {
  const char* documents[] = {"README.md",        "doc/file-format.md",   "doc/saving.md",
                             "doc/scripting.md", "doc/csv.md",           "doc/check.md",
                             "doc/web-page.md",  "doc/source-layout.md", "tests/README.md",
                             "bench/README.md"};
  for (const char* document : documents) {
    const std::string text = Source(document);
    EXPECT_FALSE(text.empty()) << document << " is gone";
    std::string base = document;
    base = base.find('/') == std::string::npos ? "" : base.substr(0, base.rfind('/') + 1);
    for (const std::string& target : LinkTargets(text)) {
      EXPECT_TRUE(InSource(base + target))
          << document << " links to " << target << ", which is not there";
    }
    for (const std::string& path : PathsNamed(text)) {
      EXPECT_TRUE(InSource(path)) << document << " names " << path << ", which is not there";
    }
  }
}

}  // namespace
}  // namespace folioset::testing
