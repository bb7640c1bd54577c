// Random dialogues fed to the real binary: menu answers, fields, numbers,
// over-long lines, NUL bytes, and input that ends anywhere. Every run must
// end by itself, with status 0 (or 1 after a reported write failure), and
// leave a data file that loads. Seeded, so a failure can be replayed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "books/book_table.h"
#include "dialogue.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// The little-endian 32-bit word at `at` in `bytes`.
std::uint32_t LeAt(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

class ScriptMaker {
 public:
  explicit ScriptMaker(unsigned seed) : random_(seed) {}

  std::string Make() {
    std::string s;
    const int commands = Below(25) + 1;
    for (int c = 0; c < commands; ++c) AddCommand(s);
    // The input may end anywhere, even inside a line.
    if (Chance(2)) s.resize(Below(static_cast<int>(s.size()) + 1));
    return s;
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int one_in) { return Below(one_in) == 0; }

  void AddCommand(std::string& s) {
    static const char* const kJunk[] = {"0", "8", "-1", "abc", "", " 5x", "99999999999", "+6"};
    const int pick = Below(10);
    if (pick >= 7) {
      s += kJunk[Below(8)];
      s += '\n';
      return;
    }
    const int item = pick + 1;
    s += std::to_string(item) + "\n";
    switch (item) {
      case 1:  // Enter: a few books, then (usually) an empty title
        for (int b = Below(4); b > 0; --b) {
          AddText(s);
          for (int f = 0; f < 3; ++f) AddText(s);
          for (int f = 0; f < 3; ++f) AddNumber(s);
        }
        if (!Chance(6)) s += '\n';
        break;
      case 2:  // Edit
        AddPosition(s);
        for (int f = Below(8); f > 0; --f) {
          if (Chance(2)) {
            s += '\n';  // keeps the field
          } else {
            AddText(s);
          }
        }
        break;
      case 3:  // Search
        AddText(s);
        break;
      case 4:  // Delete
        AddPosition(s);
        break;
      case 7: {  // Quit: mostly declined, so the dialogue goes on
        static const char* const kKeys[] = {"n", "N", "x", "", "no", "y", "Y"};
        s += kKeys[Below(Chance(8) ? 7 : 5)];
        s += '\n';
        break;
      }
      default:  // Show and Save take nothing more
        break;
    }
    // Now and then a stray line that throws the dialogue out of step.
    if (Chance(12)) AddText(s);
  }

  void AddText(std::string& s) {
    static const char kBytes[] = "abc XYZ 019\t\r\0\xe9\xff-";
    const int kind = Below(12);
    int length = Below(30);
    if (kind == 0) length = 150 + Below(300);                  // longer than any field
    if (kind == 1 && Chance(8)) length = 70000 + Below(5000);  // longer than the input buffer
    for (int i = 0; i < length; ++i) s += kBytes[Below(sizeof kBytes - 1)];
    s += '\n';
  }

  void AddNumber(std::string& s) {
    static const char* const kNumbers[] = {"",    "0",          "-1",           "1999",
                                           "7 x", "2147483648", "-99999999999", "+12",
                                           " 3",  "4294967296", "abc"};
    s += kNumbers[Below(11)];
    s += '\n';
  }

  void AddPosition(std::string& s) {
    if (Chance(4)) {
      AddNumber(s);
    } else {
      s += std::to_string(Below(12)) + "\n";
    }
  }

  std::mt19937 random_;
};

TEST(DialogueFuzz, EveryRunEndsByItselfAndLeavesAFileThatLoads) {
  constexpr int kDirs = 30;
  constexpr int kRunsPerDir = 10;  // later runs load what earlier ones saved
  // FOLIOSET_SEED=N replays the run of seed N, after the runs before it in
  // its directory, whose files it starts from, and no other.
  const char* replay = std::getenv("FOLIOSET_SEED");
  const int only = replay != nullptr ? std::atoi(replay) : 0;
  int runs = 0, limited = 0, failed_saves = 0, saves = 0, most_books = 0;
  for (int d = 0; d < kDirs; ++d) {
    if (only > 0 && d != (only - 1) / kRunsPerDir) continue;
    TempDir dir;
    const std::string data = dir.File("FOLIOSET.dat");
    for (int k = 0; k < kRunsPerDir; ++k) {
      const unsigned seed = static_cast<unsigned>(d * kRunsPerDir + k + 1);
      if (only > 0 && static_cast<int>(seed) > only) break;
      SCOPED_TRACE("seed " + std::to_string(seed) + " (FOLIOSET_SEED=" + std::to_string(seed) +
                   " replays it)");
      ScriptMaker maker(seed);
      const std::string script = maker.Make();
      RunOptions options;
      options.timeout_seconds = 20;
      // Some runs may only write small files, so saves fail part-way.
      const bool limit = seed % 6 == 0;
      if (limit) {
        const rlim_t bytes = seed * 997 % 4000;
        options.before_exec = [bytes] {
          const struct rlimit r = {bytes, bytes};
          setrlimit(RLIMIT_FSIZE, &r);
        };
        ++limited;
      }
      const bool had_file = Exists(data);
      const RunResult r = RunScript(dir.path(), script, options);
      ++runs;

      ASSERT_FALSE(r.timed_out) << "hung";
      ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
      EXPECT_EQ(r.output.rfind(had_file ? kLoaded : kNoFile, 0), 0u)
          << "the last save did not load";
      if (r.exit_status == 1) {
        // Only a reported write failure ends it so.
        EXPECT_TRUE(limit);
        EXPECT_TRUE(EndsWith(r.output, kWriteCount) || EndsWith(r.output, kWriteData))
            << r.output.substr(r.output.size() > 300 ? r.output.size() - 300 : 0);
        ++failed_saves;
      } else {
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(EndsWith(r.output, kChoose + "\n") || EndsWith(r.output, kQuit + "y\n") ||
                    EndsWith(r.output, kQuit + "Y\n") || EndsWith(r.output, kQuit + "\n"))
            << r.output.substr(r.output.size() > 300 ? r.output.size() - 300 : 0);
      }

      // A save that was reported done left a file; any file there has a
      // count from 0 to kMaxBooks, is exactly as long as that count says,
      // and numbers its books in order: the bytes of a file folioset loads.
      for (std::size_t at = r.output.find(kSaved); at != std::string::npos;
           at = r.output.find(kSaved, at + 1)) {
        ++saves;
      }
      if (r.output.find(kSaved) != std::string::npos) {
        EXPECT_TRUE(Exists(data));
      }
      if (Exists(data)) {
        const std::string file = ReadFile(data);
        ASSERT_GE(file.size(), 4u);
        const std::uint32_t count = LeAt(file, 0);
        ASSERT_LE(count, static_cast<std::uint32_t>(kMaxBooks));
        EXPECT_EQ(file.size(), 4 + 608 * std::size_t{count});
        most_books = std::max(most_books, static_cast<int>(count));
        for (std::uint32_t p = 1; p <= count && 4 + 608 * std::size_t{p} <= file.size(); ++p) {
          ASSERT_EQ(LeAt(file, 4 + 608 * std::size_t{p - 1}), p);
        }
      }
      EXPECT_LE(ListDir(dir.path()).size(), 1u) << "a temporary file was left";
    }
  }
  std::printf(
      "%d runs, %d saves, at most %d books; %d runs with a file size limit, %d ended by "
      "a failed save\n",
      runs, saves, most_books, limited, failed_saves);
}

}  // namespace
}  // namespace folioset::testing
