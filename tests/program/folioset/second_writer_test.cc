// Other programs at the data file while folioset runs: copies of folioset
// saving at the same moment, names for kept versions taken in advance, and
// changes that touch only the file's metadata.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "dialogue.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// folioset started in a directory through pipes, in a session of its own,
// held at its first menu (it has read the file) until its script is sent.
class Started {
 public:
  explicit Started(const std::string& dir) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(dir.c_str()) != 0) _exit(126);
      ::signal(SIGPIPE, SIG_DFL);
      ::execl(ProgramPath(), ProgramPath(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Started() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Reads standard output until the first menu's prompt: the file is read.
  bool AtMenu() {
    while (output_.find(kChoose) == std::string::npos) {
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || !ReadSome(out_, output_)) return false;
    }
    return true;
  }
  // Reads standard output until it has shown `text` `times` times.
  bool Shown(const std::string& text, int times) {
    for (;;) {
      int seen = 0;
      for (std::size_t at = output_.find(text); at != std::string::npos;
           at = output_.find(text, at + text.size())) {
        ++seen;
      }
      if (seen >= times) return true;
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || !ReadSome(out_, output_)) return false;
    }
  }
  // Types `keys`, the input left open for more.
  void Type(const std::string& keys) {
    for (std::size_t at = 0; at < keys.size();) {
      const ssize_t n = ::write(in_, keys.data() + at, keys.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  // Sends the rest of the session and ends the input.
  void Send(const std::string& script) {
    Type(script);
    ::close(in_);
    in_ = -1;
  }
  // Reads both outputs to their end and waits for the program's end.
  void Finish() {
    while (ReadSome(out_, output_)) {
    }
    while (ReadSome(err_, errors_)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }
  int exit_status() const { return exit_status_; }

 private:
  static bool ReadSome(int fd, std::string& to) {
    char buf[4096];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    to.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  int exit_status_ = -1;
  std::string output_, errors_;
};

// Typed at Enter: one book, then the empty title that ends it; the end of
// the input then ends the run, saving.
std::string Typed(const std::string& title) { return "1\n" + title + "\nA\nP\nG\n1\n2\n3\n\n"; }

// Whether the data file `bytes` holds a book titled `title`.
bool Holds(const std::string& bytes, const std::string& title) {
  for (std::size_t at = 4; at + 608 <= bytes.size(); at += 608) {
    if (bytes.compare(at + 4, title.size() + 1, title + '\0') == 0) return true;
  }
  return false;
}

// The files in `dir` that a save may leave books in: the data file and
// every version kept beside it.
std::vector<std::string> BookFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const std::string& name : ListDir(dir)) {
    if (name.rfind("FOLIOSET.dat", 0) == 0) files.push_back(dir + "/" + name);
  }
  return files;
}

// ---- Several copies saving at once ----

struct AtOnce {
  int copies;
  int trials;
};

void PrintTo(const AtOnce& c, std::ostream* os) { *os << c.copies << " copies"; }

class CopiesSavingAtOnce : public ::testing::TestWithParam<AtOnce> {};

// Every copy reads the file, then all are sent their book at once and save
// as their input ends. However the saves fall, every typed book is in the
// data file or in a version kept beside it, and each copy saved.
TEST_P(CopiesSavingAtOnce, LoseNoBook) {
  const AtOnce& c = GetParam();
  int lost = 0, trials_losing = 0;
  std::string first_loss;
  for (int trial = 0; trial < c.trials; ++trial) {
    TempDir dir;
    WriteFile(dir.File("FOLIOSET.dat"), File({{1, "Both", "A", "P", "G", 1, 2, 3}}));
    std::vector<std::unique_ptr<Started>> runs;
    for (int i = 0; i < c.copies; ++i) {
      runs.push_back(std::make_unique<Started>(dir.path()));
      ASSERT_TRUE(runs.back()->AtMenu()) << runs.back()->output();
    }
    for (int i = 0; i < c.copies; ++i) runs[i]->Send(Typed("Typed by " + std::to_string(i)));
    for (auto& run : runs) run->Finish();
    std::vector<std::string> kept;
    for (const std::string& file : BookFiles(dir.path())) kept.push_back(ReadFile(file));
    const int lost_before = lost;
    for (int i = 0; i < c.copies; ++i) {
      EXPECT_EQ(runs[i]->exit_status(), 0) << runs[i]->errors();
      const std::string title = "Typed by " + std::to_string(i);
      if (std::none_of(kept.begin(), kept.end(),
                       [&](const std::string& bytes) { return Holds(bytes, title); })) {
        ++lost;
        if (first_loss.empty()) {
          first_loss = "trial " + std::to_string(trial) + ": " + title +
                       " is in no file; it said: " + runs[i]->errors();
        }
      }
    }
    if (lost > lost_before) ++trials_losing;
  }
  EXPECT_EQ(lost, 0) << trials_losing << " of " << c.trials << " trials lost a book; "
                     << first_loss;
}

INSTANTIATE_TEST_SUITE_P(Copies, CopiesSavingAtOnce,
                         ::testing::Values(AtOnce{2, 60}, AtOnce{3, 30}, AtOnce{5, 15}),
                         [](const auto& info) {
                           return std::to_string(info.param.copies) + "Copies";
                         });

// ---- What another program does to the file while folioset runs ----

struct Meddling {
  const char* name;
  // Done to the data file (in `dir`) after the run has read it; false where
  // this system cannot do it (the case is then skipped).
  std::function<bool(const std::string& dir)> act;
  bool kept;  // the run keeps the file as it found it beside it
};

void PrintTo(const Meddling& c, std::ostream* os) { *os << c.name; }

class WhileItRuns : public ::testing::TestWithParam<Meddling> {};

// Only a change of the books is another program's save: a version is kept
// beside the file for that and for nothing else.
TEST_P(WhileItRuns, OnlyAChangeOfTheBooksKeepsAVersion) {
  const Meddling& c = GetParam();
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  const B both = {1, "Both", "A", "P", "G", 1, 2, 3};
  WriteFile(data, File({both}));
  Started run(dir.path());
  ASSERT_TRUE(run.AtMenu());
  if (!c.act(dir.path())) GTEST_SKIP() << "this system cannot " << c.name;
  const std::string found = ReadFile(data);
  run.Send(Typed("Mine"));
  run.Finish();
  EXPECT_EQ(run.exit_status(), 0);
  const B mine = {2, "Mine", "A", "P", "G", 1, 2, 3};
  std::vector<std::string> names = ListDir(dir.path());
  if (c.kept) {
    EXPECT_SAME_BYTES(ReadFile(data), File({both, mine}));
    EXPECT_NE(run.errors().find("changed by another program since this one read it; that "
                                "version is kept as FOLIOSET.dat.conflict,"),
              std::string::npos)
        << run.errors();
    EXPECT_SAME_BYTES(ReadFile(data + ".conflict"), found);
  } else {
    EXPECT_EQ(run.errors(), "");
    EXPECT_SAME_BYTES(ReadFile(data), File({both, mine}));
  }
  names.erase(std::remove(names.begin(), names.end(), "linked"), names.end());
  const std::vector<std::string> expected =
      c.kept ? std::vector<std::string>{"FOLIOSET.dat", "FOLIOSET.dat.conflict"}
             : std::vector<std::string>{"FOLIOSET.dat"};
  EXPECT_EQ(names, expected);
}

bool SameMode(const std::string& dir) {
  struct stat st;
  const std::string f = dir + "/FOLIOSET.dat";
  return ::stat(f.c_str(), &st) == 0 && ::chmod(f.c_str(), st.st_mode & 07777) == 0;
}

bool SameOwner(const std::string& dir) {
  struct stat st;
  const std::string f = dir + "/FOLIOSET.dat";
  return ::stat(f.c_str(), &st) == 0 && ::chown(f.c_str(), st.st_uid, st.st_gid) == 0;
}

// touch -a: the access time alone, set to now.
bool AccessTime(const std::string& dir) {
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  return ::utimensat(AT_FDCWD, (dir + "/FOLIOSET.dat").c_str(), times, 0) == 0;
}

// setfattr: where the file system takes no user attributes, skipped.
bool Attribute(const std::string& dir) {
  return ::setxattr((dir + "/FOLIOSET.dat").c_str(), "user.backup", "done", 4, 0) == 0;
}

// A backup tool's hard link (cp -al, rsnapshot).
bool HardLink(const std::string& dir) {
  return ::link((dir + "/FOLIOSET.dat").c_str(), (dir + "/linked").c_str()) == 0;
}

// Another program rewrites one byte in place, the length the same, and its
// modification time lands in the same second as before with other
// nanoseconds: within the clock's grain only the bytes can tell.
bool OneByteSameSecond(const std::string& dir) {
  const std::string f = dir + "/FOLIOSET.dat";
  struct stat st;
  if (::stat(f.c_str(), &st) != 0) return false;
  const int fd = ::open(f.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool wrote = ::pwrite(fd, "T", 1, 8) == 1;
  const struct timespec same_second = {st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 1) % 1000000000};
  const struct timespec times[2] = {{0, UTIME_OMIT}, same_second};
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  return wrote && timed;
}

// Another program edits only the last book's pages, the length the same,
// and sets both times back as they were: only the last four bytes of the
// file differ, past every whole piece the digest takes at a time.
bool LastPagesTimesSetBack(const std::string& dir) {
  const std::string f = dir + "/FOLIOSET.dat";
  struct stat st;
  if (::stat(f.c_str(), &st) != 0 || st.st_size < 4 + 608) return false;
  const int fd = ::open(f.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const unsigned char pages[4] = {0x2c, 0x01, 0, 0};  // 300
  const bool wrote = ::pwrite(fd, pages, sizeof pages, st.st_size - 4) == 4;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  return wrote && timed;
}

INSTANTIATE_TEST_SUITE_P(Cases, WhileItRuns,
                         ::testing::Values(Meddling{"ChmodToTheSameMode", SameMode, false},
                                           Meddling{"ChownToTheSameOwner", SameOwner, false},
                                           Meddling{"TouchTheAccessTime", AccessTime, false},
                                           Meddling{"SetAnExtendedAttribute", Attribute, false},
                                           Meddling{"MakeAHardLink", HardLink, false},
                                           Meddling{"RewriteOneByteInTheSameSecond",
                                                    OneByteSameSecond, true},
                                           Meddling{"RewriteTheLastPagesWithTheTimesSetBack",
                                                    LastPagesTimesSetBack, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Names for kept versions ----

struct Taken {
  const char* name;
  std::vector<std::string> names;  // beside FOLIOSET.dat before the run, as another user may
  bool first_free;                 // FOLIOSET.dat.conflict is among them
};

void PrintTo(const Taken& c, std::ostream* os) { *os << c.name; }

class KeptVersionNames : public ::testing::TestWithParam<Taken> {};

// However many names beside the file are taken, another program's version
// is kept under a free one, and what held the taken names is left alone.
TEST_P(KeptVersionNames, NeverRunOut) {
  const Taken& c = GetParam();
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  const B both = {1, "Both", "A", "P", "G", 1, 2, 3};
  WriteFile(data, File({both}));
  for (const std::string& name : c.names) WriteFile(dir.File(name), "someone's own");
  Started run(dir.path());
  ASSERT_TRUE(run.AtMenu());
  const RunResult theirs = RunScript(dir.path(), Typed("Theirs"));
  ASSERT_EQ(theirs.exit_status, 0) << theirs.errors;
  run.Send(Typed("Mine"));
  run.Finish();
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_SAME_BYTES(ReadFile(data), File({both, {2, "Mine", "A", "P", "G", 1, 2, 3}}));
  for (const std::string& name : c.names) EXPECT_EQ(ReadFile(dir.File(name)), "someone's own");
  // The one new name beside the file holds the other version.
  std::vector<std::string> now = ListDir(dir.path());
  std::vector<std::string> added;
  for (const std::string& name : now) {
    if (name != "FOLIOSET.dat" &&
        std::find(c.names.begin(), c.names.end(), name) == c.names.end()) {
      added.push_back(name);
    }
  }
  ASSERT_EQ(added.size(), 1u) << run.errors();
  const std::string kept = added[0];
  if (c.first_free) {
    EXPECT_EQ(kept, "FOLIOSET.dat.conflict");
  } else {
    // FOLIOSET.dat.conflict- and sixteen hex digits nobody can foresee.
    ASSERT_EQ(kept.size(), std::string("FOLIOSET.dat.conflict-").size() + 16) << kept;
    EXPECT_EQ(kept.rfind("FOLIOSET.dat.conflict-", 0), 0u) << kept;
    EXPECT_EQ(kept.find_first_not_of("0123456789abcdef", 22), std::string::npos) << kept;
  }
  EXPECT_SAME_BYTES(ReadFile(dir.File(kept)), File({both, {2, "Theirs", "A", "P", "G", 1, 2, 3}}));
  EXPECT_EQ(run.errors(),
            "folioset: FOLIOSET.dat: changed by another program since this one read "
            "it; that version is kept as " +
                kept + ", and 'folioset-csv export -f " + kept +
                " | folioset-csv import --only-new -f FOLIOSET.dat' adds its books back\n");
}

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    names.push_back("FOLIOSET.dat.conflict" + (n == 0 ? std::string() : "." + std::to_string(n)));
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptVersionNames,
    ::testing::Values(Taken{"NoneTaken", {}, true}, Taken{"TheFirstTaken", Names(0, 0), false},
                      // Every name that numbered names once ran through.
                      Taken{"AThousandTaken", Names(0, 999), false},
                      Taken{"OthersTakenTheFirstFree", Names(1, 3), true},
                      // And one of the names drawn at random.
                      Taken{"TheFirstAndADrawnOneTaken",
                            {"FOLIOSET.dat.conflict", "FOLIOSET.dat.conflict-0123456789abcdef"},
                            false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first book's title rewritten in place by another program, the length
// and the times as they were (as an editor that keeps times may leave it):
// the bytes it leaves.
std::string RewriteKeepingTimes(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return "";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const bool wrote = ::pwrite(fd, "Bath", 4, 8) == 4;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  return wrote && timed ? ReadFile(file) : "";
}

// One run that meets another program's change before each of its own saves
// (another copy's save, then a rewrite in place with the times kept, then
// another save), the names beside the file taken in advance or not: each
// version it finds is kept under a name of its own, none is lost, and every
// save of the run succeeds.
TEST_P(KeptVersionNames, EachOfOneRunsVersionsGetsANameOfItsOwn) {
  const Taken& c = GetParam();
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  std::vector<B> mine = {{1, "Both", "A", "P", "G", 1, 2, 3}};
  WriteFile(data, File(mine));
  for (const std::string& name : c.names) WriteFile(dir.File(name), "someone's own");
  Started run(dir.path());
  ASSERT_TRUE(run.AtMenu());
  constexpr int kSaves = 3;
  std::vector<std::string> found;  // the other program's version before each save
  for (int i = 1; i <= kSaves; ++i) {
    SCOPED_TRACE("save " + std::to_string(i));
    if (i == 2) {
      found.push_back(RewriteKeepingTimes(data));
      ASSERT_NE(found.back(), "");
    } else {
      const std::string theirs = "Theirs " + std::to_string(i);
      const RunResult other = RunScript(dir.path(), Typed(theirs));
      ASSERT_EQ(other.exit_status, 0) << other.errors;
      std::vector<B> version = mine;
      version.push_back(
          {static_cast<std::uint32_t>(mine.size() + 1), theirs, "A", "P", "G", 1, 2, 3});
      found.push_back(File(version));
    }
    const std::string title = "Mine " + std::to_string(i);
    run.Type(Typed(title));
    mine.push_back({static_cast<std::uint32_t>(mine.size() + 1), title, "A", "P", "G", 1, 2, 3});
    // Saved, and back at the menu.
    ASSERT_TRUE(run.Shown(kChoose, i + 1)) << run.output() << run.errors();
  }
  run.Send("");
  run.Finish();
  EXPECT_EQ(run.exit_status(), 0) << run.errors();
  EXPECT_EQ(run.output().find(kWriteData), std::string::npos) << run.output();
  EXPECT_SAME_BYTES(ReadFile(data), File(mine));
  for (const std::string& name : c.names) EXPECT_EQ(ReadFile(dir.File(name)), "someone's own");

  // A line for each version found, naming where it is kept; each name new.
  std::vector<std::string> kept;
  const std::string said = run.errors();
  for (std::size_t at = said.find("kept as "); at != std::string::npos;
       at = said.find("kept as ", at + 1)) {
    const std::size_t from = at + std::string("kept as ").size();
    kept.push_back(said.substr(from, said.find(',', from) - from));
  }
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kSaves)) << said;
  std::vector<std::string> added;
  for (const std::string& name : ListDir(dir.path())) {
    if (name != "FOLIOSET.dat" &&
        std::find(c.names.begin(), c.names.end(), name) == c.names.end()) {
      added.push_back(name);
    }
  }
  std::vector<std::string> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(added, sorted) << said;
  for (int i = 0; i < kSaves; ++i) {
    SCOPED_TRACE(kept[i]);
    EXPECT_EQ(kept[i].rfind("FOLIOSET.dat.conflict", 0), 0u);
    EXPECT_SAME_BYTES(ReadFile(dir.File(kept[i])), found[i]);
  }
  EXPECT_EQ(kept[0] == "FOLIOSET.dat.conflict", c.first_free) << kept[0];
}

}  // namespace
}  // namespace folioset::testing
