// folioset-csv: moves the books of a data file out to CSV or a workbook and
// in from them. The command line, the input's and output's files and
// standard output are handled here; the formats themselves in exchange/, the
// data file in storage/.
#include "csvtool/csv_tool.h"

#include <errno.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/plural.h"
#include "base/prefault.h"
#include "base/write.h"
#include "books/book_fields.h"
#include "cli/command_line.h"
#include "cli/data_file.h"
#include "cli/output_file.h"
#include "cli/texts_not_utf8.h"
#include "csvtool/csv_input.h"
#include "exchange/app_shapes.h"
#include "exchange/csv.h"
#include "exchange/import_text.h"
#include "exchange/same_books.h"
#include "exchange/workbook.h"
#include "storage/data_file.h"
#include "words/file_outcomes.h"

namespace folioset {
namespace {

// The usage lines of the two commands, in this order.
constexpr int kExportForm = 0;
constexpr int kImportForm = 1;
// kExportForm and kImportForm index this array when UsageError is given a form, so a command added
// or moved here needs its constant changed with it.
constexpr const char* kSynopses[] = {
    "folioset-csv export [-f FILE] [--excel | --xlsx | --to goodreads]\n"
    "                           [-o OUTPUT]",
    "folioset-csv import [-f FILE] [--replace | --only-new] [--dry-run]\n"
    "                           [--cut] [--excel] [--tab | --separator C]\n"
    "                           [--columns MAP | --from APP] [CSV | WORKBOOK]",
    nullptr};
constexpr char kHelp[] =
    "Writes the books of FILE (default FOLIOSET.dat) as CSV or as an .xlsx workbook,\n"
    "or adds the books of a CSV file or of an .xlsx or .ods workbook (default:\n"
    "standard input) to FILE, all or none.\n"
    "\n"
    "  -f, --file FILE    the data file (default FOLIOSET.dat in this directory)\n"
    "  -o, --output OUTPUT\n"
    "                     export: write to OUTPUT, replacing it whole or not at\n"
    "                     all, as the data file is saved; a name ending in .xlsx\n"
    "                     gets a workbook (default: standard output)\n"
    "      --xlsx         export: a workbook, with a text cell for each text and\n"
    "                     a number cell for each number; not to a terminal\n"
    "      --to goodreads export: as a Goodreads library export, which Goodreads,\n"
    "                     StoryGraph, BookWyrm and others import (no genre, edition)\n"
    "      --excel        export: for spreadsheets: byte order mark, CRLF, and '\n"
    "                     before text starting with = + - @ TAB CR or '; import:\n"
    "                     read back such a file after a spreadsheet: one leading '\n"
    "                     is taken off every text, and a line break inside quotes\n"
    "                     is a CR\n"
    "      --replace      the CSV's books become the whole list\n"
    "      --only-new     add only the books the list lacks: a book equal in every\n"
    "                     field but its number to one in the list is skipped\n"
    "      --dry-run      check the CSV and report, but change nothing\n"
    "      --cut          cut over-long text to its field instead of refusing it\n"
    "      --tab, --separator C\n"
    "                     fields separated by a tab (no quoting then) or by C\n"
    "      --columns MAP  take fields from columns of other names, for example\n"
    "                     'copyright=Year Published,pages=Number of Pages'; a\n"
    "                     name may hold commas, or be in double quotes\n"
    "      --from APP     the export of another app, by its columns: a value too\n"
    "                     long is cut and one that is no number read as 0, each\n"
    "                     with a note; APP and what its export lacks:\n"
    "                       goodreads      genre, edition (--goodreads: the same)\n"
    "                       storygraph     publisher, genre, year, edition, pages\n"
    "                       librarything   genre, edition; tab-separated or its\n"
    "                                      2014 CSV (also no pages)\n"
    "                       calibre        genre, edition, pages (CSV catalog)\n"
    "                       bookwyrm       publisher, genre, year, edition\n"
    "                       libib          genre, edition\n"
    "                       bookcatalogue  edition\n"
    "                       openlibrary    publisher, genre, edition, pages\n"
    "                       zotero         genre\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "A workbook to import is known by its content: its first sheet, or the one\n"
    "named Books, is read as a CSV would be.\n"
    "\n"
    "Exit status: 0 done, 1 input refused or data file error (nothing changed unless\n"
    "the message says so), 2 usage error. See folioset-csv(1).\n";

constexpr CommandLine kTool("folioset-csv", kSynopses, kHelp,
                            "The books of folioset, out to CSV or a workbook and in from "
                            "them; see folioset-csv(1).");

void Say(const std::string& line) { kTool.Say(line); }

std::string Books(int n) { return Plural(n, "book", "books"); }

// A new empty table, or null after saying there is no memory for one.
BookTable* NewTable() {
  BookTable* table = NewBookTable();
  if (table == nullptr) Say("no memory for the books");
  return table;
}

// Whether `name` ends in `extension`, letter case aside.
bool EndsIn(const char* name, std::string_view extension) {
  const std::string_view s = name == nullptr ? "" : name;
  // The name must be longer than the extension: a file called just ".xlsx" (5 characters against
  // 5) does not count, nor does a null name, which the line above turned into an empty one. Only
  // the name is lowered below, so callers must pass the extension in lower case.
  if (s.size() <= extension.size()) return false;
  const std::string_view end = s.substr(s.size() - extension.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// A name users give workbooks.
bool NamedAsWorkbook(const char* name) {
  return EndsIn(name, ".xlsx") || EndsIn(name, ".ods") || EndsIn(name, ".xls");
}

// Reads the whole CSV at `path` (none or "-": standard input), called
// `source`, into `input`. False, after saying why, if it could not.
bool ReadCsv(FileOps& files, CsvInput& input, const char* path, const std::string& source) {
  // A name such as list.xlsx asks for a regular file, so a FIFO of that name is refused before
  // anything is read, while other names may well be pipes. For a null path or "-" the name test is
  // false and standard input is read.
  const InputFailure failure = input.Read(files, path, NamedAsWorkbook(path));
  if (!failure.failed()) return true;
  // Error 0 has two causes: an input over the cap, and a path that is no regular file. The second
  // has no errno to put into words, so the step itself is the message; strerror(0) in the line
  // further down would speak of success.
  if (failure.error == 0 && !failure.too_long) {
    Say(source + ": " + failure.step + "; a workbook is read from a file");
    return false;
  }
  Say(source + ": " + failure.step + ": " +
      (failure.too_long ? "more than 256 MiB; no list of books is that long"
                        : std::strerror(failure.error)));
  return false;
}

// ---- export -----------------------------------------------------------------

struct ExportRequest {
  const char* file = kDataFileName;
  const char* output = nullptr;  // none: standard output
  CsvStyle style = CsvStyle::kPlain;
  // Set by --xlsx, or by an OUTPUT ending in .xlsx.
  bool workbook = false;
  bool goodreads = false;  // the columns of a Goodreads library export
};

// Makes the checks that need no books, loads the table, then takes one of four ways out: Goodreads
// CSV, workbook, CSV to a file, or CSV to standard output. The first three build all their bytes
// in memory before WriteOutputFile gets them, so a failure while building leaves OUTPUT as it was;
// the last goes through one buffer. Conflicting requests must have been refused by RunExport:
// goodreads is tested before workbook here and would win without a word.
int Export(FileOps& files, const ExportRequest& r) {
  const char* file = r.file;
  const CsvStyle style = r.style;
  // A slip of the fingers must not turn the list into a copy of itself.
  if (r.output != nullptr && SameFile(file, r.output)) {
    Say(std::string(r.output) + ": is the data file; the export was not written");
    return kExitFailure;
  }
  // A non-null result names what to install. Asked before the load, so the answer does not depend
  // on the state of the data file.
  if (r.workbook && WorkbookWriterMissing() != nullptr) {
    Say(std::string("this folioset-csv was built without libxlsxwriter, so it writes no "
                    "workbook: install ") +
        WorkbookWriterMissing() + " and build it again, or export CSV");
    return kExitFailure;
  }
  BookTable* table = NewTable();
  bool missing = false;
  // NewTable has already reported a null table, and the || then skips the load. A file that does
  // not exist is not a failure of the load: `missing` tells of it, and while Export refuses it
  // below, Import goes on with an empty list.
  if (table == nullptr || !LoadAsFolioset(kTool, files, *table, file, missing)) return kExitFailure;
  // A mistyped name must not leave an empty export that looks like a backup.
  if (missing) {
    Say(std::string(file) + ": not on disk");
    return kExitFailure;
  }
  if (style == CsvStyle::kExcel || r.workbook) {
    WarnOfTextsNotUtf8(kTool, *table, file, "a spreadsheet will show U+FFFD there");
  }
  if (r.goodreads) {
    std::string csv;
    // Counts the books that lose something, not the values lost: a book with both a genre and an
    // edition is one. The export is still written, and the exit status depends on the write alone.
    const int lost = AppendGoodreadsCsv(table->Data(), table->Count(), csv);
    if (lost > 0) {
      Say(std::string(file) + ": " + Books(lost) +
          " with a genre or an edition, which a Goodreads export has no column for; " +
          (lost == 1 ? "it goes" : "they go") + " out without them");
    }
    // kExportCutShort is the text Import looks for at the start of its input, to refuse an export
    // whose writing in place was stopped. Both sides must keep using the same constant.
    return WriteOutputFile(kTool, files, csv, r.output, "the export", kExportCutShort)
               ? kExitOk
               : kExitFailure;
  }
  if (r.workbook) {
    std::string bytes;
    const WorkbookWritten written = WriteXlsx(table->Data(), table->Count(), bytes);
    if (!written.ok) {
      Say("workbook: " + written.why);
      return kExitFailure;
    }
    return WriteOutputFile(kTool, files, bytes, r.output, "the export", kExportCutShort)
               ? kExitOk
               : kExitFailure;
  }
  if (r.output != nullptr) {
    std::string csv;
    AppendCsvHeader(style, csv);
    AppendCsvRows(table->Data(), table->Count(), style, csv);
    return WriteOutputFile(kTool, files, csv, r.output, "the export", kExportCutShort)
               ? kExitOk
               : kExitFailure;
  }

  // Lines are built in one buffer, written whenever another might not fit:
  // a few writes for 5000 books, and the same few pages used again.
  constexpr std::size_t kBufferSize = std::size_t{128} << 10;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  PrefaultPages(buffer.get(), kBufferSize);
  char* const begin = buffer.get();
  char* const end = begin + kBufferSize;
  // The header goes in without a check, being first in an empty buffer of 128 KiB. From here on p
  // is the next free byte, and the bytes from begin to p are those still to be written.
  char* p = PutCsvHeader(style, begin);
  int error = 0;
  for (int i = 1; i <= table->Count() && error == 0; ++i) {
    // PutCsvRow is given no end of the buffer, so kCsvLineMax bytes must be free before it is
    // called. The buffer is therefore written out when fewer than that remain, not when it is
    // full; with exactly kCsvLineMax left the row still goes in. If a field grows, this bound has
    // to grow with it.
    if (end - p < static_cast<std::ptrdiff_t>(kCsvLineMax)) {
      // After a failed write the row below is still built, in the emptied buffer, but the loop
      // then ends on `error` and nothing more is written.
      error = WriteAll(1, begin, static_cast<std::size_t>(p - begin));
      p = begin;
    }
    p = PutCsvRow(table->At(i), style, p);
  }
  // Writes what the loop left in the buffer. For a short list that is the whole export, and for an
  // empty one just the header.
  if (error == 0) error = WriteAll(1, begin, static_cast<std::size_t>(p - begin));
  if (error != 0) {
    Say(std::string("standard output: write: ") + std::strerror(error));
    return kExitFailure;
  }
  return kExitOk;
}

// ---- import -----------------------------------------------------------------

// Why a workbook was not read, in a user's words.
std::string RefusalText(const WorkbookImport& read, WorkbookKind kind) {
  // There is no default, so that a compiler can warn of a refusal added to the enum without words
  // here. kNone falls out to the empty string at the end; Import asks only after a real refusal.
  switch (read.refusal) {
    case WorkbookRefusal::kNone:
      break;
    case WorkbookRefusal::kNoLibrary:
      return std::string(
                 "a workbook, but this folioset-csv was built without expat, so it "
                 "reads none: install ") +
             WorkbookReaderMissing() + " and build it again, or save the sheet as CSV";
    case WorkbookRefusal::kOldBinary:
      return "an .xls workbook of the old binary kind, which is not read; save it as .xlsx or "
             ".ods";
    case WorkbookRefusal::kPassword:
      return "the workbook is locked by a password; save a copy without one";
    case WorkbookRefusal::kCut:
      return "a zip cut short (its directory is missing or incomplete), as by an interrupted "
             "download";
    case WorkbookRefusal::kNoSheet:
      // Two causes share this refusal and are told apart by `kind`. Import itself sets it, with
      // kNone, for a file that has a workbook's name but not its content.
      return kind == WorkbookKind::kNone
                 ? "not a workbook: an .xlsx or .ods file is a zip, and this is none"
                 : "a zip that holds no .xlsx or .ods workbook";
    // The size is rounded up to whole MiB, so that one just past the bound does not read as the
    // bound itself: 1048577 bytes become (1048577 + 1048575) >> 20 = 2 MiB, where a plain shift
    // would say 1.
    case WorkbookRefusal::kTooBig:
      // A zip64 archive is reported as just past the bound: it holds more
      // than a plain zip can say.
      return (read.unpacked == kMaxUnpacked + 1
                  ? std::string("a zip64 archive, which unpacks to")
                  : "would unpack to " + std::to_string((read.unpacked + (1 << 20) - 1) >> 20) +
                        " MiB,") +
             " more than the " + std::to_string(kMaxUnpacked >> 20) +
             " MiB a workbook of 5000 books could need; it was not unpacked";
    case WorkbookRefusal::kBroken:
      return "not a readable workbook: " + read.detail;
    case WorkbookRefusal::kFlatXml:
      return "an XML document (such as a flat .fods), which is not read; folioset-csv reads "
             "CSV, .xlsx and .ods, so save it as one of those";
  }
  return "";
}

// What the command line asks for. RunImport never passes on replace together with only_new, nor
// options.app together with a column map, a separator or excel. `csv` may also be "-", which means
// standard input just as null does, so Import tests for both.
struct ImportRequest {
  const char* file = kDataFileName;
  const char* csv = nullptr;  // none: standard input
  bool replace = false;
  bool dry_run = false;
  bool only_new = false;  // skip the books already in the list
  ImportOptions options;
};

// Says that `doubled` of the `read` books imported from `source` were in
// `file` already: a plain import adds them all, and the user may have meant
// one of the ways that does not.
std::string DoubledLine(int doubled, int read, const std::string& source, const std::string& file,
                        bool dry_run) {
  // For example, 1 doubled of 1 read gives "the book", 3 of 3 "all 3 books" and 2 of 5 "2 of the 5
  // books". The verb follows `doubled`, not `read`: 1 of 5 takes "was", or "is" in a dry run.
  // Import calls this only when `doubled` is above 0.
  const bool one = doubled == 1;
  std::string which = doubled == read ? (one ? "the book" : "all " + Books(read))
                                      : std::to_string(doubled) + " of the " + Books(read);
  return which + " from " + source +
         (one ? (dry_run ? " is" : " was") : (dry_run ? " are" : " were")) + " in " + file +
         " already" +
         (dry_run ? std::string(" and would be there twice")
                  : (one ? " and is there twice now" : " and are there twice now")) +
         "; --only-new adds only the books a list lacks, --replace makes the books imported the "
         "whole list";
}

// Loads the list, reads the input into a table in memory, and saves as the last step; each refusal
// returns before that. This is what makes an import all or none, so a new check belongs ahead of
// the save, and nothing may write the file earlier.
int Import(FileOps& files, ImportRequest& r) {
  // The file is loaded even when it is to be replaced: what the program
  // would refuse to read is never overwritten.
  BookTable* current = NewTable();
  bool missing = false;
  FileIdentity identity;
  // `identity` records which version of the file was loaded, or that there was none. It is handed
  // to the save, which can tell by it whether another program has written the file in the
  // meantime.
  if (current == nullptr || !LoadAsFolioset(kTool, files, *current, r.file, missing, &identity))
    return kExitFailure;
  // Taken now, because a plain import appends to this same table. Later it marks where the old
  // books end and the new ones begin.
  const int before = current->Count();

  // The source is the name used in messages; for standard input it keeps its default.
  if (r.csv != nullptr && std::strcmp(r.csv, "-") != 0) r.options.source = r.csv;
  CsvInput input;
  if (!ReadCsv(files, input, r.csv, r.options.source)) return kExitFailure;

  // The books read go to an empty list where they replace the list, or
  // where only those it lacks are to join it.
  BookTable* fresh = r.replace || r.only_new ? NewTable() : current;
  if (fresh == nullptr) return kExitFailure;
  BookTable& read_into = *fresh;
  // `table` is the list that will be saved. In a plain import both names mean the loaded table,
  // which grows as the input is read. With --replace both mean the fresh one, and the loaded list
  // is left out. With --only-new the input goes to the fresh table, and AddLacking later brings
  // the new books into the loaded one.
  BookTable& table = r.only_new ? *current : read_into;
  const std::string file = r.file;
  ImportReport report;
  // An export written in place over this file was stopped before its end:
  // it is neither the old export nor the new one.
  if (input.text().substr(0, kExportCutShort.size()) == kExportCutShort) {
    Say(r.options.source +
        ": cut short: an export written in place there was stopped before its end; nothing "
        "imported, " +
        file + " is unchanged");
    return kExitFailure;
  }
  // The content is asked as well as the name, so a workbook called books.csv is still read as a
  // workbook.
  const WorkbookKind kind = RecognizeWorkbook(input.text());
  if (kind == WorkbookKind::kNone && !NamedAsWorkbook(r.csv) && ShapedAsDataFile(input.text())) {
    // This goes into the command suggested to the user. Standard input has no name to repeat, so
    // the word FILE is put there.
    const std::string named = r.csv != nullptr && std::strcmp(r.csv, "-") != 0 ? r.csv : "FILE";
    Say(r.options.source +
        ": a folioset data file, not a CSV; name a data file with -f, and bring in its books "
        "with 'folioset-csv export -f " +
        named + " | folioset-csv import'; nothing imported, " + file + " is unchanged");
    return kExitFailure;
  }
  // A workbook's name is enough to come here, even when the content is something else: such a file
  // is refused below rather than tried as CSV.
  if (kind != WorkbookKind::kNone || NamedAsWorkbook(r.csv)) {
    // A usage error, yet found this late: whether the input is a workbook can depend on its
    // content, which RunImport has not seen.
    if (r.options.excel) {
      Say(r.options.source +
          ": a workbook; --excel is for CSV, a workbook's cells need no marks "
          "undone");
      return kExitUsage;
    }
    WorkbookImport read = ImportWorkbook(input.text(), r.options, read_into);
    // This overrides whatever ImportWorkbook made of a file that only has a workbook's name, so
    // the user is told that it is no workbook.
    if (kind == WorkbookKind::kNone) read.refusal = WorkbookRefusal::kNoSheet;
    if (read.refusal != WorkbookRefusal::kNone) {
      Say(r.options.source + ": " + RefusalText(read, kind) + "; nothing imported, " + file +
          " is unchanged");
      return kExitFailure;
    }
    report = std::move(read.report);
  } else {
    // A book a line at most: their pages are mapped before they are filled.
    const auto lines = std::count(input.text().begin(), input.text().end(), '\n') + 1;
    // The count is one more than the line breaks, as the last line may lack its own, and is capped
    // by the free slots: 100 line breaks give room for 101 books, but only for 50 if the list can
    // take no more than 50. It is an estimate for mapping pages, not a limit on what is read.
    PrefaultPages(read_into.FreeSlots(),
                  sizeof(Book) * static_cast<std::size_t>(std::min<std::ptrdiff_t>(
                                     lines, kMaxBooks - read_into.Count())));
    report = ImportCsv(input.text(), r.options, read_into);
    // A file of some other kind (a PDF, a picture) holds NUL bytes early on.
    if (report.errors > 0 && input.text().substr(0, 4096).find('\0') != std::string_view::npos) {
      // Joins the report before it is printed, as its last line. It needs an error as well as a
      // NUL byte in the first 4096 bytes: a CSV read without errors gets no such note.
      report.lines.push_back(r.options.source +
                             ": note: this is no CSV text (it holds NUL bytes); the formats read "
                             "are CSV, .xlsx and .ods");
    }
  }
  // Printed with or without errors, since an import that goes ahead can have notes too, such as
  // those on values it changed.
  for (const std::string& line : report.lines) Say(line);
  // One error is enough to give up the whole import. Books read before it are in memory only and
  // are dropped with the process.
  if (report.errors > 0) {
    Say(Plural(report.errors, "error", "errors") + " in " + r.options.source +
        "; nothing imported, " + file + " is unchanged");
    return kExitFailure;
  }
  std::string added = Books(report.books) + " from " + r.options.source;
  // Books that were in the list already, now there twice.
  int doubled = 0;
  // Only a plain import can double books. Its new ones stand right after the old: with 10 books
  // before and 3 read, those at offsets 10 to 12 are looked up among the first 10. The count must
  // be taken before the save, while `before` still divides the table.
  if (!r.replace && !r.only_new) {
    doubled = CountHeld(table.Data(), before, table.Data() + before, table.Count() - before);
  }
  const std::string changed =
      report.changes == 0 ? ""
                          : ", " + Plural(report.changes, "value", "values") + " changed as noted";
  if (r.only_new) {
    const Merged m = AddLacking(read_into.Data(), read_into.Count(), table);
    // Fewer books added than lacking means that they do not all fit under kMaxBooks. The import is
    // then given up whole, before anything is saved.
    if (m.added != m.lacking) {
      Say(r.options.source + ": " + Books(m.lacking) + " not in " + file + ", which has room for " +
          std::to_string(kMaxBooks - table.Count()) + " more; nothing imported, " + file +
          " is unchanged");
      return kExitFailure;
    }
    // Replaces the count of all books read, which would include the skipped ones: of 5 read with 2
    // already in the list, 3 are reported as added and 2 as skipped.
    added = Books(m.added) + " from " + r.options.source + " (" + std::to_string(m.skipped) +
            " already in " + file + " skipped)";
    // Nothing to add is nothing to save: the file, its times and its inode
    // stay as they are.
    if (m.added == 0 && !r.dry_run) {
      // A dry run with nothing to add does not stop here but goes on to its own message, which
      // says what would happen.
      Say("added " + added + "; " + file + " is unchanged, with " + Books(table.Count()));
      return kExitOk;
    }
  }
  if (doubled > 0) Say(DoubledLine(doubled, report.books, r.options.source, file, r.dry_run));
  // Stays empty for a --replace into an empty or absent file, where no books are displaced.
  const std::string instead =
      r.replace && before > 0 ? " in place of the " + Books(before) + " it held" : "";
  // Placed after the checks and the merge, so a dry run refuses what a real import would refuse up
  // to here, and the table already has the size to report. Only the save is left untried: a full
  // disk, for one, does not show.
  if (r.dry_run) {
    Say("dry run: " + added + " would be added" + instead + changed + "; " + file + " would hold " +
        Books(table.Count()) + "; nothing changed");
    return kExitOk;
  }
  // The one step that changes the data file. It must be given `table`: with --only-new that is the
  // merged list, while read_into holds just the books of the input.
  const FileStatus status =
      SaveAsFolioset(kTool, files, table, r.file, identity, "while importing");
  // Kept apart from the other failures because here the new list is already in the file. The exit
  // status is still 1, so a script learns that something went wrong.
  if (status == FileStatus::kNotDurable) {
    // Not "nothing changed": an import run again would add the books twice.
    Say(file + ": " + StatusWords(status) + " after it was replaced: it holds the " +
        Books(table.Count()) + " with " + added +
        ", but the system could not confirm that "
        "they are on disk");
    return kExitFailure;
  }
  if (status != FileStatus::kSaved) {
    Say(file + ": " + StatusWords(status));
    return kExitFailure;
  }
  Say("added " + added + instead + changed + "; " + file + " now holds " + Books(table.Count()));
  return kExitOk;
}

// ---- the command line ---------------------------------------------------------

enum Option {
  // Starts above every value a char can have, so that no long option can be mistaken for the
  // letters 'f', 'o' and 'h', which getopt_long returns through the same int.
  kExcel = 256,
  kXlsx,
  kReplace,
  kDryRun,
  kOnlyNew,
  kCut,
  kColumns,
  kGoodreads,
  kFrom,
  kTab,
  kSeparator,
  kTo,
  kVersion
};

// Turns the command line into an ExportRequest. The loop mostly records what was given;
// combinations are judged after it, so the order in which the options were typed does not matter.
// The order of the checks after the loop does.
int RunExport(FileOps& files, int argc, char** argv) {
  static const struct option kOptions[] = {
      {"file", required_argument, nullptr, 'f'},   {"output", required_argument, nullptr, 'o'},
      {"excel", no_argument, nullptr, kExcel},     {"xlsx", no_argument, nullptr, kXlsx},
      {"to", required_argument, nullptr, kTo},     {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  // Leaves out the program's name and the command. RunCsvTool comes here only after matching
  // argv[1], so argc is at least 2 and the range is never reversed.
  std::vector<char*> args = kTool.Arguments(argv + 2, argv + argc);
  const int count = ArgumentCount(args);
  ExportRequest r;
  int opt;
  while ((opt = getopt_long(count, args.data(), "f:o:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        r.file = optarg;
        break;
      case 'o':
        r.output = optarg;
        break;
      case kExcel:
        r.style = CsvStyle::kExcel;
        break;
      case kXlsx:
        r.workbook = true;
        break;
      case kTo:
        // Compared exactly, letter case included: "Goodreads" is a usage error.
        if (std::strcmp(optarg, "goodreads") != 0) {
          return kTool.UsageError("--to: the shape written is goodreads", kExportForm);
        }
        r.goodreads = true;
        break;
      case 'h':
        return kTool.Help();
      case kVersion:
        return kTool.Version();
      // The message is empty because getopt_long by default has already named the bad option on
      // standard error.
      default:
        return kTool.UsageError("", kExportForm);
    }
  }
  if (*r.file == '\0') return kTool.UsageError("-f needs a file name", kExportForm);
  if (r.output != nullptr && *r.output == '\0') {
    return kTool.UsageError("-o needs a file name", kExportForm);
  }
  // From here on "-o -" is the same as no -o. This has to come before the terminal check, so that
  // "--xlsx -o -" on a terminal is refused too.
  if (r.output != nullptr && std::strcmp(r.output, "-") == 0) r.output = nullptr;
  if (optind < count) {
    return kTool.UsageError("export takes no file operand: -o names where it writes", kExportForm);
  }
  // The name is tested beside r.workbook because a name ending in .xlsx sets that flag only
  // further down.
  if (r.goodreads && (r.workbook || r.style == CsvStyle::kExcel || EndsIn(r.output, ".xlsx"))) {
    return kTool.UsageError("--to goodreads writes CSV; it takes no --excel or workbook",
                            kExportForm);
  }
  // Must come before the --excel check below, so that "--excel -o list.xlsx" is refused just as
  // "--excel --xlsx" is.
  if (EndsIn(r.output, ".xlsx")) r.workbook = true;
  // Refused even with --xlsx, as the name would then promise another format than the file holds. A
  // name like list.xlsx passes: it contains ".xls" but does not end in it.
  if (EndsIn(r.output, ".ods") || EndsIn(r.output, ".xls")) {
    return kTool.UsageError(
        std::string(r.output) + ": workbooks are written as .xlsx, which every spreadsheet opens",
        kExportForm);
  }
  if (r.workbook && r.style == CsvStyle::kExcel) {
    return kTool.UsageError("--excel is for CSV; a workbook's text cells need no marks",
                            kExportForm);
  }
  if (r.workbook && r.output == nullptr && ::isatty(1)) {
    return kTool.UsageError(
        "a workbook is not written to a terminal: give -o FILE.xlsx, or redirect standard output",
        kExportForm);
  }
  return Export(files, r);
}

// Turns the command line into an ImportRequest. Values are checked as they are met, combinations
// after the loop, so "--from" before or after "--columns" gives the same answer.
int RunImport(FileOps& files, int argc, char** argv) {
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"replace", no_argument, nullptr, kReplace},
                                           {"dry-run", no_argument, nullptr, kDryRun},
                                           {"only-new", no_argument, nullptr, kOnlyNew},
                                           {"cut", no_argument, nullptr, kCut},
                                           {"excel", no_argument, nullptr, kExcel},
                                           {"columns", required_argument, nullptr, kColumns},
                                           {"goodreads", no_argument, nullptr, kGoodreads},
                                           {"from", required_argument, nullptr, kFrom},
                                           {"tab", no_argument, nullptr, kTab},
                                           {"separator", required_argument, nullptr, kSeparator},
                                           {"help", no_argument, nullptr, 'h'},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
  std::vector<char*> args = kTool.Arguments(argv + 2, argv + argc);
  const int count = ArgumentCount(args);
  ImportRequest r;
  bool columns = false;
  // Kept beside options.separator, whose value cannot tell a separator that was given from the
  // default.
  bool separator = false;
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
      case kOnlyNew:
        r.only_new = true;
        break;
      case kCut:
        r.options.cut = true;
        break;
      case kExcel:
        r.options.excel = true;
        break;
      case kColumns: {
        columns = true;
        // Changes options.columns in place and returns what is wrong with the map, or an empty
        // string. A second --columns works on the columns the first one left.
        const std::string problem = ApplyColumnMap(optarg, r.options.columns);
        if (!problem.empty()) return kTool.UsageError("--columns: " + problem, kImportForm);
        break;
      }
      case kGoodreads:
      case kFrom: {
        // --goodreads takes no argument, so there is no optarg to use for it and the name is
        // supplied here.
        const char* app = opt == kGoodreads ? "goodreads" : optarg;
        if (!KnownApp(app)) {
          return kTool.UsageError(
              "--from: no app named '" + std::string(app) + "' (apps: " + AppNames() + ")",
              kImportForm);
        }
        // Naming the same app twice passes, as in "--goodreads --from goodreads"; two different
        // apps do not.
        if (!r.options.app.empty() && !SameName(r.options.app, app)) {
          return kTool.UsageError("--from names one app", kImportForm);
        }
        r.options.app = app;
        break;
      }
      case kTab:
      case kSeparator: {
        const std::string_view c = opt == kTab ? "\t" : optarg;
        // Takes the word and also the two characters backslash and t, which is what a shell passes
        // on for a quoted \t.
        if (c == "tab" || c == "\\t") {
          r.options.separator = '\t';
        } else if (c.size() != 1 || std::strchr("\"\r\n", c[0]) != nullptr) {
          // The length is tested first, so c[0] is read only when there is one. It counts bytes:
          // "ü" in UTF-8 has two and is refused, and so is an empty argument.
          return kTool.UsageError("--separator: one byte, not a quote or a line end, or 'tab'",
                                  kImportForm);
        } else {
          // A later separator overwrites an earlier one: "--tab --separator ';'" reads fields
          // separated by semicolons.
          r.options.separator = c[0];
        }
        separator = true;
        break;
      }
      case 'h':
        return kTool.Help();
      case kVersion:
        return kTool.Version();
      default:
        return kTool.UsageError("", kImportForm);
    }
  }
  // Import relies on this: given both, it would merge into the loaded list and save that, and
  // --replace would have no effect.
  if (r.replace && r.only_new) {
    return kTool.UsageError("--replace and --only-new cannot be used together", kImportForm);
  }
  if (columns && !r.options.app.empty()) {
    return kTool.UsageError(
        "--columns and --from cannot be used together: --from takes the "
        "app's columns",
        kImportForm);
  }
  if (separator && !r.options.app.empty()) {
    return kTool.UsageError(
        "--from knows how its app separates fields; give no --tab or "
        "--separator",
        kImportForm);
  }
  if (r.options.excel && !r.options.app.empty()) {
    return kTool.UsageError("--excel is for a list this program exported; not with --from",
                            kImportForm);
  }
  if (*r.file == '\0') return kTool.UsageError("-f needs a file name", kImportForm);
  // Takes the first operand and steps past it, so that the next line sees whether another one is
  // left. With no operand csv stays null and standard input is read.
  if (optind < count) r.csv = args[static_cast<std::size_t>(optind++)];
  if (optind < count) return kTool.UsageError("one CSV file at most", kImportForm);
  return Import(files, r);
}

}  // namespace

// Picks the command by the first argument and hands `files` down, so that the loading, reading and
// saving go through the caller's FileOps. A failed allocation in either command, be it for a
// string, a vector or the input's pages, ends up in the one handler here.
int RunCsvTool(int argc, char** argv, FileOps& files) {
  // No argument and an empty first argument both give an empty command, reported below as none
  // given.
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "export") return RunExport(files, argc, argv);
    if (command == "import") return RunImport(files, argc, argv);
  } catch (const std::bad_alloc&) {
    // The data file is written last of all, so nothing has changed yet.
    Say(std::string(command) + ": " + std::strerror(ENOMEM));
    return kExitFailure;
  }
  // Reached when the first argument is neither command. After a command, -h and --version are
  // found by that command's own option loop instead.
  if (command == "-h" || command == "--help") return kTool.Help();
  if (command == "--version") return kTool.Version();
  // No form is passed, as neither command was recognized.
  return kTool.UsageError(command.empty() ? "no command given"
                                          : "unknown command '" + command + "'");
}

}  // namespace folioset
