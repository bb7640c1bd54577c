// folioset-csv's input read through the FileOps seam: a CSV whose reading
// fails at any step, part-way through above all, is refused whole, and the
// data file is left as it was.
#include "csvtool/csv_input.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "csvtool/csv_tool.h"
#include "faulty_files.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The real file operations, except on the CSV file: its reads give at most
// `piece` bytes each, and its `fail_at`-th step of `op` ("open", "fstat" or
// "read", counted from 1) fails with `error`.
testing::FaultyFiles FailingCsv(const char* op, int fail_at, int error, std::size_t piece = 10) {
  testing::FaultyFiles files;
  files.Only(".csv");
  files.AtMost(piece);
  if (fail_at > 0) files.Fail(op, error, fail_at);
  return files;
}

const std::string kCsv = "title,pages\nDune,412\nEmma,474\nUlysses,730\n";

TEST(CsvInput, SaysWhichStepFailedAndWhy) {
  TempDir dir;
  const std::string path = dir.File("books.csv");
  WriteFile(path, kCsv);
  const struct {
    const char* op;
    int at;
    int error;
    const char* step;  // as said; null where the failure does no harm
  } cases[] = {
      {"open", 1, EACCES, "open"},
      // Not knowing the size only costs the guess of the room.
      {"fstat", 1, EIO, nullptr},
      {"read", 1, EIO, "read"},
      {"read", 3, EIO, "read"},  // part-way: 20 bytes had come
      {"read", 3, EINTR, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.at) + " fails with " +
                 std::strerror(c.error));
    testing::FaultyFiles files = FailingCsv(c.op, c.at, c.error);
    CsvInput input;
    const InputFailure failure = input.Read(files, path.c_str());
    if (c.step == nullptr) {
      EXPECT_FALSE(failure.failed());
      EXPECT_EQ(input.text(), kCsv);
    } else {
      ASSERT_TRUE(failure.failed());
      EXPECT_STREQ(failure.step, c.step);
      EXPECT_EQ(failure.error, c.error);
      EXPECT_FALSE(failure.too_long);
      EXPECT_EQ(input.text().size(), files.read());
    }
    EXPECT_EQ(files.closes(), std::strcmp(c.op, "open") == 0 ? 0 : 1);
  }
}

// The tool itself in this process, its standard error caught in a file.
class CsvToolRun {
 public:
  CsvToolRun(std::vector<std::string> args, FileOps& files, const std::string& err_path) {
    args.insert(args.begin(), "folioset-csv");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int saved = ::dup(2);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(err, 2);
    ::close(err);
    status = RunCsvTool(static_cast<int>(argv.size()) - 1, argv.data(), files);
    ::dup2(saved, 2);
    ::close(saved);
    errors = ReadFile(err_path);
  }
  int status;
  std::string errors;
};

TEST(CsvInput, AReadThatFailsPartWayImportsNothing) {
  TempDir dir;
  const std::string data = dir.File("FOLIOSET.dat");
  const std::string before = testing::File(testing::Numbered(2));
  WriteFile(data, before);
  WriteFile(dir.File("books.csv"), kCsv);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--replace" : "adding");
    testing::FaultyFiles files = FailingCsv("read", 3, EIO);
    std::vector<std::string> args = {"import", "-f", data, dir.File("books.csv")};
    if (replace) args.insert(args.begin() + 1, "--replace");
    const CsvToolRun run(args, files, dir.File("errors"));
    EXPECT_GT(files.read(), 0u);
    EXPECT_LT(files.read(), kCsv.size());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              "folioset-csv: " + dir.File("books.csv") + ": read: " + std::strerror(EIO) + "\n");
    EXPECT_SAME_BYTES(ReadFile(data), before);
    EXPECT_EQ(testing::ListDir(dir.path()),
              (std::vector<std::string>{"FOLIOSET.dat", "books.csv", "errors"}));
  }
  // With nothing failing, the same run adds the books.
  testing::FaultyFiles none = FailingCsv("read", 0, 0);
  const CsvToolRun run({"import", "-f", data, dir.File("books.csv")}, none, dir.File("errors"));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(ReadFile(data).size(), 4u + 608u * 5u);
}

}  // namespace
}  // namespace folioset
