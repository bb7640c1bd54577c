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

#include "cli/command_line.h"
#include "cli/data_file.h"
#include "cli/output_file.h"
#include "cli/texts_not_utf8.h"
#include "exchange/html_page.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

constexpr const char* kSynopses[] = {"folioset-html [-o PAGE] [FILE]", nullptr};
constexpr char kHelp[] =
    "Writes the books of FILE (default FOLIOSET.dat) as one web page to standard\n"
    "output, or to PAGE: a table of every book to sort and filter, and charts of\n"
    "the list, its style and script inside it. It works from disk, offline.\n"
    "\n"
    "  FILE               the data file (default FOLIOSET.dat in this directory)\n"
    "  -f, --file FILE    the same, named with an option\n"
    "  -o, --output PAGE  write the page to PAGE, replacing it whole or not at\n"
    "                     all, as the data file is saved (- is standard output)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 data file refused or page not written, 2 usage error.\n"
    "See folioset-html(1).\n";

constexpr CommandLine kTool("folioset-html", kSynopses, kHelp,
                            "The books of folioset as one web page; see folioset-html(1).");

void Say(const std::string& line) { kTool.Say(line); }

// Loads `file` as the program would at its start. False, after saying why,
// for a file the program would refuse or one that is not there.
bool Load(BookTable& table, const char* file) {
  bool missing = false;
  if (!LoadAsFolioset(kTool, PosixFileOps(), table, file, missing)) return false;
  // A mistyped name must not leave a page of no books in place of the list.
  if (missing) Say(std::string(file) + ": not on disk");
  return !missing;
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
  AppendHtmlPage(table->Data(), table->Count(), page);
  WarnOfTextsNotUtf8(kTool, *table, file, "the page shows U+FFFD there");
  return WriteOutputFile(kTool, PosixFileOps(), page, output, "the page", kPageCutShort)
             ? kExitOk
             : kExitFailure;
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
  const char* named = nullptr;  // by -f
  const char* output = nullptr;
  int opt;
  while ((opt = getopt_long(count, args.data(), "f:o:h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case 'f':
        named = optarg;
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
  if (output != nullptr && *output == '\0') return kTool.UsageError("-o needs a file name");
  const std::string problem = TakeDataFile(args, optind, named, file);
  if (!problem.empty()) return kTool.UsageError(problem);
  if (output != nullptr && std::strcmp(output, "-") == 0) output = nullptr;
  try {
    return Run(file, output);
  } catch (const std::bad_alloc&) {
    Say(std::strerror(ENOMEM));
    return kExitFailure;
  }
}

}  // namespace folioset
