// Real failures met by the real binary: a file size limit, standard output
// that cannot be written, a full disk, a read-only file system, and SIGKILL
// in the middle of a stream of saves. The data file must always be the old
// table or the new one, whole.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "books/book_table.h"
#include "books_fixture.h"
#include "dialogue.h"
#include "mount.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {

// ---- A file size limit below the table's size ----

struct SizeLimit {
  const char* name;
  rlim_t limit;  // bytes a file may grow to
  std::string message;
  int exit_status;
};

void PrintTo(const SizeLimit& s, std::ostream* os) { *os << s.name; }

class FileSizeLimit : public ::testing::TestWithParam<SizeLimit> {
 protected:
  static void SetUpTestSuite() { full_ = new std::string(File(Numbered(kMaxBooks))); }
  static void TearDownTestSuite() { delete full_; }
  static const std::string* full_;  // a data file of 5000 books
};

const std::string* FileSizeLimit::full_ = nullptr;

TEST_P(FileSizeLimit, FailsAsAWriteErrorAndKeepsTheOldFile) {
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  // The old file differs from what the save writes: the save deletes book 1.
  WriteFile(data, *full_);
  RunOptions options;
  const rlim_t limit = GetParam().limit;
  options.before_exec = [limit] {
    // SIGXFSZ keeps its default action, as under a shell's ulimit -f: the
    // program itself must turn the crossing into a failed write.
    const struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
  };
  const RunResult r = RunScript(dir.path(), "4\n1\n", options);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_status, GetParam().exit_status);
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() +
                                  "Enter number to delete: \nSuccess deleting data.\n\n" +
                                  GetParam().message + (r.exit_status == 0 ? kEnd : ""));
  if (r.exit_status == 0) {
    std::vector<B> rest = Numbered(kMaxBooks);
    rest.erase(rest.begin());
    for (std::size_t i = 0; i < rest.size(); ++i)
      rest[i].number = static_cast<std::uint32_t>(i + 1);
    EXPECT_SAME_BYTES(ReadFile(data), File(rest));
  } else {
    EXPECT_SAME_BYTES(ReadFile(data), *full_);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
  // The reason names the new file, the step and the system's word for it;
  // the limit holds for every file, so no place takes the run's books, and
  // the last line says so.
  Kept kept;
  const std::string errors = ApartFromKept(r.errors, &kept);
  EXPECT_EQ(errors.empty(), r.exit_status == 0) << r.errors;
  if (r.exit_status != 0) {
    EXPECT_EQ(errors.rfind("folioset: FOLIOSET.dat.tmp", 0), 0u) << r.errors;
    EXPECT_TRUE(EndsWith(errors, ": write: File too large\n")) << r.errors;
    EXPECT_EQ(kept, Kept::kNowhere) << r.errors;
    EXPECT_TRUE(TakeKeptBooks(dir.path()).empty());
  }
}

constexpr rlim_t kTableBytes = 4 + 608 * (kMaxBooks - 1);  // after the deletion

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    ::testing::Values(SizeLimit{"NothingFits", 0, kWriteCount, 1},
                      SizeLimit{"HalfTheCount", 2, kWriteCount, 1},
                      SizeLimit{"OnlyTheCount", 4, kWriteData, 1},
                      SizeLimit{"PartOfARecord", 4 + 300, kWriteData, 1},
                      SizeLimit{"HalfTheTable", kTableBytes / 2, kWriteData, 1},
                      SizeLimit{"OneByteShort", kTableBytes - 1, kWriteData, 1},
                      SizeLimit{"JustEnough", kTableBytes, kSaved, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Standard output that cannot take the dialogue ----

enum class Sink {
  kFullDevice,         // /dev/full: every write fails with ENOSPC
  kPipeWithoutReader,  // every write fails with EPIPE, or raises SIGPIPE
  kLimitedFile,        // a file under a size limit: writes past it fail with EFBIG
};

struct OutputCase {
  const char* name;
  Sink sink;
  bool sigpipe_ignored;  // as the program was started
  rlim_t limit;          // for kLimitedFile
  int books;             // in the data file at start
  std::string script;
  std::string dialogue;  // what the program would write; the file keeps what fits
  int sig;               // the signal that ends it, or 0 for status 1
  std::string errors;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class UnwritableOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, EndsAtOnceAndSaysWhy) {
  const OutputCase& c = GetParam();
  TempDir dir;
  TempDir out_dir;  // apart, so the data directory shows what the program left
  const std::string data = dir.File("FOLIOSET.dat");
  const std::string old = File(Numbered(c.books));
  if (c.books > 0) WriteFile(data, old);
  const std::string out_path = out_dir.File("out");

  RunOptions options;
  options.before_exec = [&c, &out_path] {
    int fd = -1;
    switch (c.sink) {
      case Sink::kFullDevice:
        fd = ::open("/dev/full", O_WRONLY);
        break;
      case Sink::kPipeWithoutReader: {
        int ends[2];
        if (::pipe(ends) != 0) _exit(126);
        ::close(ends[0]);
        fd = ends[1];
        break;
      }
      case Sink::kLimitedFile: {
        fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const struct rlimit r = {c.limit, c.limit};
        setrlimit(RLIMIT_FSIZE, &r);
        break;
      }
    }
    if (fd < 0 || ::dup2(fd, 1) != 1) _exit(126);
    if (c.sigpipe_ignored) signal(SIGPIPE, SIG_IGN);
  };
  const RunResult r = RunScript(dir.path(), c.script, options);
  ASSERT_FALSE(r.timed_out);
  if (c.sig != 0) {
    EXPECT_EQ(r.signal, c.sig);
  } else {
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_status, 1);
  }
  EXPECT_EQ(r.errors, c.errors);
  if (c.sink == Sink::kLimitedFile) {
    EXPECT_SAME_BYTES(ReadFile(out_path), c.dialogue.substr(0, c.limit));
  }
  // Nobody could see the questions, so none of the script's answers counted.
  if (c.books > 0) {
    EXPECT_SAME_BYTES(ReadFile(data), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
  } else {
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

const std::string kEnterOne = "1\nLost\nA\nP\nG\n1\n2\n3\n\n";
const std::string kNoSpace = "folioset: standard output: write: No space left on device\n";
const std::string kTooLarge = "folioset: standard output: write: File too large\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    ::testing::Values(
        // The first flush, before any input is read, already fails.
        OutputCase{"FullDevice", Sink::kFullDevice, false, 0, 0, kEnterOne, "", 0, kNoSpace},
        OutputCase{"ReaderGone", Sink::kPipeWithoutReader, false, 0, 0, kEnterOne, "", SIGPIPE, ""},
        OutputCase{"ReaderGoneWithSigpipeIgnored", Sink::kPipeWithoutReader, true, 0, 0, kEnterOne,
                   "", 0, "folioset: standard output: write: Broken pipe\n"},
        // The listing of 5000 books fills the buffer many times over; the
        // limit falls in the middle of it. Book 1 is not deleted.
        OutputCase{"InTheMiddleOfAListing", Sink::kLimitedFile, false, 100000, kMaxBooks,
                   "5\n4\n1\n", kLoaded + Menu() + Blocks(Numbered(kMaxBooks)) + kMenu + kChoose, 0,
                   kTooLarge},
        // All but the last line break fits: the flush at exit fails, and a
        // quit that would end with status 0 ends with status 1.
        OutputCase{"TheLastFlushAtExit", Sink::kLimitedFile, false,
                   kNoFile.size() + kEnd.size() - 1, 0, "", kNoFile + kEnd, 0, kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A small file system of our own: full, or read-only ----

// A tmpfs of `size` over a scratch directory.
class SmallFileSystem : public Mount {
 public:
  SmallFileSystem(const std::string& dir, const char* size)
      : Mount("folioset-test", dir, "tmpfs", MS_NOSUID | MS_NODEV,
              (std::string("size=") + size + ",mode=0755").c_str()) {}

  // Fills the file system up, then gives back `room` bytes (whole pages).
  void FillLeaving(std::size_t room) {
    const std::string filler = onto() + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    off_t size = 0;
    for (;;) {
      const ssize_t put = ::write(fd, page.data(), page.size());
      if (put <= 0) break;
      size += put;
    }
    ASSERT_GE(size, static_cast<off_t>(room));
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(room)), 0);
    ::close(fd);
  }
};

struct DiskCase {
  const char* name;
  std::size_t room;  // free bytes left beside the old file
  std::string message;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, FailsAsAWriteErrorAndKeepsTheOldFile) {
  TempDir dir;
  SmallFileSystem fs(dir.path(), "64k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.error();
  const std::string data = dir.File("FOLIOSET.dat");
  const std::string old = File(Numbered(10));  // two pages
  WriteFile(data, old);
  fs.FillLeaving(GetParam().room);

  const RunResult r = RunScript(dir.path(), "6\n7\ny\n");
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(r.output, kLoaded + Menu() + GetParam().message);
  Kept kept;
  EXPECT_TRUE(EndsWith(ApartFromKept(r.errors, &kept), ": write: No space left on device\n"))
      << r.errors;
  EXPECT_SAME_BYTES(ReadFile(data), old);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"FOLIOSET.dat", "filler"}));
  // No room beside it: the run's books are kept in the user's state directory.
  EXPECT_EQ(kept, Kept::kKept) << r.errors;
  const std::vector<std::string> books = TakeKeptBooks(dir.path());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_SAME_BYTES(books[0], old);

  // Once there is room again, the same save goes through.
  ASSERT_EQ(::unlink(dir.File("filler").c_str()), 0);
  const RunResult again = RunScript(dir.path(), "6\n");
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_SAME_BYTES(again.output, kLoaded + Menu() + kSaved + kEnd);
  EXPECT_SAME_BYTES(ReadFile(data), old);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(DiskCase{"NoRoomAtAll", 0, kWriteCount},
                                           DiskCase{"RoomForOnePage", 4096, kWriteData}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadOnlyCase {
  const char* name;
  bool file;  // whether a data file is there
  std::string load_message;
  std::string reason;  // on standard error
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFileSystem : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyFileSystem, LoadsButRefusesToSave) {
  TempDir dir;
  SmallFileSystem fs(dir.path(), "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.error();
  const std::string data = dir.File("FOLIOSET.dat");
  const std::string old = File(Numbered(3));
  if (GetParam().file) WriteFile(data, old);
  ASSERT_TRUE(fs.MakeReadOnly()) << std::strerror(errno);

  // Showing works; the save that follows cannot even create its file.
  const RunResult r = RunScript(dir.path(), "5\n6\n7\ny\n");
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_SAME_BYTES(r.output, GetParam().load_message + Menu() +
                                  (GetParam().file ? Blocks(Numbered(3)) : "") + Menu() +
                                  kCannotOpen);
  Kept kept;
  EXPECT_EQ(ApartFromKept(r.errors, &kept), GetParam().reason);
  // Kept in the user's state directory: the run's books, the table as loaded.
  EXPECT_EQ(kept, Kept::kKept) << r.errors;
  const std::vector<std::string> books = TakeKeptBooks(dir.path());
  ASSERT_EQ(books.size(), 1u);
  EXPECT_SAME_BYTES(books[0], GetParam().file ? old : Le32(0));
  if (GetParam().file) {
    EXPECT_SAME_BYTES(ReadFile(data), old);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"FOLIOSET.dat"});
  } else {
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyFileSystem,
    ::testing::Values(ReadOnlyCase{"WithAFile", true, kLoaded,
                                   "folioset: FOLIOSET.dat: open for writing: "
                                   "Read-only file system\n"},
                      ReadOnlyCase{"WithoutAFile", false, kNoFile,
                                   "folioset: the current directory: create temporary file: "
                                   "Read-only file system\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SIGKILL during a stream of saves of a 5000-book table ----

// The script changes the table in cycles of three saves, so that every state
// it passes through differs from the one before: the title of book 1 is
// edited, the last book deleted, and a new last book entered.
class SaveStream {
 public:
  explicit SaveStream(int cycles) : base_(Numbered(kMaxBooks)) {
    for (int i = 1; i <= cycles; ++i) {
      const std::string n = std::to_string(i);
      script_ += "2\n1\nKill " + n + "\n\n\n\n\n\n\n";
      script_ += "4\n5000\n";
      script_ += "1\nAdded " + n + "\nauth\npub\ngenre\n2000\n1\n100\n\n";
    }
    saves_ = 3 * cycles;
    const std::string file = File(base_);
    middle_ = file.substr(4 + 608, 608 * (kMaxBooks - 2));
  }

  const std::string& script() const { return script_; }
  std::string BaseFile() const { return File(base_); }

  // The number of saves after which the table is exactly `file`, or -1 if it
  // is no state the stream passes through.
  int StateOf(const std::string& file) const {
    B first = base_.front();
    B last = base_.back();
    std::uint32_t count = kMaxBooks;
    for (int j = 0; j <= saves_; ++j) {
      if (j > 0) {
        const int cycle = (j - 1) / 3 + 1;
        switch ((j - 1) % 3) {
          case 0:
            first.title = "Kill " + std::to_string(cycle);
            break;
          case 1:
            count = kMaxBooks - 1;
            break;
          case 2:
            count = kMaxBooks;
            last = {kMaxBooks, "Added " + std::to_string(cycle), "auth", "pub", "genre", 2000, 1,
                    100};
            break;
        }
      }
      if (file.size() != 4 + 608 * std::size_t{count} || file.compare(0, 4, Le32(count)) != 0 ||
          file.compare(4, 608, Record(first)) != 0) {
        continue;
      }
      if (count == kMaxBooks && file.compare(4 + 608 * (kMaxBooks - 1), 608, Record(last)) != 0) {
        continue;
      }
      return file.compare(4 + 608, middle_.size(), middle_) == 0 ? j : -1;
    }
    return -1;
  }

 private:
  std::vector<B> base_;
  std::string script_;
  std::string middle_;  // books 2 to 4999, which no save changes
  int saves_ = 0;
};

// The chance of at least `hits` in `tries` tries that each hit with chance `p`.
double AtLeastOfChance(int hits, int tries, double p) {
  double tail = 0;
  for (int k = hits; k <= tries; ++k) {
    double term = std::pow(p, k) * std::pow(1 - p, tries - k);
    for (int i = 0; i < k; ++i) term *= static_cast<double>(tries - i) / (i + 1);
    tail += term;
  }
  return tail;
}

TEST(KilledDuringSaves, TheFileIsAlwaysTheOldTableOrTheNewOne) {
  const SaveStream stream(150);
  const std::string base = stream.BaseFile();
  // FOLIOSET_SEED=N kills after the same times as the run that printed
  // seed N.
  const char* replay = std::getenv("FOLIOSET_SEED");
  std::random_device seed_source;
  const unsigned seed =
      replay != nullptr ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10)) : seed_source();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (FOLIOSET_SEED=" + std::to_string(seed) +
               " replays its kill times)");

  // FOLIOSET_KILLS asks for more kills than the usual 25, for a closer
  // figure of the files a kill leaves behind.
  const char* wanted = std::getenv("FOLIOSET_KILLS");
  const int target = wanted != nullptr ? std::max(25, std::atoi(wanted)) : 25;
  int kills = 0, lost = 0, furthest = 0, stray = 0;
  for (int run = 0; kills < target && run < target * 12 / 5; ++run) {
    TempDir dir;
    const std::string data = dir.File("FOLIOSET.dat");
    WriteFile(data, base);
    RunOptions options;
    options.kill_after_ms = std::uniform_int_distribution<int>(1, 250)(random);
    const RunResult r = RunScript(dir.path(), stream.script(), options);
    ASSERT_FALSE(r.exited && r.exit_status != 0) << r.output.substr(r.output.rfind("Books"));
    if (r.signal != SIGKILL) continue;  // it finished before the kill
    ++kills;

    const std::string file = ReadFile(data);
    const int state = stream.StateOf(file);
    // Every save the program reported done is there, and the file is byte
    // for byte one of the tables the run saved (or the one it began with).
    const int reported = Occurrences(r.output, kSaved);
    if (state < reported) ++lost;
    EXPECT_GE(state, reported) << "after " << options.kill_after_ms << " ms, file of "
                               << file.size() << " bytes";
    EXPECT_GE(state, 0) << "a file that is none of the tables saved";
    furthest = std::max(furthest, state);
    // The new content has no name until just before the rename, so a kill
    // almost never leaves a temporary file behind.
    if (ListDir(dir.path()).size() > 1) ++stray;
  }
  EXPECT_GE(kills, target * 4 / 5);
  EXPECT_EQ(lost, 0);
  // At most one kill in twenty may leave one. A few kills are a small
  // sample, so the count fails only where that rate would give it less than
  // once in a thousand runs: a file named from the start of the save (over
  // half of the kills) fails at once, and a chance run of a rarer stray does
  // not fail a sound build.
  EXPECT_GE(AtLeastOfChance(stray, kills, 1.0 / 20), 0.001)
      << stray << " of " << kills << " kills left a temporary file";
  // Kills landed while saves were under way, not only before the first one.
  EXPECT_GT(furthest, 3);
  std::printf("%d kills, furthest state after %d saves, %d lost, %d left a temporary file\n", kills,
              furthest, lost, stray);
}

}  // namespace
}  // namespace folioset::testing

namespace folioset::testing {
namespace {

// ---- A closed terminal or SIGTERM while the program waits for input ----

// What ends the run: the terminal closed, SIGTERM sent (a shutdown, a kill),
// or Ctrl-C typed.
enum class Ending { kHangUp, kSigterm, kInterrupt };

struct WaitCase {
  const char* name;
  std::string typed;  // lines typed on the terminal, each with Enter
  std::string shown;  // the prompt the program then waits at...
  int times;          // ...shown this many times by then
  Ending ending;
  bool output_on_terminal;  // or on a pipe, to be compared byte for byte
  // For Ctrl-C: the lines typed up to the end of the last whole book, which
  // it keeps, and the run it then ends as.
  std::string whole = {};
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// Reads `fd` into `seen` until `text` is in it `times` times; false if it
// did not come in time.
bool ReadUntil(int fd, std::string& seen, const std::string& text, int times) {
  while (Occurrences(seen, text) < times) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) return false;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

// `seen`, then the rest of what comes from `fd` until its writer is gone.
std::string ReadToEnd(int fd, std::string seen) {
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    char buf[4096];
    if (::poll(&ready, 1, 10000) <= 0) return seen;
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return seen;
    seen.append(buf, static_cast<std::size_t>(got));
  }
}

bool LineMode(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

const std::string kDune = "Dune\nFrank Herbert\nChilton\nScience fiction\n1965\n1\n412\n";
const std::string kEmma = "Emma\nJane Austen\nJohn Murray\nNovel\n1815\n1\n474\n";
// Enter: two whole books, then the title and author of a third.
const std::string kTwoAndAHalf = "1\n" + kDune + kEmma + "Ulysses\nJames Joyce\n";

class EndedFromOutside : public ::testing::TestWithParam<WaitCase> {};

// A hangup or SIGTERM is handled as the end of input there would be: the
// file and the dialogue are those of a run whose input ends at that point,
// and then the program ends by that signal. Ctrl-C drops what is half typed:
// the file is that of a run whose input ends after the last whole book.
TEST_P(EndedFromOutside, SavesAsAnEndedInputThenEndsByTheSignal) {
  const WaitCase& c = GetParam();
  const std::string old = File(Numbered(2));
  TempDir ended_dir, dir;
  WriteFile(ended_dir.File("FOLIOSET.dat"), old);
  WriteFile(dir.File("FOLIOSET.dat"), old);
  const RunResult ended =
      RunScript(ended_dir.path(), c.ending == Ending::kInterrupt ? c.whole : c.typed);
  ASSERT_EQ(ended.exit_status, 0) << ended.errors;

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const bool to_pipe = !c.output_on_terminal;
  PtyProgram p(dir.path(), [&out, to_pipe] {
    if (to_pipe) ::dup2(out[1], 1);
  });
  ::close(out[1]);
  p.Type(c.typed);
  std::string output;
  if (to_pipe) {
    ASSERT_TRUE(ReadUntil(out[0], output, c.shown, c.times)) << output;
  } else {
    for (int i = 0; i < c.times; ++i) ASSERT_TRUE(p.WaitFor(c.shown)) << p.screen();
  }
  switch (c.ending) {
    case Ending::kHangUp:
      p.HangUp();
      break;
    case Ending::kSigterm:
      p.Signal(SIGTERM);
      break;
    case Ending::kInterrupt:
      p.Type("\x03");
      break;
  }
  ASSERT_TRUE(p.WaitExit()) << p.screen();
  EXPECT_FALSE(p.exited()) << "exit status " << p.exit_status();
  const int sig[] = {SIGHUP, SIGTERM, SIGINT};
  EXPECT_EQ(p.signal(), sig[static_cast<int>(c.ending)]);
  const std::string file = ReadFile(dir.File("FOLIOSET.dat"));
  EXPECT_SAME_BYTES(file, ReadFile(ended_dir.File("FOLIOSET.dat")));
  if (to_pipe && c.ending != Ending::kInterrupt) {
    EXPECT_SAME_BYTES(ReadToEnd(out[0], output), ended.output);
  }
  ::close(out[0]);
  // The terminal, where it is still there, is left in line mode.
  if (c.ending != Ending::kHangUp) {
    EXPECT_TRUE(LineMode(p.Settings()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndedFromOutside,
    ::testing::Values(
        WaitCase{"ClosedInEnter", kTwoAndAHalf, "Enter bublisher: ", 3, Ending::kHangUp, false},
        WaitCase{"ClosedInEnterShowingItThere", kTwoAndAHalf, "Enter bublisher: ", 3,
                 Ending::kHangUp, true},
        WaitCase{"SigtermInEnter", kTwoAndAHalf, "Enter bublisher: ", 3, Ending::kSigterm, false},
        WaitCase{"SigtermInEnterShowingItThere", kTwoAndAHalf, "Enter bublisher: ", 3,
                 Ending::kSigterm, true},
        WaitCase{"CtrlCInEnter", kTwoAndAHalf, "Enter bublisher: ", 3, Ending::kInterrupt, true,
                 "1\n" + kDune + kEmma},
        WaitCase{"CtrlCInEnterFromAPipe", kTwoAndAHalf, "Enter bublisher: ", 3, Ending::kInterrupt,
                 false, "1\n" + kDune + kEmma},
        // An edit is dropped whole: the file stays as it was.
        WaitCase{"CtrlCAtAnEditedField", "2\n2\nRetitled\n", "Enter author name: ", 1,
                 Ending::kInterrupt, true, ""},
        WaitCase{"CtrlCAtTheSearch", "3\n", "Enter keyword(s) for search: ", 1, Ending::kInterrupt,
                 true, ""},
        WaitCase{"ClosedAtAnEditedField", "2\n2\nRetitled\n", "Enter author name: ", 1,
                 Ending::kHangUp, false},
        WaitCase{"SigtermAtAnEditedNumber", "2\n1\n\n\n\n\n1999\n", "Enter edition: ", 1,
                 Ending::kSigterm, false},
        WaitCase{"ClosedAtTheSearch", "3\n", "Enter keyword(s) for search: ", 1, Ending::kHangUp,
                 false},
        WaitCase{"SigtermAtARecordNumber", "4\n", "Enter number to delete: ", 1, Ending::kSigterm,
                 false},
        WaitCase{"ClosedAtTheMenuAfterADelete", "4\n1\n", kChoose, 2, Ending::kHangUp, false},
        WaitCase{"ClosedAtTheQuitKey", "7\n", kQuit, 1, Ending::kHangUp, false},
        WaitCase{"SigtermAtTheQuitKey", "7\n", kQuit, 1, Ending::kSigterm, false},
        WaitCase{"SigtermAtTheQuitKeyShowingItThere", "7\n", kQuit, 1, Ending::kSigterm, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Run from a shell on the terminal, as usual, the program is not the one the
// closed terminal sends SIGHUP to: its reads fail at once, and its SIGHUP
// comes a moment later, once the shell has gone. It must still save and end
// by SIGHUP.
TEST(EndedFromOutside, ClosedUnderAShell) {
  const std::string old = File(Numbered(2));
  TempDir ended_dir, dir;
  WriteFile(ended_dir.File("FOLIOSET.dat"), old);
  WriteFile(dir.File("FOLIOSET.dat"), old);
  ASSERT_EQ(RunScript(ended_dir.path(), kTwoAndAHalf).exit_status, 0);
  // The job outlives the shell; it is handed to this process to be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    PtyProgram p(dir.path(), PtyProgram::JobControl{0});
    p.Type(kTwoAndAHalf);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.WaitFor("Enter bublisher: ")) << p.screen();
    p.HangUp();
    ASSERT_TRUE(p.WaitExit());
  }
  int status = 0;
  pid_t job = 0;
  for (int i = 0; i < 1000 && job == 0; ++i) {
    job = ::waitpid(-1, &status, WNOHANG);
    if (job == 0) ::usleep(10000);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_GT(job, 0) << "the job did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP)
      << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "signal");
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), ReadFile(ended_dir.File("FOLIOSET.dat")));
}

// Whether process `pid` is blocked writing to its standard output, as /proc
// tells; the answer, or nullopt where /proc does not tell.
std::optional<bool> WritingItsOutput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  if (!(in >> number >> fd)) return std::nullopt;
  return number == SYS_write && fd == "0x1";
}

TEST(EndedFromOutside, ASigtermWhileTheOutputIsFullAndUnreadStillSaves) {
  const std::string old = File(Numbered(2));
  const std::string typed = kTwoAndAHalf + "Shakespeare and Company\n";
  TempDir ended_dir, dir;
  WriteFile(ended_dir.File("FOLIOSET.dat"), old);
  WriteFile(dir.File("FOLIOSET.dat"), old);
  ASSERT_EQ(RunScript(ended_dir.path(), typed).exit_status, 0);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  PtyProgram p(dir.path(), [&out] { ::dup2(out[1], 1); });
  // The test's own way into the pipe, non-blocking without making the
  // program's end so.
  const int filler =
      ::open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK);
  ::close(out[1]);
  ASSERT_GE(filler, 0);
  p.Type(kTwoAndAHalf);
  std::string output;
  ASSERT_TRUE(ReadUntil(out[0], output, "Enter bublisher: ", 3)) << output;
  // Nobody reads the output from now on, and it is full: the next prompt's
  // write waits for ever.
  while (::write(filler, "x", 1) == 1) {
  }
  ::close(filler);
  p.Type("Shakespeare and Company\n");
  std::optional<bool> writing;
  for (int i = 0; i < 1000 && !(writing = WritingItsOutput(p.pid())).value_or(true); ++i) {
    ::usleep(10000);
  }
  if (!writing) GTEST_SKIP() << "/proc does not tell what the program waits for";
  ASSERT_TRUE(*writing) << "the program never waited to write its output";

  p.Signal(SIGTERM);
  ASSERT_TRUE(p.WaitExit()) << "a SIGTERM no longer ends a program whose output is full";
  EXPECT_EQ(p.signal(), SIGTERM);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), ReadFile(ended_dir.File("FOLIOSET.dat")));
  ::close(out[0]);
}

// The rest of the third book of kTwoAndAHalf, and the empty title that ends
// the batch.
const std::string kUlyssesRest = "Shakespeare and Company\nNovel\n1922\n1\n730\n\n";

std::string SignalName(int sig) { return sig == SIGHUP ? "Hangup" : "Sigterm"; }

// Started with a hangup or SIGTERM ignored (nohup, trap '' TERM, a service
// manager), the program leaves it ignored: sent in the middle of a book, the
// signal changes nothing, and the dialogue goes on to its end and status 0.
class IgnoredFromTheStart : public ::testing::TestWithParam<int> {};

TEST_P(IgnoredFromTheStart, TheSignalChangesNothing) {
  const int sig = GetParam();
  const std::string old = File(Numbered(2));
  TempDir whole_dir, dir;
  WriteFile(whole_dir.File("FOLIOSET.dat"), old);
  WriteFile(dir.File("FOLIOSET.dat"), old);
  ASSERT_EQ(RunScript(whole_dir.path(), kTwoAndAHalf + kUlyssesRest).exit_status, 0);

  PtyProgram p(dir.path(), [sig] { signal(sig, SIG_IGN); });
  p.Type(kTwoAndAHalf);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.WaitFor("Enter bublisher: ")) << p.screen();
  // An ignored signal is thrown away as it is sent: once kill(2) returns,
  // it can no longer reach the program.
  p.Signal(sig);
  p.Type(kUlyssesRest);
  // On the terminal, lines end in CR LF.
  ASSERT_TRUE(p.WaitFor("Succes writing FOLIOSET data.")) << p.screen();
  ASSERT_TRUE(p.WaitFor(kChoose)) << p.screen();
  p.Type("\x04");  // Ctrl-D: the end of input
  ASSERT_TRUE(p.WaitExit()) << p.screen();
  EXPECT_TRUE(p.exited()) << "ended by signal " << p.signal();
  EXPECT_EQ(p.exit_status(), 0);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), ReadFile(whole_dir.File("FOLIOSET.dat")));
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredFromTheStart, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& info) { return SignalName(info.param); });

// In the child before exec: the terminal on standard input stops being the
// program's controlling terminal, as for a program started in a session of
// its own on a terminal it opened. Its hangup then sends no SIGHUP at all:
// it shows only as reads and writes that fail.
void GiveUpTheTerminal() {
  // Giving it up sends SIGHUP to the foreground group, the program's own.
  signal(SIGHUP, SIG_IGN);
  ::ioctl(0, TIOCNOTTY);
  signal(SIGHUP, SIG_DFL);
}

struct SilentHangUpCase {
  const char* name;
  bool input_on_terminal;  // else the output is, and the input is a pipe
};

void PrintTo(const SilentHangUpCase& c, std::ostream* os) { *os << c.name; }

class SilentHangUp : public ::testing::TestWithParam<SilentHangUpCase> {};

// A terminal that hangs up with no SIGHUP to follow ends the run as a hangup
// does: what was typed is saved, then the program ends by SIGHUP. Seen by a
// read, or by a write of the next prompt (EIO) before any read fails.
TEST_P(SilentHangUp, SavesWhatWasTypedAndEndsByTheHangUp) {
  const SilentHangUpCase& c = GetParam();
  const std::string old = File(Numbered(2));
  // Seen by a write, the hangup comes after one more line has been read.
  const std::string typed = kTwoAndAHalf + (c.input_on_terminal ? "" : "Shakespeare and Company\n");
  TempDir ended_dir, dir;
  WriteFile(ended_dir.File("FOLIOSET.dat"), old);
  WriteFile(dir.File("FOLIOSET.dat"), old);
  const RunResult ended = RunScript(ended_dir.path(), typed);
  ASSERT_EQ(ended.exit_status, 0) << ended.errors;

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // The output's pipe is read here; the input's is written here.
  const int ours = c.input_on_terminal ? pipe_fds[0] : pipe_fds[1];
  const int theirs = c.input_on_terminal ? pipe_fds[1] : pipe_fds[0];
  const bool input_on_terminal = c.input_on_terminal;
  PtyProgram p(dir.path(), [theirs, input_on_terminal] {
    GiveUpTheTerminal();
    ::dup2(theirs, input_on_terminal ? 1 : 0);
  });
  ::close(theirs);
  std::string output;
  if (c.input_on_terminal) {
    p.Type(kTwoAndAHalf);
    ASSERT_TRUE(ReadUntil(ours, output, "Enter bublisher: ", 3)) << output;
    p.HangUp();
  } else {
    ASSERT_EQ(::write(ours, kTwoAndAHalf.data(), kTwoAndAHalf.size()),
              static_cast<ssize_t>(kTwoAndAHalf.size()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.WaitFor("Enter bublisher: ")) << p.screen();
    p.HangUp();
    const std::string line = "Shakespeare and Company\n";
    ASSERT_EQ(::write(ours, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  ASSERT_TRUE(p.WaitExit());
  EXPECT_FALSE(p.exited()) << "exit status " << p.exit_status();
  EXPECT_EQ(p.signal(), SIGHUP);
  EXPECT_SAME_BYTES(ReadFile(dir.File("FOLIOSET.dat")), ReadFile(ended_dir.File("FOLIOSET.dat")));
  if (c.input_on_terminal) {
    EXPECT_SAME_BYTES(ReadToEnd(ours, output), ended.output);
  }
  ::close(ours);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentHangUp,
                         ::testing::Values(SilentHangUpCase{"SeenByARead", true},
                                           SilentHangUpCase{"SeenByAWrite", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LateEndCase {
  const char* name;
  std::string typed;  // lines typed on the terminal, each with Enter
  std::string shown;  // the prompt the program then waits at...
  int times;          // ...shown this many times by then
  Ending ending;      // a hangup or SIGTERM, while a book is typed
  bool reader_gone;   // standard output's reader closes its end first
  bool save_fails;    // a file size limit fails the save that follows
};

void PrintTo(const LateEndCase& c, std::ostream* os) { *os << c.name; }

class EndedWithTroubleAfter : public ::testing::TestWithParam<LateEndCase> {};

// What follows a hangup or SIGTERM can go wrong on its own. An output whose
// reader has gone does not end the run by SIGPIPE: the caller sees the
// signal it sent, and the books are saved. A save that fails ends the run
// with status 1 and its reason, as any failed save does, not by the signal:
// that the typed books are not saved is the news.
TEST_P(EndedWithTroubleAfter, EndsAsTheSaveWent) {
  const LateEndCase& c = GetParam();
  const std::string old = File(Numbered(2));
  TempDir ended_dir, dir;
  WriteFile(ended_dir.File("FOLIOSET.dat"), old);
  WriteFile(dir.File("FOLIOSET.dat"), old);
  ASSERT_EQ(RunScript(ended_dir.path(), c.typed).exit_status, 0);

  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // Room for the old file, not for the new one of five books.
  const rlim_t limit = c.save_fails ? old.size() + 608 : RLIM_INFINITY;
  PtyProgram p(dir.path(), [&out, &err, limit] {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    const struct rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
  });
  ::close(out[1]);
  ::close(err[1]);
  p.Type(c.typed);
  std::string output;
  ASSERT_TRUE(ReadUntil(out[0], output, c.shown, c.times)) << output;
  if (c.reader_gone) ::close(out[0]);
  if (c.ending == Ending::kHangUp) {
    p.HangUp();
  } else {
    p.Signal(SIGTERM);
  }
  ASSERT_TRUE(p.WaitExit());
  const std::string errors = ReadToEnd(err[0], "");
  ::close(err[0]);
  if (!c.reader_gone) {
    output = ReadToEnd(out[0], output);
    ::close(out[0]);
  }
  const std::string file = ReadFile(dir.File("FOLIOSET.dat"));
  if (c.save_fails) {
    ASSERT_TRUE(p.exited()) << "ended by signal " << p.signal();
    EXPECT_EQ(p.exit_status(), 1);
    Kept kept;
    EXPECT_TRUE(EndsWith(ApartFromKept(errors, &kept), ": write: File too large\n")) << errors;
    EXPECT_EQ(kept, Kept::kNowhere) << errors;
    EXPECT_SAME_BYTES(file, old);
    if (!c.reader_gone) {
      EXPECT_TRUE(EndsWith(output, "Error writing FOLIOSET data.\n\n")) << output;
    }
  } else {
    EXPECT_FALSE(p.exited()) << "exit status " << p.exit_status();
    EXPECT_EQ(p.signal(), c.ending == Ending::kHangUp ? SIGHUP : SIGTERM);
    EXPECT_SAME_BYTES(file, ReadFile(ended_dir.File("FOLIOSET.dat")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndedWithTroubleAfter,
    ::testing::Values(LateEndCase{"HangUpWithTheReaderGone", kTwoAndAHalf, "Enter bublisher: ", 3,
                                  Ending::kHangUp, true, false},
                      LateEndCase{"SigtermWithTheReaderGone", kTwoAndAHalf, "Enter bublisher: ", 3,
                                  Ending::kSigterm, true, false},
                      // The quit key's wait puts SIGPIPE's action back as it found it.
                      LateEndCase{"SigtermAtTheQuitKeyWithTheReaderGone", "7\n", kQuit, 1,
                                  Ending::kSigterm, true, false},
                      LateEndCase{"SigtermThenAFailedSave", kTwoAndAHalf, "Enter bublisher: ", 3,
                                  Ending::kSigterm, false, true},
                      LateEndCase{"HangUpThenAFailedSave", kTwoAndAHalf, "Enter bublisher: ", 3,
                                  Ending::kHangUp, false, true},
                      LateEndCase{"SigtermWithTheReaderGoneThenAFailedSave", kTwoAndAHalf,
                                  "Enter bublisher: ", 3, Ending::kSigterm, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace folioset::testing
