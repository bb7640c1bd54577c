// folioset-csv: moves the books of a data file out to CSV and in from CSV.
// The command line, the CSV's file and standard output are handled here; the
// CSV itself in exchange/, the data file in storage/.
#include "csvtool/csv_tool.h"

#include <errno.h>
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/plural.h"
#include "base/write.h"
#include "books/book_fields.h"
#include "cli/command_line.h"
#include "cli/data_file.h"
#include "cli/texts_not_utf8.h"
#include "csvtool/csv_input.h"
#include "exchange/csv.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

// The usage lines of the two commands, in this order.
constexpr int kExportForm = 0;
constexpr int kImportForm = 1;
constexpr const char* kSynopses[] = {
    "folioset-csv export [-f FILE] [--excel]",
    "folioset-csv import [-f FILE] [--replace] [--dry-run] [--cut] [--excel]\n"
    "                           [--columns MAP | --goodreads] [CSV]",
    nullptr};
constexpr char kHelp[] =
    "Writes the books of FILE (default FOLIOSET.dat) to standard output as CSV, or\n"
    "adds the books of the CSV file (default: standard input) to FILE, all or none.\n"
    "\n"
    "  -f, --file FILE    the data file (default FOLIOSET.dat in this directory)\n"
    "      --excel        export: for spreadsheets: byte order mark, CRLF, and '\n"
    "                     before text starting with = + - @ TAB CR or '; import:\n"
    "                     read back such a file after a spreadsheet: one leading '\n"
    "                     is taken off every text, and a line break inside quotes\n"
    "                     is a CR\n"
    "      --replace      the CSV's books become the whole list\n"
    "      --dry-run      check the CSV and report, but change nothing\n"
    "      --cut          cut over-long text to its field instead of refusing it\n"
    "      --columns MAP  take fields from columns of other names, for example\n"
    "                     'copyright=Year Published,pages=Number of Pages'\n"
    "      --goodreads    the columns of a Goodreads library export\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 input refused or data file error (nothing changed unless\n"
    "the message says so), 2 usage error. See folioset-csv(1).\n";

constexpr CommandLine kTool("folioset-csv", kSynopses, kHelp,
                            "The books of folioset, out to CSV and in from CSV; see "
                            "folioset-csv(1).");

void Say(const std::string& line) { kTool.Say(line); }

std::string Books(int n) { return Plural(n, "book", "books"); }

// A new empty table, or null after saying there is no memory for one.
BookTable* NewTable() {
  BookTable* table = NewBookTable();
  if (table == nullptr) Say("no memory for the books");
  return table;
}

// Reads the whole CSV at `path` (none or "-": standard input), called
// `source`, into `input`. False, after saying why, if it could not.
bool ReadCsv(FileOps& files, CsvInput& input, const char* path, const std::string& source) {
  const InputFailure failure = input.Read(files, path);
  if (!failure.failed()) return true;
  Say(source + ": " + failure.step + ": " +
      (failure.too_long ? "more than 256 MiB; no list of books is that long"
                        : std::strerror(failure.error)));
  return false;
}

// ---- export -----------------------------------------------------------------

int Export(FileOps& files, const char* file, CsvStyle style) {
  BookTable* table = NewTable();
  bool missing = false;
  if (table == nullptr || !LoadAsFolioset(kTool, files, *table, file, missing)) return kExitFailure;
  if (missing) Say(std::string(file) + ": not on disk, so the list is empty");
  if (style == CsvStyle::kExcel) {
    WarnOfTextsNotUtf8(kTool, *table, file, "a spreadsheet will show U+FFFD there");
  }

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
    return kExitFailure;
  }
  return kExitOk;
}

// ---- import -----------------------------------------------------------------

struct ImportRequest {
  const char* file = kDataFileName;
  const char* csv = nullptr;  // none: standard input
  bool replace = false;
  bool dry_run = false;
  ImportOptions options;
};

int Import(FileOps& files, ImportRequest& r) {
  // The file is loaded even when it is to be replaced: what the program
  // would refuse to read is never overwritten.
  BookTable* current = NewTable();
  bool missing = false;
  FileIdentity identity;
  if (current == nullptr || !LoadAsFolioset(kTool, files, *current, r.file, missing, &identity))
    return kExitFailure;
  const int before = current->Count();

  if (r.csv != nullptr && std::strcmp(r.csv, "-") != 0) r.options.source = r.csv;
  CsvInput input;
  if (!ReadCsv(files, input, r.csv, r.options.source)) return kExitFailure;

  BookTable* fresh = r.replace ? NewTable() : current;
  if (fresh == nullptr) return kExitFailure;
  BookTable& table = *fresh;
  // A book a line at most: their pages are mapped before they are filled.
  const auto lines = std::count(input.text().begin(), input.text().end(), '\n') + 1;
  PrefaultPages(table.FreeSlots(), sizeof(Book) * static_cast<std::size_t>(std::min<std::ptrdiff_t>(
                                                      lines, kMaxBooks - table.Count())));
  const ImportReport report = ImportCsv(input.text(), r.options, table);
  for (const std::string& line : report.lines) Say(line);
  const std::string file = r.file;
  if (report.errors > 0) {
    Say(Plural(report.errors, "error", "errors") + " in " + r.options.source +
        "; nothing imported, " + file + " is unchanged");
    return kExitFailure;
  }
  const std::string added = Books(report.books) + " from " + r.options.source;
  const std::string instead =
      r.replace && before > 0 ? " in place of the " + Books(before) + " it held" : "";
  if (r.dry_run) {
    Say("dry run: " + added + " would be added" + instead + "; " + file + " would hold " +
        Books(table.Count()) + "; nothing changed");
    return kExitOk;
  }
  const FileStatus status =
      SaveAsFolioset(kTool, files, table, r.file, identity, "while importing");
  if (status == FileStatus::kNotDurable) {
    // Not "nothing changed": an import run again would add the books twice.
    Say(file + ": " + StatusText(status) + " after it was replaced: it holds the " +
        Books(table.Count()) + " with " + added +
        ", but the system could not confirm that "
        "they are on disk");
    return kExitFailure;
  }
  if (status != FileStatus::kSaved) {
    Say(file + ": " + StatusText(status));
    return kExitFailure;
  }
  Say("added " + added + instead + "; " + file + " now holds " + Books(table.Count()));
  return kExitOk;
}

// ---- the command line ---------------------------------------------------------

enum Option { kExcel = 256, kReplace, kDryRun, kCut, kColumns, kGoodreads, kVersion };

int RunExport(FileOps& files, int argc, char** argv) {
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"excel", no_argument, nullptr, kExcel},
                                           {"help", no_argument, nullptr, 'h'},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
  std::vector<char*> args = kTool.Arguments(argv + 2, argv + argc);
  const int count = ArgumentCount(args);
  const char* file = kDataFileName;
  CsvStyle style = CsvStyle::kPlain;
  int opt;
  while ((opt = getopt_long(count, args.data(), "f:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        file = optarg;
        break;
      case kExcel:
        style = CsvStyle::kExcel;
        break;
      case 'h':
        return kTool.Help();
      case kVersion:
        return kTool.Version();
      default:
        return kTool.UsageError("", kExportForm);
    }
  }
  if (*file == '\0') return kTool.UsageError("-f needs a file name", kExportForm);
  if (optind < count) {
    return kTool.UsageError("export takes no CSV file: it writes to standard output", kExportForm);
  }
  return Export(files, file, style);
}

int RunImport(FileOps& files, int argc, char** argv) {
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"replace", no_argument, nullptr, kReplace},
                                           {"dry-run", no_argument, nullptr, kDryRun},
                                           {"cut", no_argument, nullptr, kCut},
                                           {"excel", no_argument, nullptr, kExcel},
                                           {"columns", required_argument, nullptr, kColumns},
                                           {"goodreads", no_argument, nullptr, kGoodreads},
                                           {"help", no_argument, nullptr, 'h'},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
  std::vector<char*> args = kTool.Arguments(argv + 2, argv + argc);
  const int count = ArgumentCount(args);
  ImportRequest r;
  bool columns = false;
  bool goodreads = false;
  int opt;
  while ((opt = getopt_long(count, args.data(), "f:h", kOptions, nullptr)) != -1) {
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
        if (!problem.empty()) return kTool.UsageError("--columns: " + problem, kImportForm);
        break;
      }
      case kGoodreads:
        goodreads = true;
        r.options.columns = GoodreadsColumns();
        break;
      case 'h':
        return kTool.Help();
      case kVersion:
        return kTool.Version();
      default:
        return kTool.UsageError("", kImportForm);
    }
  }
  if (columns && goodreads) {
    return kTool.UsageError("--columns and --goodreads cannot be used together", kImportForm);
  }
  if (*r.file == '\0') return kTool.UsageError("-f needs a file name", kImportForm);
  if (optind < count) r.csv = args[static_cast<std::size_t>(optind++)];
  if (optind < count) return kTool.UsageError("one CSV file at most", kImportForm);
  return Import(files, r);
}

}  // namespace

int RunCsvTool(int argc, char** argv, FileOps& files) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "export") return RunExport(files, argc, argv);
    if (command == "import") return RunImport(files, argc, argv);
  } catch (const std::bad_alloc&) {
    // The data file is written last of all, so nothing has changed yet.
    Say(std::string(command) + ": " + std::strerror(ENOMEM));
    return kExitFailure;
  }
  if (command == "-h" || command == "--help") return kTool.Help();
  if (command == "--version") return kTool.Version();
  return kTool.UsageError(command.empty() ? "no command given"
                                          : "unknown command '" + command + "'");
}

}  // namespace folioset
