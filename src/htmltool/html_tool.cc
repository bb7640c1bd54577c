// folioset-html: the command line, the data file and where the page goes.
// The page itself is made in exchange/, the data file read in storage/.
#include "htmltool/html_tool.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/plural.h"
#include "cli/command_line.h"
#include "cli/data_file.h"
#include "exchange/html_page.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"
#include "words/file_outcomes.h"

namespace folioset {
namespace {

constexpr const char* kSynopses[] = {"folioset-html [-f FILE] [-o PAGE]", nullptr};
constexpr char kHelp[] =
    "Writes the books of FILE (default FOLIOSET.dat) as one web page to standard\n"
    "output, or to PAGE: a table of every book to sort and filter, and charts of\n"
    "the list, its style and script inside it. It works from disk, offline.\n"
    "\n"
    "  -f, --file FILE    the data file (default FOLIOSET.dat in this directory)\n"
    "  -o, --output PAGE  write the page to PAGE, replacing it whole or not at\n"
    "                     all, as the data file is saved (- is standard output)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 data file refused or page not written, 2 usage error.\n"
    "See folioset-html(1).\n";

constexpr CommandLine kTool("folioset-html", kSynopses, kHelp,
                            "The books of folioset as one web page; see folioset-html(1).");

// As many texts not UTF-8 as are named one a line; the rest are counted.
constexpr std::size_t kMostNamed = 50;

void Say(const std::string& line) { kTool.Say(line); }

// Loads `file` as the program would at its start. False, after saying why,
// for a file the program would refuse.
bool Load(BookTable& table, const char* file) {
  bool missing = false;
  if (!LoadAsFolioset(kTool, PosixFileOps(), table, file, missing)) return false;
  if (missing) Say(std::string(file) + ": not on disk, so the list is empty");
  return true;
}

// A browser reads the page as UTF-8 and shows U+FFFD where a text is not, as
// from an old file or a Latin-1 terminal; the page does the same, and the
// user hears of it, one line a text, with the number the page gives the book.
void WarnOfBytesNotUtf8(const std::vector<TextNotUtf8>& texts, const char* file) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < texts.size() && i < kMostNamed; ++i) {
    const TextNotUtf8& t = texts[i];
    Say(std::string(file) + ": book " + std::to_string(t.number) + ": " + t.field + ": byte " +
        std::to_string(t.at + 1) + " (0x" + kHex[t.byte >> 4] + kHex[t.byte & 15] +
        ") is not UTF-8; the page shows U+FFFD there");
  }
  if (texts.size() > kMostNamed) {
    const std::size_t more = texts.size() - kMostNamed;
    Say(std::string(file) + ": " +
        Plural(static_cast<std::int64_t>(more), "more text", "more texts") + " not UTF-8");
  }
}

// Writes the page to `output` (null: standard output). False after saying why.
bool Deliver(const std::string& page, const char* output) {
  if (output == nullptr) return kTool.Print(page);
  // Another user's file in a shared directory, made ready for the page, is
  // not written: the page would become theirs to read, or be read by all.
  Content content = WholeContent(page.data(), page.size());
  content.refuse_others_in_shared = true;
  const ReplaceOutcome done = ReplaceFileContent(PosixFileOps(), output, content);
  std::string reason = SaveReason(done);
  switch (done.result) {
    case Replaced::kDone:
      if (!reason.empty()) Say(reason);  // written in place, and why
      return true;
    case Replaced::kRefused:
    case Replaced::kFailed:
      // A page written in place that failed part-way says so itself.
      if (reason.empty()) reason = std::string(output) + ": cannot be written";
      if (!done.torn) reason += "; the page was not written";
      Say(reason);
      return false;
    case Replaced::kNotDurable:
      if (reason.empty()) reason = output;
      Say(reason + "; the page is written, but the system could not confirm that it is on disk");
      return false;
  }
  return false;
}

// Whether `a` and `b` name one file that exists.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Run(const char* file, const char* output) {
  // A slip of the fingers must not turn the list into a page of itself.
  if (output != nullptr && SameFile(file, output)) {
    Say(std::string(output) + ": is the data file; the page was not written");
    return kExitFailure;
  }
  BookTable* table = NewBookTable();
  if (table == nullptr) {
    Say("no memory for the books");
    return kExitFailure;
  }
  if (!Load(*table, file)) return kExitFailure;
  std::string page;
  std::vector<TextNotUtf8> not_utf8;
  AppendHtmlPage(table->Data(), table->Count(), page, &not_utf8);
  WarnOfBytesNotUtf8(not_utf8, file);
  return Deliver(page, output) ? kExitOk : kExitFailure;
}

}  // namespace

int RunHtmlTool(int argc, char** argv) {
  enum { kVersion = 256 };
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"output", required_argument, nullptr, 'o'},
                                           {"help", no_argument, nullptr, 'h'},
                                           {"version", no_argument, nullptr, kVersion},
                                           {nullptr, 0, nullptr, 0}};
  std::vector<char*> args = kTool.Arguments(argv + std::min(argc, 1), argv + argc);
  const int count = ArgumentCount(args);
  const char* file = kDataFileName;
  const char* output = nullptr;
  int opt;
  while ((opt = getopt_long(count, args.data(), "f:o:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        file = optarg;
        break;
      case 'o':
        output = optarg;
        break;
      case 'h':
        return kTool.Help();
      case kVersion:
        return kTool.Version();
      default:
        return kTool.UsageError("");
    }
  }
  if (*file == '\0') return kTool.UsageError("-f needs a file name");
  if (output != nullptr && *output == '\0') return kTool.UsageError("-o needs a file name");
  if (optind < count) {
    return kTool.UsageError(std::string("unexpected argument '") +
                            args[static_cast<std::size_t>(optind)] + "'");
  }
  if (output != nullptr && std::strcmp(output, "-") == 0) output = nullptr;
  try {
    return Run(file, output);
  } catch (const std::bad_alloc&) {
    Say(std::strerror(ENOMEM));
    return kExitFailure;
  }
}

}  // namespace folioset
