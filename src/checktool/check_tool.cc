// folioset-check: the command line and the words. What the file holds is
// found by storage/check_file; here it is put into lines for the user.
#include "checktool/check_tool.h"

#include <getopt.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/write.h"
#include "storage/check_file.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

constexpr char kName[] = "folioset-check";
constexpr char kUsage[] = "usage: folioset-check [--repair] [-f FILE]";
constexpr char kHelp[] =
    "usage: folioset-check [--repair] [-f FILE]\n"
    "Reports what is wrong with a data file, one line a finding with its byte\n"
    "offset, and whether folioset loads it. With --repair, a damaged file is kept\n"
    "aside and its whole books are saved in its place.\n"
    "\n"
    "  -f, --file FILE  the data file (default FOLIOSET.dat in this directory)\n"
    "      --repair     copy a damaged file to FILE.damaged (or FILE.damaged.N),\n"
    "                   then save every whole record in it, at most 5000, as FILE\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "Exit status: 0 sound, missing or repaired, 1 damaged, unreadable or not\n"
    "repaired (FILE unchanged unless the message says so), 2 usage error.\n"
    "See folioset-check(1).\n";

constexpr int kSound = 0;
constexpr int kDamaged = 1;
constexpr int kUsageError = 2;

void Say(const std::string& line) { Diagnose(kName, line); }

int UsageError(const std::string& problem) {
  if (!problem.empty()) Say(problem);
  const std::string text = std::string(kUsage) + "\n";
  WriteAll(2, text.data(), text.size());
  return kUsageError;
}

// False, after saying why, if standard output failed.
bool Print(const std::string& text) {
  const int error = WriteAll(1, text.data(), text.size());
  if (error == 0) return true;
  Say(std::string("standard output: write: ") + std::strerror(error));
  return false;
}

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Records(std::int64_t n) { return Count(n, "record", "records"); }

// What a finding says, after "FILE:OFFSET: ".
std::string Describe(const Finding& f) {
  const std::string book = "book " + std::to_string(f.book);
  switch (f.kind) {
    case Finding::kCountCut:
      return "the file ends after " + std::to_string(f.a) + " of the count's 4 bytes";
    case Finding::kCountOutOfRange:
      return "count " + std::to_string(f.a) + " is outside 0 to " + std::to_string(MaxBooks);
    case Finding::kRecordsMissing: {
      std::string s = "the file ends after " + std::to_string(f.a) + " of its " + Records(f.b);
      if (f.c > 0)
        s += ", " + std::to_string(f.c) + " bytes into record " + std::to_string(f.a + 1);
      return s;
    }
    case Finding::kBytesAfterRecords: {
      std::string s = Count(f.a, "byte", "bytes") + " after the last record " +
                      (f.a == 1 ? "is" : "are") + " not read";
      if (f.b > 0) {
        s += ": " + Count(f.b, "whole record", "whole records") + " the count leaves out";
        if (f.c > 0) s += ", and " + Count(f.c, "byte", "bytes") + " more";
      }
      return s + "; the next save drops " + (f.a == 1 ? "it" : "them");
    }
    case Finding::kCutRecord:
      return Count(f.a, "byte", "bytes") + " after the last whole record, too few for a record";
    case Finding::kUnterminatedText:
      return book + ": the " + f.field + " has no terminating zero; it is read as its first " +
             Count(f.a, "byte", "bytes");
    case Finding::kNumberNotPosition:
      return "note: " + book + " has number " + std::to_string(f.a) +
             ", not its position; folioset keeps the number as stored";
  }
  return "";
}

// The findings, one a line, and the summary line.
std::string Report(const std::string& file, const FileCheck& check, bool repairing) {
  if (check.missing) return file + ": not on disk; folioset starts with no books\n";
  std::string out;
  int notes = 0;
  for (const Finding& f : check.findings) {
    out += file + ":" + std::to_string(f.offset) + ": " + Describe(f) + "\n";
    if (f.IsNote()) ++notes;
  }
  const std::string books = Count(check.loads, "book", "books");
  if (check.Sound()) {
    out += file + ": sound" + (notes > 0 ? ", " + Count(notes, "note", "notes") : "") +
           ": folioset loads it with " + books + "\n";
    return out;
  }
  out += file + ": damaged: folioset " +
         (check.loadable ? "loads it with " + books : std::string("refuses it")) + "; it holds " +
         Count(check.whole, "whole record", "whole records");
  if (!repairing) {
    if (check.whole == 0) {
      out += "; folioset-check --repair leaves it with no books";
    } else if (check.whole <= MaxBooks) {
      out += check.whole == 1 ? "; folioset-check --repair keeps it"
                              : "; folioset-check --repair keeps them all";
    } else {
      out += "; folioset-check --repair keeps the first " + std::to_string(MaxBooks);
    }
  }
  return out + "\n";
}

int Check(const char* path, bool repair) {
  const std::string file = path;
  FileCheck check;
  std::string reason;
  if (!CheckBooks(PosixFileOps(), path, check, &reason)) {
    Say(reason);
    return kDamaged;
  }
  if (!Print(Report(file, check, repair))) return kDamaged;
  if (check.missing || check.Sound()) {
    if (repair && !check.missing && !Print(file + ": nothing to repair\n")) return kDamaged;
    return kSound;
  }
  if (!repair) return kDamaged;

  BookTable* table = NewBookTable();
  if (table == nullptr) {
    Say(file + ": not repaired: no memory for the books; it is unchanged");
    return kDamaged;
  }
  Repair done;
  const bool repaired = RepairBooks(*table, PosixFileOps(), path, done, &reason);
  // Another program saved the file after it was read for the repair.
  if (done.conflict.found) {
    const Conflict& c = done.conflict;
    Say(file + ": changed by another program while repairing" +
        (c.kept.empty()
             ? "; that version could not be kept (" + c.why + ") and is replaced"
             : "; that version is kept as " + c.kept + ", and 'folioset-csv export -f " + c.kept +
                   " | folioset-csv import -f " + file + "' adds its books back"));
  }
  if (!repaired) {
    Say(reason);
    if (done.unconfirmed) {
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
    return kDamaged;
  }
  if (!done.note.empty()) Say(done.note);
  std::string line = file + ": repaired: " + Count(done.books, "book", "books") + " kept";
  if (done.texts_cut > 0) line += ", " + Count(done.texts_cut, "text", "texts") + " cut to fit";
  if (done.dropped > 0) line += ", " + Count(done.dropped, "byte", "bytes") + " dropped";
  line += "; the damaged file is saved as " + done.kept + "\n";
  return Print(line) ? kSound : kDamaged;
}

}  // namespace

int RunCheckTool(int argc, char** argv) {
  enum { kRepair = 256 };
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"repair", no_argument, nullptr, kRepair},
                                           {"help", no_argument, nullptr, 'h'},
                                           {nullptr, 0, nullptr, 0}};
  // getopt_long's own messages start with the program's name, not its path.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  if (argc > 0) args[0] = const_cast<char*>(kName);
  const char* file = kDataFileName;
  bool repair = false;
  int opt;
  while ((opt = getopt_long(argc, args.data(), "f:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        file = optarg;
        break;
      case kRepair:
        repair = true;
        break;
      case 'h':
        return Print(std::string(kHelp)) ? kSound : kDamaged;
      default:
        return UsageError("");
    }
  }
  if (*file == '\0') return UsageError("-f needs a file name");
  if (optind < argc) {
    return UsageError(std::string("unexpected '") + args[static_cast<std::size_t>(optind)] +
                      "': name the file with -f");
  }
  try {
    return Check(file, repair);
  } catch (const std::bad_alloc&) {
    // The data file is replaced last of all, so nothing has changed yet.
    Say(std::string(file) + ": " + std::strerror(ENOMEM));
    return kDamaged;
  }
}

}  // namespace folioset
