// folioset-check: the command line and the words. What the file holds is
// found by storage/check_file; here it is put into lines for the user.
#include "checktool/check_tool.h"

#include <getopt.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/end_signals_held.h"
#include "base/plural.h"
#include "cli/command_line.h"
#include "cli/data_file.h"
#include "storage/check_file.h"
#include "storage/data_file.h"
#include "words/file_outcomes.h"
#include "words/step_words.h"

namespace folioset {
namespace {

constexpr const char* kSynopses[] = {"folioset-check [--repair [--force]] [FILE]", nullptr};
constexpr char kHelp[] =
    "Reports what is wrong with a data file, one line a finding with its byte\n"
    "offset, and whether folioset loads it. With --repair, a damaged file is kept\n"
    "aside and its whole books are saved in its place.\n"
    "\n"
    "  FILE             the data file (default FOLIOSET.dat in this directory)\n"
    "  -f, --file FILE  the same, named with an option\n"
    "      --repair     keep a damaged file as FILE.damaged (or FILE.damaged-XXXX),\n"
    "                   then save every whole record in it, at most 5000, as FILE\n"
    "      --force      with --repair: repair also a file that does not look like\n"
    "                   a folioset data file\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Exit status: 0 sound or repaired, 1 damaged, not on disk, unreadable or not\n"
    "repaired (FILE unchanged unless the message says so), 2 usage error.\n"
    "See folioset-check(1).\n";

constexpr CommandLine kTool("folioset-check", kSynopses, kHelp,
                            "What is wrong with a folioset data file, and its repair; see "
                            "folioset-check(1).");

void Say(const std::string& line) { kTool.Say(line); }
bool Print(const std::string& text) { return kTool.Print(text); }

std::string Records(std::int64_t n) { return Plural(n, "record", "records"); }

// What a finding says, after "FILE:OFFSET: ", in a file that is `sound` or
// not.
std::string Describe(const Finding& f, bool sound) {
  const std::string book = "book " + std::to_string(f.book);
  switch (f.kind) {
    case Finding::kCountCut:
      return "the file ends after " + std::to_string(f.bytes) + " of the count's 4 bytes";
    case Finding::kCountOutOfRange:
      return "count " + std::to_string(f.count) + " is outside 0 to " + std::to_string(kMaxBooks);
    case Finding::kRecordsMissing: {
      std::string s =
          "the file ends after " + std::to_string(f.records) + " of its " + Records(f.count);
      if (f.tail > 0) {
        s += ", " + std::to_string(f.tail) + " bytes into record " + std::to_string(f.records + 1);
      }
      return s;
    }
    case Finding::kBytesAfterRecords: {
      std::string s = Plural(f.bytes, "byte", "bytes") + " after the last record " +
                      (f.bytes == 1 ? "is" : "are") + " not read";
      if (f.records > 0) {
        s += ": " + Plural(f.records, "whole record", "whole records") + " the count leaves out";
        if (f.tail > 0) s += ", and " + Plural(f.tail, "byte", "bytes") + " more";
      }
      return s + "; the next save drops " + (f.bytes == 1 ? "it" : "them");
    }
    case Finding::kCutRecord:
      return Plural(f.tail, "byte", "bytes") + " after the last whole record, too few for a record";
    case Finding::kZeroRecords:
      if (f.records == 1) {
        return "record " + std::to_string(f.book) +
               " is all zero bytes, no book anyone entered; folioset-check --repair drops it";
      }
      return std::to_string(f.records) + " records are all zero bytes, the first of them record " +
             std::to_string(f.book) +
             ", no books anyone entered; folioset-check --repair drops them";
    case Finding::kUnterminatedText:
      return book + ": the " + f.field + " has no terminating zero; it is read as its first " +
             Plural(f.bytes, "byte", "bytes");
    case Finding::kNumberNotPosition:
      return "note: " + book + " has number " + std::to_string(f.number) +
             ", not its position; folioset keeps the number as stored";
    case Finding::kDoubledBook: {
      // A sound file holds it only as someone entered it; a damaged one, as
      // a save cut short leaves it, and the repair keeps both.
      const bool one = f.records == 1;
      const std::string cause = sound ? ""
                                : one ? ", as a save cut short leaves it; delete one of them after "
                                        "the repair"
                                      : ", as a save cut short leaves them; delete one of each "
                                        "after the repair";
      if (one) {
        return "note: record " + std::to_string(f.book) + " is the same book as record " +
               std::to_string(f.same_as != 0 ? f.same_as : f.book - 1) + cause;
      }
      return "note: " + std::to_string(f.records) +
             " records are each the same book as the record before, the first of them record " +
             std::to_string(f.book) + cause;
    }
  }
  return "";
}

// Shared by the summary and by the refusal in Check, so that both give the same reason.
constexpr char kForeign[] = "it does not look like a folioset data file";

// The findings, one a line, and the summary line.
std::string FindingsAndSummary(const std::string& file, const FileCheck& check, bool repairing) {
  std::string out;
  int notes = 0;
  for (const Finding& f : check.findings) {
    out += file + ":" + std::to_string(f.offset) + ": " + Describe(f, check.Sound()) + "\n";
    if (f.IsNote()) ++notes;
  }
  const std::string books = Plural(check.loads, "book", "books");
  if (check.Sound()) {
    out += file + ": sound" + (notes > 0 ? ", " + Plural(notes, "note", "notes") : "") +
           ": folioset loads it with " + books + "\n";
    return out;
  }
  out += file + ": damaged: folioset " +
         (check.loadable ? "loads it with " + books : std::string("refuses it")) + "; it holds " +
         Plural(check.whole, "whole record", "whole records");
  if (check.foreign) {
    out += std::string("; ") + kForeign;
    if (!repairing) out += ", so folioset-check --repair leaves it alone without --force";
  } else if (!repairing) {
    if (check.Keeps() == 0) {
      out += "; folioset-check --repair leaves it with no books";
    } else if (check.zeros > 0) {
      out += "; folioset-check --repair keeps " + std::to_string(check.Keeps()) + " of them";
    } else if (check.whole <= kMaxBooks) {
      out += check.whole == 1 ? "; folioset-check --repair keeps it"
                              : "; folioset-check --repair keeps them all";
    } else {
      out += "; folioset-check --repair keeps the first " + std::to_string(kMaxBooks);
    }
  }
  return out + "\n";
}

struct Request {
  // Points at the default name or at a string of argv and owns neither, so it holds for as long as
  // argv does.
  const char* file = kDataFileName;
  bool repair = false;
  bool force = false;  // repair also what does not look like a data file
};

int Check(const Request& r) {
  const std::string file = r.file;
  FileCheck check;
  StepFailure failed;
  if (!CheckBooks(PosixFileOps(), r.file, check, &failed)) {
    Say(FailureLine(failed));
    return kExitFailure;
  }
  // Nothing to report is no sound file: a nightly check of a mistyped name
  // must fail, not pass.
  if (check.missing) {
    Say(file + ": not on disk");
    return kExitFailure;
  }
  if (!Print(FindingsAndSummary(file, check, r.repair))) return kExitFailure;
  if (check.Sound()) {
    if (r.repair && !Print(file + ": nothing to repair\n")) return kExitFailure;
    return kExitOk;
  }
  if (!r.repair) return kExitFailure;
  // Its bytes would be kept in the copy, but the file the user named would
  // be a list of books: what was meant was most likely another file.
  if (check.foreign && !r.force) {
    Say(file + ": not repaired: " + kForeign +
        "; it is unchanged; --force repairs it all the same");
    return kExitFailure;
  }

  BookTable* table = NewBookTable();
  if (table == nullptr) {
    Say(file + ": not repaired: no memory for the books; it is unchanged");
    return kExitFailure;
  }
  // A hangup or SIGTERM waits until the repair is done and said.
  const EndSignalsHeld held;
  Repair done;
  const bool repaired = RepairBooks(*table, PosixFileOps(), r.file, done, &failed);
  // Another program saved the file after it was read for the repair.
  if (done.conflict.found) Say(ConflictLine(file, done.conflict, "while repairing"));
  if (!repaired) {
    // A failure before the save says itself; one at the save, by its facts.
    Say(failed.happened() ? FailureLine(failed) : SaveReason(done.save));
    if (done.not_durable) {
      Say(file +
          ": repaired, but the system could not confirm that it is on disk; the damaged "
          "file is saved as " +
          done.kept);
    } else if (!done.kept.empty()) {
      // A save that had to go in place may have changed the file (the
      // reason says so); the copy holds it as it was either way.
      Say(file + ": not repaired; the damaged file as it was is saved as " + done.kept);
    } else {
      Say(file + ": not repaired; it is unchanged");
    }
    return kExitFailure;
  }
  const std::string note = SaveReason(done.save);  // that it went in place, and why
  if (!note.empty()) Say(note);
  std::string line = file + ": repaired: " + Plural(done.books, "book", "books") + " kept";
  if (done.texts_cut > 0) line += ", " + Plural(done.texts_cut, "text", "texts") + " cut to fit";
  if (done.dropped > 0) line += ", " + Plural(done.dropped, "byte", "bytes") + " dropped";
  line += "; the damaged file is saved as " + done.kept + "\n";
  return Print(line) ? kExitOk : kExitFailure;
}

}  // namespace

int RunCheckTool(int argc, char** argv) {
  enum { kRepair = 256, kForce, kVersion };
  static const struct option kOptions[] = {
      {"file", required_argument, nullptr, 'f'},   {"repair", no_argument, nullptr, kRepair},
      {"force", no_argument, nullptr, kForce},     {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  std::vector<char*> args = kTool.Arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int count = ArgumentCount(args);
  Request r;
  const char* named = nullptr;  // by -f
  int opt;
  while ((opt = getopt_long(count, args.data(), "f:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        named = optarg;
        break;
      case kRepair:
        r.repair = true;
        break;
      case kForce:
        r.force = true;
        break;
      case 'h':
        return kTool.Help();
      case kVersion:
        return kTool.Version();
      default:
        return kTool.UsageError("");
    }
  }
  const std::string problem = TakeDataFile(args, optind, named, r.file);
  if (!problem.empty()) return kTool.UsageError(problem);
  if (r.force && !r.repair) return kTool.UsageError("--force only goes with --repair");
  try {
    return Check(r);
  } catch (const std::bad_alloc&) {
    // The data file is replaced last of all, so nothing has changed yet.
    Say(std::string(r.file) + ": " + std::strerror(ENOMEM));
    return kExitFailure;
  }
}

}  // namespace folioset
