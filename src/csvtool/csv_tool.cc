// folioset-csv: moves the books of a data file out to CSV and in from CSV.
// The command line, the CSV's file and standard output are handled here; the
// CSV itself in exchange/, the data file in storage/.
#include "csvtool/csv_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/write.h"
#include "books/book_fields.h"
#include "books/utf8.h"
#include "exchange/csv.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

constexpr char kName[] = "folioset-csv";
constexpr char kExportUsage[] = "usage: folioset-csv export [-f FILE] [--excel]";
constexpr char kImportUsage[] =
    "usage: folioset-csv import [-f FILE] [--replace] [--dry-run] [--cut] [--excel] "
    "[--columns MAP | --goodreads] [CSV]";
constexpr char kHelp[] =
    "usage: folioset-csv export [-f FILE] [--excel]\n"
    "       folioset-csv import [-f FILE] [--replace] [--dry-run] [--cut] [--excel]\n"
    "                           [--columns MAP | --goodreads] [CSV]\n"
    "Writes the books of FILE (default FOLIOSET.dat) to standard output as CSV, or\n"
    "adds the books of the CSV file (default: standard input) to FILE, all or none.\n"
    "\n"
    "  -f, --file FILE    the data file (default FOLIOSET.dat in this directory)\n"
    "      --excel        export: for spreadsheets: byte order mark, CRLF, and ' before\n"
    "                     text starting with = + - @ TAB CR or '; import: read back\n"
    "                     such a file after a spreadsheet: one leading ' is taken off\n"
    "                     every text, and a line break inside quotes is a CR\n"
    "      --replace      the CSV's books become the whole list\n"
    "      --dry-run      check the CSV and report, but change nothing\n"
    "      --cut          cut over-long text to its field instead of refusing it\n"
    "      --columns MAP  take fields from columns of other names, for example\n"
    "                     'copyright=Year Published,pages=Number of Pages'\n"
    "      --goodreads    the columns of a Goodreads library export\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 input refused or data file error (nothing changed unless\n"
    "the message says so), 2 usage error. See folioset-csv(1).\n";

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// More than any list of 5000 books takes, even with columns that are ignored;
// it keeps a stream that never ends from taking all memory.
constexpr std::size_t kMaxInput = std::size_t{256} << 20;

void Say(const std::string& line) { Diagnose(kName, line); }

int UsageError(const std::string& problem, const char* usage) {
  if (!problem.empty()) Say(problem);
  const std::string text = std::string(usage) + "\n";
  WriteAll(2, text.data(), text.size());
  return kUsage;
}

int Help() { return WriteAll(1, kHelp, sizeof kHelp - 1) == 0 ? kDone : kRefused; }

std::string Books(int n) { return std::to_string(n) + (n == 1 ? " book" : " books"); }

// What a failed load or save is called, in folioset's own words, so that
// users meet one name for one failure.
std::string StatusText(FileStatus status) {
  switch (status) {
    case FileStatus::kCannotOpen:
      return "Cannot open FOLIOSET file.";
    case FileStatus::kReadCountError:
      return "Error reading count.";
    case FileStatus::kCountOutOfRange:
      return "Invalid count in FOLIOSET file.";
    case FileStatus::kReadDataError:
      return "Error reading FOLIOSET data.";
    case FileStatus::kWriteCountError:
      return "Error writing count.";
    case FileStatus::kWriteDataError:
    case FileStatus::kNotDurable:
      return "Error writing FOLIOSET data.";
    case FileStatus::kLoaded:
    case FileStatus::kNotOnDisk:
    case FileStatus::kSaved:
      break;
  }
  return "";
}

// Loads `file` as the program would at its start. False, after saying why,
// for a file the program would refuse.
// `identity`, where given, is set to the version read, for the save.
bool Load(BookTable& table, const char* file, bool& missing, FileIdentity* identity = nullptr) {
  std::string reason;
  const FileStatus status = LoadBooks(table, PosixFileOps(), file, &reason, nullptr, identity);
  if (!reason.empty()) Say(reason);
  if (status != FileStatus::kLoaded && status != FileStatus::kNotOnDisk) {
    Say(std::string(file) + ": " + StatusText(status));
    return false;
  }
  missing = status == FileStatus::kNotOnDisk;
  return true;
}

// A new empty table, or null after saying there is no memory for one.
BookTable* NewTable() {
  BookTable* table = NewBookTable();
  if (table == nullptr) Say("no memory for the books");
  return table;
}

// The whole input, in memory. A stream's room grows where it is (mremap),
// so that its bytes are never held twice: memory stays near the input's
// size, and at most the cap, however long the stream.
class CsvInput {
 public:
  CsvInput() = default;
  ~CsvInput() {
    if (bytes_ != nullptr) ::munmap(bytes_, room_);
  }
  CsvInput(const CsvInput&) = delete;
  CsvInput& operator=(const CsvInput&) = delete;

  std::string_view text() const { return {bytes_, size_}; }

  // Reads the whole of `path` ("-" or none: standard input).
  bool Read(const char* path, const std::string& source);

 private:
  // Room for `room` bytes in all, those read kept. Throws bad_alloc, like
  // every other allocation, when there is no memory for it.
  void Grow(std::size_t room) {
    void* p = bytes_ == nullptr ? ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                : ::mremap(bytes_, room_, room, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<char*>(p);
    room_ = room;
  }

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

bool CsvInput::Read(const char* path, const std::string& source) {
  int fd = 0;
  if (path != nullptr && std::strcmp(path, "-") != 0) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Say(source + ": open: " + std::strerror(errno));
      return false;
    }
  }
  // A file's size is known, so it is read into room of that size plus one
  // byte, which sees the end; a stream's room doubles as it fills, and its
  // pages are mapped a step ahead of the reads, not all at once.
  struct stat st;
  std::size_t room = 64 << 10;
  std::size_t step = std::size_t{1} << 20;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    room = std::min(static_cast<std::size_t>(st.st_size), kMaxInput) + 1;
    step = room;
  }
  Grow(room);
  std::size_t mapped = 0;  // pages before this are mapped
  const char* failed = nullptr;
  int error = 0;
  for (;;) {
    if (size_ == room_) {
      if (room_ > kMaxInput) {
        failed = "more than 256 MiB; no list of books is that long";
        break;
      }
      Grow(std::min(room_ * 2, kMaxInput + 1));
    }
    const std::size_t want = std::min(room_ - size_, step);
    if (size_ + want > mapped) {
      const std::size_t from = std::max(mapped, size_);
      PrefaultPages(bytes_ + from, size_ + want - from);
      mapped = size_ + want;
    }
    const ssize_t got = ::read(fd, bytes_ + size_, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    size_ += static_cast<std::size_t>(got);
  }
  if (fd != 0) ::close(fd);
  if (error != 0) failed = std::strerror(error);
  if (failed != nullptr) {
    Say(source + ": read: " + failed);
    return false;
  }
  return true;
}

// ---- export -----------------------------------------------------------------

// A spreadsheet reads the Excel form as UTF-8, and shows U+FFFD for a byte
// that is not, as from an old file or a Latin-1 terminal; the export itself
// is as it would be, but the user hears of it first, one line a text, with
// the number the CSV gives the book.
void WarnOfBytesNotUtf8(const BookTable& table, const char* file) {
  int texts = 0;
  for (int i = 1; i <= table.Count(); ++i) {
    const Book& b = table.At(i);
    for (const BookField& f : kTextFields) {
      const std::string_view text = TextView(b, f);
      const std::size_t at = Utf8ErrorAt(text);
      if (at == text.size()) continue;
      if (++texts > kMaxReportedErrors) continue;
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(text[at]);
      Say(std::string(file) + ": book " + std::to_string(b.number) + ": " + f.name + ": byte " +
          std::to_string(at + 1) + " (0x" + kHex[byte >> 4] + kHex[byte & 15] +
          ") is not UTF-8; a spreadsheet will show U+FFFD there");
    }
  }
  if (texts > kMaxReportedErrors) {
    const int more = texts - kMaxReportedErrors;
    Say(std::string(file) + ": " + std::to_string(more) +
        (more == 1 ? " more text" : " more texts") + " not UTF-8");
  }
}

int Export(const char* file, CsvStyle style) {
  BookTable* table = NewTable();
  bool missing = false;
  if (table == nullptr || !Load(*table, file, missing)) return kRefused;
  if (missing) Say(std::string(file) + ": not on disk, so the list is empty");
  if (style == CsvStyle::kExcel) WarnOfBytesNotUtf8(*table, file);

  // Lines are built in one buffer, written whenever another might not fit:
  // a few writes for 5000 books, and the same few pages used again.
  constexpr std::size_t kBufferSize = std::size_t{128} << 10;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  PrefaultPages(buffer.get(), kBufferSize);
  char* const begin = buffer.get();
  char* const end = begin + kBufferSize;
  char* p = PutCsvHeader(style, begin);
  int error = 0;
  for (int i = 1; i <= table->Count() && error == 0; ++i) {
    if (end - p < static_cast<std::ptrdiff_t>(kCsvLineMax)) {
      error = WriteAll(1, begin, static_cast<std::size_t>(p - begin));
      p = begin;
    }
    p = PutCsvRow(table->At(i), style, p);
  }
  if (error == 0) error = WriteAll(1, begin, static_cast<std::size_t>(p - begin));
  if (error != 0) {
    Say(std::string("standard output: write: ") + std::strerror(error));
    return kRefused;
  }
  return kDone;
}

// ---- import -----------------------------------------------------------------

struct ImportRequest {
  const char* file = kDataFileName;
  const char* csv = nullptr;  // none: standard input
  bool replace = false;
  bool dry_run = false;
  ImportOptions options;
};

int Import(ImportRequest& r) {
  // The file is loaded even when it is to be replaced: what the program
  // would refuse to read is never overwritten.
  BookTable* current = NewTable();
  bool missing = false;
  FileIdentity identity;
  if (current == nullptr || !Load(*current, r.file, missing, &identity)) return kRefused;
  const int before = current->Count();

  if (r.csv != nullptr && std::strcmp(r.csv, "-") != 0) r.options.source = r.csv;
  CsvInput input;
  if (!input.Read(r.csv, r.options.source)) return kRefused;

  BookTable* fresh = r.replace ? NewTable() : current;
  if (fresh == nullptr) return kRefused;
  BookTable& table = *fresh;
  // A book a line at most: their pages are mapped before they are filled.
  const auto lines = std::count(input.text().begin(), input.text().end(), '\n') + 1;
  PrefaultPages(table.FreeSlots(), sizeof(Book) * static_cast<std::size_t>(std::min<std::ptrdiff_t>(
                                                      lines, MaxBooks - table.Count())));
  const ImportReport report = ImportCsv(input.text(), r.options, table);
  for (const std::string& line : report.lines) Say(line);
  const std::string file = r.file;
  if (report.errors > 0) {
    Say(std::to_string(report.errors) + (report.errors == 1 ? " error" : " errors") + " in " +
        r.options.source + "; nothing imported, " + file + " is unchanged");
    return kRefused;
  }
  const std::string added = Books(report.books) + " from " + r.options.source;
  const std::string instead =
      r.replace && before > 0 ? " in place of the " + Books(before) + " it held" : "";
  if (r.dry_run) {
    Say("dry run: " + added + " would be added" + instead + "; " + file + " would hold " +
        Books(table.Count()) + "; nothing changed");
    return kDone;
  }
  std::string reason;
  Conflict conflict;
  const FileStatus status = SaveBooks(table, PosixFileOps(), r.file, &reason, &identity, &conflict);
  // Another program saved the file since it was read: its version is kept.
  if (conflict.found) {
    std::string line = file + (conflict.appeared ? ": made by another program while importing"
                                                 : ": changed by another program while importing");
    line += conflict.kept.empty()
                ? "; that version could not be kept (" + conflict.why + ") and is replaced"
                : "; that version is kept as " + conflict.kept + ", and 'folioset-csv export -f " +
                      conflict.kept + " | folioset-csv import -f " + file + "' adds its books back";
    Say(line);
  }
  if (!reason.empty()) Say(reason);
  if (status == FileStatus::kNotDurable) {
    // Not "nothing changed": an import run again would add the books twice.
    Say(file + ": " + StatusText(status) + " after it was replaced: it holds the " +
        Books(table.Count()) + " with " + added +
        ", but the system could not confirm that "
        "they are on disk");
    return kRefused;
  }
  if (status != FileStatus::kSaved) {
    Say(file + ": " + StatusText(status));
    return kRefused;
  }
  Say("added " + added + instead + "; " + file + " now holds " + Books(table.Count()));
  return kDone;
}

// ---- the command line ---------------------------------------------------------

enum Option { kExcel = 256, kReplace, kDryRun, kCut, kColumns, kGoodreads };

// Runs getopt_long over the command's own arguments, with the program's name
// in front, so that its messages start with that name.
struct Arguments {
  Arguments(int argc, char** argv) {
    args.push_back(const_cast<char*>(kName));
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
  }
  int count() const { return static_cast<int>(args.size()) - 1; }
  std::vector<char*> args;
};

int RunExport(int argc, char** argv) {
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"excel", no_argument, nullptr, kExcel},
                                           {"help", no_argument, nullptr, 'h'},
                                           {nullptr, 0, nullptr, 0}};
  Arguments a(argc, argv);
  const char* file = kDataFileName;
  CsvStyle style = CsvStyle::kPlain;
  int opt;
  while ((opt = getopt_long(a.count(), a.args.data(), "f:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        file = optarg;
        break;
      case kExcel:
        style = CsvStyle::kExcel;
        break;
      case 'h':
        return Help();
      default:
        return UsageError("", kExportUsage);
    }
  }
  if (*file == '\0') return UsageError("-f needs a file name", kExportUsage);
  if (optind < a.count()) {
    return UsageError("export takes no CSV file: it writes to standard output", kExportUsage);
  }
  return Export(file, style);
}

int RunImport(int argc, char** argv) {
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"replace", no_argument, nullptr, kReplace},
                                           {"dry-run", no_argument, nullptr, kDryRun},
                                           {"cut", no_argument, nullptr, kCut},
                                           {"excel", no_argument, nullptr, kExcel},
                                           {"columns", required_argument, nullptr, kColumns},
                                           {"goodreads", no_argument, nullptr, kGoodreads},
                                           {"help", no_argument, nullptr, 'h'},
                                           {nullptr, 0, nullptr, 0}};
  Arguments a(argc, argv);
  ImportRequest r;
  bool columns = false;
  bool goodreads = false;
  int opt;
  while ((opt = getopt_long(a.count(), a.args.data(), "f:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        r.file = optarg;
        break;
      case kReplace:
        r.replace = true;
        break;
      case kDryRun:
        r.dry_run = true;
        break;
      case kCut:
        r.options.cut = true;
        break;
      case kExcel:
        r.options.excel = true;
        break;
      case kColumns: {
        columns = true;
        const std::string problem = ApplyColumnMap(optarg, r.options.columns);
        if (!problem.empty()) return UsageError("--columns: " + problem, kImportUsage);
        break;
      }
      case kGoodreads:
        goodreads = true;
        r.options.columns = GoodreadsColumns();
        break;
      case 'h':
        return Help();
      default:
        return UsageError("", kImportUsage);
    }
  }
  if (columns && goodreads) {
    return UsageError("--columns and --goodreads cannot be used together", kImportUsage);
  }
  if (*r.file == '\0') return UsageError("-f needs a file name", kImportUsage);
  if (optind < a.count()) r.csv = a.args[static_cast<std::size_t>(optind++)];
  if (optind < a.count()) return UsageError("one CSV file at most", kImportUsage);
  return Import(r);
}

}  // namespace

int RunCsvTool(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "export") return RunExport(argc, argv);
    if (command == "import") return RunImport(argc, argv);
  } catch (const std::bad_alloc&) {
    // The data file is written last of all, so nothing has changed yet.
    Say(std::string(command) + ": " + std::strerror(ENOMEM));
    return kRefused;
  }
  if (command == "-h" || command == "--help") {
    return Help();
  }
  const std::string usage = std::string(kExportUsage) + "\n" + kImportUsage;
  return UsageError(command.empty() ? "no command given" : "unknown command '" + command + "'",
                    usage.c_str());
}

}  // namespace folioset
