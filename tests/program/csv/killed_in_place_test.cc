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
#include <thread>
#include <utility>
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

// SIGTERM, or a Ctrl-C, at any write of the save: the save is finished
// first, and then the program ends by it.
TEST_P(KilledImportInPlace, ASigtermOrACtrlCAtAnyWriteWaitsForTheSave) {
  const std::vector<B> old_books = Numbered(Books(60));
  std::vector<B> new_books = Books(60);
  std::reverse(new_books.begin(), new_books.end());
  new_books = Numbered(new_books);
  WriteFile(dir_.File("new.csv"), Csv(new_books));
  if (root_) {
    ASSERT_EQ(::chown(dir_.File("new.csv").c_str(), kNobody, kNobody), 0);
  }
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    for (int n = 1;; ++n) {
      SCOPED_TRACE("signal at write " + std::to_string(n));
      Writable(true);
      WriteFile(data_, File(old_books));
      Writable(false);
      const RunResult run = Import(n, sig, "new.csv");
      if (run.exited && run.exit_status == kCannotTrace) GTEST_SKIP() << "no tracing here";
      EXPECT_EQ(ReadFile(data_), File(new_books)) << run.errors;
      if (run.exited) break;
      EXPECT_EQ(run.signal, sig);
      ASSERT_LT(n, 2000) << "the save never ends";
    }
  }
}

// folioset-check --repair sent SIGTERM at each write of its save in place:
// the repair is finished first, then the program ends by the signal.
TEST_P(KilledImportInPlace, ASigtermAtAnyWriteOfARepairWaitsForIt) {
  if (GetParam() == Where::kDirectoryNotWritable) {
    GTEST_SKIP() << "a repair keeps its copy in the directory, so it must be writable there, "
                    "and the save then renames";
  }
  // A refused count over 40 books: the repair saves them in place.
  std::string damaged = File(Numbered(Books(40)));
  damaged.replace(0, 4, Le32(0xFFFFFFFFu));
  const std::string repaired = File(Numbered(Books(40)));
  for (int n = 1;; ++n) {
    SCOPED_TRACE("SIGTERM at write " + std::to_string(n));
    Writable(true);
    WriteFile(data_, damaged);
    ::unlink(dir_.File("FOLIOSET.dat.damaged").c_str());
    const RunResult run =
        RunProgram(at_write_, {std::to_string(n), "15", check_, "--repair", "FOLIOSET.dat"},
                   dir_.path(), "", options_);
    if (run.exited && run.exit_status == kCannotTrace) GTEST_SKIP() << "no tracing here";
    EXPECT_EQ(ReadFile(data_), repaired) << run.output << run.errors;
    EXPECT_NE(run.output.find("repaired: 40 books kept"), std::string::npos) << run.output;
    if (run.exited) {
      EXPECT_GT(n, 3) << "the repair did not write in place";
      break;
    }
    EXPECT_EQ(run.signal, SIGTERM);
    ASSERT_LT(n, 200) << "the repair never ends";
  }
}

// An export and a page written in place over an older, longer one, killed
// at each write: the old file, the new one, or one that folioset-csv import
// refuses as cut short (a page: one that says it is cut short).
TEST_P(KilledImportInPlace, AnExportOrAPageKilledAtAnyWriteIsWholeOrSaysItIsCutShort) {
  const char* html = CopyForAnyone(FOLIOSET_HTML_BINARY);
  struct Output {
    const char* name;
    std::vector<std::string> args;
    const char* program;
  };
  const Output outputs[] = {{"out.csv", {"export", "-o", "out.csv"}, csv_},
                            {"out.xlsx", {"export", "--xlsx", "-o", "out.xlsx"}, csv_},
                            {"page.html", {"-o", "page.html"}, html}};
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.name);
    const std::string out = dir_.File(o.name);
    std::vector<std::string> args = {"", "9", o.program};
    args.insert(args.end(), o.args.begin(), o.args.end());
    // The old output, of more books than the new one.
    Writable(true);
    WriteFile(out, "");
    if (root_) {
      ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
    }
    std::unique_ptr<Mount> bound;
    if (GetParam() == Where::kBoundOntoItself) {
      bound = std::make_unique<Mount>(out.c_str(), out, nullptr, MS_BIND);
      ASSERT_TRUE(bound->mounted()) << bound->error();
    }
    WriteFile(data_, File(Numbered(Books(100))));
    args[0] = "0";
    RunResult made = RunProgram(at_write_, args, dir_.path(), "", options_);
    if (made.exited && made.exit_status == kCannotTrace) GTEST_SKIP() << "no tracing here";
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    const std::string old = ReadFile(out);
    WriteFile(data_, File(Numbered(Books(60))));
    made = RunProgram(at_write_, args, dir_.path(), "", options_);
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    const std::string fresh = ReadFile(out);
    ASSERT_LT(fresh.size(), old.size());
    // A workbook carries the time it was made: the new one is told by the
    // books it gives.
    const bool page = std::string(o.name) == "page.html";
    const bool workbook = std::string(o.name) == "out.xlsx";
    const auto import_left = [&] {
      WriteFile(data_, File({}));
      const RunResult import = RunProgram(csv_, {"import", o.name}, dir_.path(), "", options_);
      const bool sixty = import.exit_status == 0 && Titles(ReadFile(data_)).size() == 60;
      WriteFile(data_, File(Numbered(Books(60))));
      return std::make_pair(sixty, import);
    };
    const auto is_new = [&](const std::string& left) {
      return left == fresh || (workbook && import_left().first);
    };
    int cut_short = 0, n = 1;
    for (;; ++n) {
      SCOPED_TRACE("killed at write " + std::to_string(n));
      WriteFile(out, old);
      Writable(false);
      args[0] = std::to_string(n);
      const RunResult run = RunProgram(at_write_, args, dir_.path(), "", options_);
      const std::string left = ReadFile(out);
      if (run.exited) {
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_TRUE(is_new(left)) << "past its last write, the output is not the new one";
        break;
      }
      ASSERT_LT(n, 100) << "the write never ends";
      if (left == old || is_new(left)) continue;
      ++cut_short;
      if (page) {
        EXPECT_EQ(left.rfind("<!DOCTYPE html><meta charset=\"utf-8\"><title>Cut short</title>", 0),
                  0u)
            << left.substr(0, 80);
        continue;
      }
      const RunResult import = import_left().second;
      EXPECT_EQ(import.exit_status, 1);
      EXPECT_NE(import.errors.find(std::string(o.name) +
                                   ": cut short: an export written in place there was stopped "
                                   "before its end; nothing imported"),
                std::string::npos)
          << import.errors;
    }
    Writable(true);
    EXPECT_GT(cut_short, 0) << "no kill came while the output was under way";
    std::printf("%s: %d kills, %d left it cut short\n", o.name, n - 1, cut_short);
  }
}

// ---- One file at two paths, and readers, during a slowed save in place ----

// A data file in directory A bound onto itself, and bound at B too, as one
// volume's file in two containers: every save through either path goes in
// place, and the two directories' locks are two locks.
class SlowedSaveInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "binding a file at two paths needs root";
    a_ = a_dir_.File("FOLIOSET.dat");
    b_ = b_dir_.File("FOLIOSET.dat");
    WriteFile(a_, File({}));
    WriteFile(b_, "");
    self_ = std::make_unique<Mount>(a_.c_str(), a_, nullptr, MS_BIND);
    if (!self_->mounted()) GTEST_SKIP() << "cannot bind-mount: " << self_->error();
    other_ = std::make_unique<Mount>(a_.c_str(), b_, nullptr, MS_BIND);
    ASSERT_TRUE(other_->mounted()) << other_->error();
    WriteFile(a_dir_.File("new.csv"), Csv(Reversed()));
  }

  static std::vector<B> Old() { return Numbered(Books(100)); }
  static std::vector<B> Reversed() {
    std::vector<B> books = Books(100);
    std::reverse(books.begin(), books.end());
    return Numbered(books);
  }

  // folioset-csv import --replace of the reversed list through A, each
  // write in place 15 ms late: some 2 s of writes, within the locks' wait.
  RunResult SlowImport() {
    return RunProgram(FOLIOSET_AT_WRITE_BINARY,
                      {"15", "0", CsvProgramPath(), "import", "--replace", "new.csv"},
                      a_dir_.path(), "");
  }

  // `command` through B, run by sh after `delay`, its output and status.
  RunResult Later(const std::string& delay, const std::string& command) {
    return RunProgram("/bin/sh", {"-c", "sleep " + delay + "; " + command}, b_dir_.path(), "");
  }

  // The versions kept beside the file at either path, each as its titles.
  std::vector<std::vector<std::string>> Kept() const {
    std::vector<std::vector<std::string>> kept;
    for (const TempDir* d : {&a_dir_, &b_dir_}) {
      for (const std::string& name : ListDir(d->path())) {
        if (name.rfind("FOLIOSET.dat.", 0) == 0) kept.push_back(Titles(ReadFile(d->File(name))));
      }
    }
    return kept;
  }

  void CleanKept() {
    for (const TempDir* d : {&a_dir_, &b_dir_}) {
      for (const std::string& name : ListDir(d->path())) {
        if (name.rfind("FOLIOSET.dat.", 0) == 0) ::unlink(d->File(name).c_str());
      }
    }
  }

  TempDir a_dir_, b_dir_;
  std::string a_, b_;
  std::unique_ptr<Mount> self_, other_;
};

// folioset at B, started before the import, types a book and saves while
// the import writes the file through A. One save waits for the other, and
// the other's version is kept: the file is one list someone saved, and
// every book of both saves is in it or in a version kept beside it.
TEST_F(SlowedSaveInPlace, TwoSavesThroughTwoPathsNeverMix) {
  const std::string typed = "1\nTyped\nauth\npub\ngenre\n2000\n1\n100\n\n";
  std::vector<std::string> theirs = TitlesOf(Old());
  theirs.push_back("Typed");
  const std::vector<std::string> imported = TitlesOf(Reversed());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(a_, File(Old()));
    CleanKept();
    RunResult typist;
    std::thread t([&] {
      typist = Later("0", "(sleep 0.5; printf '" + std::string(typed) + "') | " +
                              std::string(FOLIOSET_BINARY));
    });
    ::usleep(150000);  // folioset has read the file
    const RunResult import = SlowImport();
    t.join();
    ASSERT_FALSE(import.exited && import.exit_status == kCannotTrace) << "no tracing here";
    EXPECT_EQ(import.exit_status, 0) << import.errors;
    const std::string file = ReadFile(a_);
    ASSERT_GE(file.size(), 4u);
    const std::vector<std::string> now = Titles(file);
    EXPECT_EQ(file.size(), 4 + 608 * static_cast<std::size_t>(file[0] & 0xff) +
                               608 * 256 * static_cast<std::size_t>(file[1] & 0xff))
        << "the file is not whole";
    const std::vector<std::vector<std::string>> kept = Kept();
    const auto kept_as = [&](const std::vector<std::string>& list) {
      return std::find(kept.begin(), kept.end(), list) != kept.end();
    };
    // The last save's list in the file, the first one's kept beside it.
    EXPECT_TRUE((now == theirs && kept_as(imported)) || (now == imported && kept_as(theirs)))
        << "a list nobody saved, or a save's books in no file: " << now.size() << " books, "
        << kept.size() << " kept; " << import.errors << typist.errors;
  }
}

// A load (an export), a check and a repair through B while the import
// writes through A: each waits for the save and reads the file it leaves,
// none calls it damaged, and the repair leaves the import's books in place.
TEST_F(SlowedSaveInPlace, ReadersWaitForTheSaveInsteadOfCallingItDamaged) {
  const std::string check = std::string(FOLIOSET_CHECK_BINARY) + " FOLIOSET.dat";
  const std::string repair = std::string(FOLIOSET_CHECK_BINARY) + " --repair FOLIOSET.dat";
  const std::string exported = std::string(CsvProgramPath()) + " export";
  for (const std::string& reader : {exported, check, repair}) {
    SCOPED_TRACE(reader);
    for (int round = 0; round < 2; ++round) {
      WriteFile(a_, File(Old()));
      CleanKept();
      RunResult read;
      std::thread t([&] { read = Later("0.4", reader); });
      const RunResult import = SlowImport();
      t.join();
      ASSERT_FALSE(import.exited && import.exit_status == kCannotTrace) << "no tracing here";
      EXPECT_EQ(import.exit_status, 0) << import.errors;
      EXPECT_EQ(read.exit_status, 0) << read.output << read.errors;
      EXPECT_EQ(read.errors.find("damaged"), std::string::npos) << read.errors;
      if (reader == exported) {
        EXPECT_EQ(read.output, Csv(Reversed()));
      }
      EXPECT_EQ(ReadFile(a_), File(Reversed())) << read.output << read.errors;
    }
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
