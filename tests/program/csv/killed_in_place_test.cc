// folioset-csv import --replace saving in place, killed at each of its
// writes, through the real binaries: on a file bound onto itself (as a
// volume's file in a container) and in a directory the user may not write.
// Whatever the change (a reversal, a sort, a spreadsheet session), the file
// left is the old list, the new one, or one that folioset-check --repair
// turns into every book both lists hold, each book stored twice named by
// the check. A SIGTERM at any write waits for the save.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "csv_program.h"
#include "mount.h"
#include "program.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCannotTrace = 125;

void BecomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(100);
}

std::vector<B> Books(int n) {
  std::vector<B> books;
  for (int i = 1; i <= n; ++i) {
    books.push_back({0, "Book " + std::to_string(i), "Author " + std::to_string(i % 7), "P", "G",
                     1900 + static_cast<std::uint32_t>(i), 1, static_cast<std::uint32_t>(i)});
  }
  return books;
}

std::vector<B> Numbered(std::vector<B> books) {
  for (std::size_t i = 0; i < books.size(); ++i)
    books[i].number = static_cast<std::uint32_t>(i + 1);
  return books;
}

std::string Csv(const std::vector<B>& books) {
  std::string csv = "number,title,author,publisher,genre,copyright,edition,pages\n";
  for (const B& b : books) {
    csv += std::to_string(b.number) + "," + b.title + "," + b.author + "," + b.publisher + "," +
           b.genre + "," + std::to_string(b.copyright) + "," + std::to_string(b.edition) + "," +
           std::to_string(b.pages) + "\n";
  }
  return csv;
}

void ByTitle(std::vector<B>& books) {
  std::stable_sort(books.begin(), books.end(),
                   [](const B& a, const B& b) { return a.title < b.title; });
}

// The titles of the records of a data file, in order; a record of zero
// bytes is "".
std::vector<std::string> Titles(const std::string& file) {
  std::vector<std::string> titles;
  for (std::size_t at = 4; at + 608 <= file.size(); at += 608) {
    titles.emplace_back(file.c_str() + at + 4, strnlen(file.c_str() + at + 4, 199));
  }
  return titles;
}

std::vector<std::string> TitlesOf(const std::vector<B>& books) {
  std::vector<std::string> titles;
  for (const B& b : books) titles.push_back(b.title);
  return titles;
}

struct Change {
  const char* name;
  int books;
  std::function<void(std::vector<B>&)> change;
};

const Change kChanges[] = {
    {"reversed", 60, [](std::vector<B>& b) { std::reverse(b.begin(), b.end()); }},
    {"sorted by title", 120, ByTitle},
    // As the README's round trip through a spreadsheet: two rows deleted,
    // one edited, three added, the whole sorted by title.
    {"a spreadsheet session", 120,
     [](std::vector<B>& b) {
       b.erase(b.begin() + 89);
       b.erase(b.begin() + 6);
       b[49].title += " (second edition)";
       for (int i = 1; i <= 3; ++i) b.push_back({0, "Added " + std::to_string(i), "A", "P", "G"});
       ByTitle(b);
     }},
};

enum class Where { kBoundOntoItself, kDirectoryNotWritable };

class KilledImportInPlace : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    root_ = ::geteuid() == 0;
    data_ = dir_.File("FOLIOSET.dat");
    WriteFile(data_, File({}));
    if (GetParam() == Where::kBoundOntoItself) {
      if (!root_) GTEST_SKIP() << "binding a file onto itself needs root";
      mount_ = std::make_unique<Mount>(data_.c_str(), data_, nullptr, MS_BIND);
      if (!mount_->mounted()) GTEST_SKIP() << "cannot bind-mount: " << mount_->error();
    } else if (root_) {
      // Played by nobody, whose directory it is, but who may not write it.
      ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(data_.c_str(), kNobody, kNobody), 0);
      options_.before_exec = BecomeNobody;
    }
    csv_ = CopyForAnyone(CsvProgramPath());
    check_ = CopyForAnyone(FOLIOSET_CHECK_BINARY);
    at_write_ = CopyForAnyone(FOLIOSET_AT_WRITE_BINARY);
  }
  void TearDown() override { ::chmod(dir_.path().c_str(), 0700); }

  void Writable(bool yes) {
    if (GetParam() == Where::kDirectoryNotWritable) {
      ASSERT_EQ(::chmod(dir_.path().c_str(), yes ? 0700 : 0500), 0);
    }
  }

  // folioset-csv import --replace of `csv`, sent `sig` at its `n`-th write
  // in place.
  RunResult Import(int n, int sig, const std::string& csv) {
    return RunProgram(at_write_,
                      {std::to_string(n), std::to_string(sig), csv_, "import", "--replace", csv},
                      dir_.path(), "", options_);
  }

  bool root_ = false;
  TempDir dir_;
  std::string data_;
  std::unique_ptr<Mount> mount_;
  RunOptions options_;
  const char* csv_ = nullptr;
  const char* check_ = nullptr;
  const char* at_write_ = nullptr;
};

TEST_P(KilledImportInPlace, LeavesEveryBookOfBothListsAndNamesEachOneTwice) {
  int kills_total = 0, repaired_total = 0, twice_total = 0;
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.name);
    const std::vector<B> old_books = Numbered(Books(c.books));
    std::vector<B> new_books = Books(c.books);
    c.change(new_books);
    new_books = Numbered(new_books);
    WriteFile(dir_.File("new.csv"), Csv(new_books));
    if (root_) {
      ASSERT_EQ(::chown(dir_.File("new.csv").c_str(), kNobody, kNobody), 0);
    }
    const std::vector<std::string> old_titles = TitlesOf(old_books),
                                   new_titles = TitlesOf(new_books);
    std::vector<std::string> both;
    for (const std::string& t : new_titles) {
      if (std::count(old_titles.begin(), old_titles.end(), t) > 0) both.push_back(t);
    }
    int n = 1, repaired = 0, twice = 0;
    for (;; ++n) {
      SCOPED_TRACE("killed at write " + std::to_string(n));
      Writable(true);
      WriteFile(data_, File(old_books));
      ::unlink(dir_.File("FOLIOSET.dat.damaged").c_str());
      Writable(false);
      const RunResult run = Import(n, SIGKILL, "new.csv");
      if (run.exited && run.exit_status == kCannotTrace) GTEST_SKIP() << "no tracing here";
      const std::string left = ReadFile(data_);
      if (run.exited) {
        ASSERT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_EQ(left, File(new_books)) << "a save past its last write is not the new list";
        break;
      }
      ASSERT_EQ(run.signal, SIGKILL) << run.errors;
      ASSERT_LT(n, 2000) << "the save never ends";
      // The old list, or the new one (perhaps with records past its end that
      // its last step, the cut, would have dropped); else a file folioset
      // refuses.
      const std::string fresh = File(new_books);
      if (left == File(old_books) ||
          (left.compare(0, fresh.size(), fresh) == 0 && (left.size() - fresh.size()) % 608 == 0)) {
        continue;
      }
      ASSERT_EQ(left.substr(0, 4), Le32(0xFFFFFFFFu)) << "folioset would load a list nobody saved";
      // Refused by folioset: the check names what it finds, the repair
      // keeps every whole record.
      Writable(true);
      const RunResult check = RunProgram(check_, {"FOLIOSET.dat"}, dir_.path(), "", options_);
      const RunResult repair =
          RunProgram(check_, {"--repair", "FOLIOSET.dat"}, dir_.path(), "", options_);
      Writable(false);
      EXPECT_EQ(repair.exit_status, 0) << repair.errors;
      ++repaired;
      const std::vector<std::string> titles = Titles(ReadFile(data_));
      std::map<std::string, int> first;
      bool doubled = false;
      for (std::size_t p = 0; p < titles.size(); ++p) {
        const std::string& t = titles[p];
        EXPECT_TRUE(std::count(old_titles.begin(), old_titles.end(), t) +
                        std::count(new_titles.begin(), new_titles.end(), t) >
                    0)
            << "record " << p + 1 << " (\"" << t << "\") is no book of either list";
        const auto seen = first.emplace(t, static_cast<int>(p + 1));
        if (seen.second) continue;
        doubled = true;
        // Named where it is: next to its twin, or apart from it.
        const int at = static_cast<int>(p + 1), twin = seen.first->second;
        const std::string named = "record " + std::to_string(at) + " is the same book as record " +
                                  std::to_string(twin) + ",";
        // Next to its twin, several such may be named in one line.
        const bool in_a_run =
            twin == at - 1 &&
            check.output.find("the same book as the record before") != std::string::npos;
        EXPECT_TRUE(in_a_run || check.output.find(named) != std::string::npos)
            << "\"" << t << "\" twice, not named: " << check.output;
      }
      twice += doubled;
      for (const std::string& t : both) {
        EXPECT_EQ(first.count(t), 1u) << "\"" << t << "\", in both lists, is lost";
      }
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(repaired, 0) << "no kill left a file to repair";
    std::printf("%s: %d kills, %d left a file to repair, %d of them with a book twice\n", c.name,
                n - 1, repaired, twice);
    kills_total += n - 1;
    repaired_total += repaired;
    twice_total += twice;
  }
  std::printf("in all: %d kills, %d repairs, %d with a book twice, none lost\n", kills_total,
              repaired_total, twice_total);
}

// SIGTERM at any write of the save: the save is finished first, and then the
// program ends by it.
TEST_P(KilledImportInPlace, ASigtermAtAnyWriteWaitsForTheSave) {
  const std::vector<B> old_books = Numbered(Books(60));
  std::vector<B> new_books = Books(60);
  std::reverse(new_books.begin(), new_books.end());
  new_books = Numbered(new_books);
  WriteFile(dir_.File("new.csv"), Csv(new_books));
  if (root_) {
    ASSERT_EQ(::chown(dir_.File("new.csv").c_str(), kNobody, kNobody), 0);
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE("SIGTERM at write " + std::to_string(n));
    Writable(true);
    WriteFile(data_, File(old_books));
    Writable(false);
    const RunResult run = Import(n, SIGTERM, "new.csv");
    if (run.exited && run.exit_status == kCannotTrace) GTEST_SKIP() << "no tracing here";
    EXPECT_EQ(ReadFile(data_), File(new_books)) << run.errors;
    if (run.exited) break;
    EXPECT_EQ(run.signal, SIGTERM);
    ASSERT_LT(n, 2000) << "the save never ends";
  }
}

INSTANTIATE_TEST_SUITE_P(Where, KilledImportInPlace,
                         ::testing::Values(Where::kBoundOntoItself, Where::kDirectoryNotWritable),
                         [](const auto& info) {
                           return info.param == Where::kBoundOntoItself
                                      ? std::string("BoundOntoItself")
                                      : std::string("DirectoryNotWritable");
                         });

}  // namespace
}  // namespace folioset::testing
