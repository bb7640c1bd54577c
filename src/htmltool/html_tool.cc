// folioset-html: the command line, the data file and where the page goes.
// The page itself is made in exchange/, the data file read in storage/.
#include "htmltool/html_tool.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console/output.h"
#include "exchange/html_page.h"
#include "storage/data_file.h"
#include "storage/replace_file.h"

namespace folioset {
namespace {

constexpr char kName[] = "folioset-html";
constexpr char kUsageLine[] = "usage: folioset-html [-f FILE] [-o PAGE]";
constexpr char kHelp[] =
    "usage: folioset-html [-f FILE] [-o PAGE]\n"
    "Writes the books of FILE (default FOLIOSET.dat) as one web page to standard\n"
    "output, or to PAGE: a table of every book to sort and filter, and charts of\n"
    "the list, its style and script inside it. It works from disk, offline.\n"
    "\n"
    "  -f, --file FILE    the data file (default FOLIOSET.dat in this directory)\n"
    "  -o, --output PAGE  write the page to PAGE, replacing it whole or not at\n"
    "                     all, as the data file is saved (- is standard output)\n"
    "  -h, --help         show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 data file refused or page not written, 2 usage error.\n"
    "See folioset-html(1).\n";

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// As many texts not UTF-8 as are named one a line; the rest are counted.
constexpr std::size_t kMostNamed = 50;

void Say(const std::string& line) { Diagnose(kName, line); }

int UsageError(const std::string& problem) {
  if (!problem.empty()) Say(problem);
  const std::string text = std::string(kUsageLine) + "\n";
  WriteAll(2, text.data(), text.size());
  return kUsage;
}

int Help() { return WriteAll(1, kHelp, sizeof kHelp - 1) == 0 ? kDone : kFailed; }

// A status message as the program prints it, without its line breaks.
std::string StatusText(FileStatus status) {
  std::string text = Message(status);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Loads `file` as the program would at its start. False, after saying why,
// for a file the program would refuse.
bool Load(BookTable& table, const char* file) {
  std::string reason;
  const FileStatus status = LoadBooks(table, PosixFileOps(), file, &reason);
  if (!reason.empty()) Say(reason);
  if (IsFatal(status)) {
    Say(std::string(file) + ": " + StatusText(status));
    return false;
  }
  if (status == FileStatus::kNotOnDisk) {
    Say(std::string(file) + ": not on disk, so the list is empty");
  }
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
    Say(std::string(file) + ": " + std::to_string(more) +
        (more == 1 ? " more text" : " more texts") + " not UTF-8");
  }
}

// Writes the page to `output` (null: standard output). False after saying why.
bool Deliver(const std::string& page, const char* output) {
  if (output == nullptr) {
    const int error = WriteAll(1, page.data(), page.size());
    if (error == 0) return true;
    Say(std::string("standard output: write: ") + std::strerror(error));
    return false;
  }
  std::string reason;
  const ReplaceOutcome done =
      ReplaceFileContent(PosixFileOps(), output, {{page.data(), page.size()}}, &reason);
  switch (done.result) {
    case Replaced::kDone:
      if (!reason.empty()) Say(reason);  // written in place, and why
      return true;
    case Replaced::kRefused:
    case Replaced::kFailed:
      // A page written in place that failed part-way says so itself.
      if (reason.empty()) reason = std::string(output) + ": cannot be written";
      if (!done.in_place || done.failed_piece == 0) reason += "; the page was not written";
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
    return kFailed;
  }
  BookTable* table = NewBookTable();
  if (table == nullptr) {
    Say("no memory for the books");
    return kFailed;
  }
  if (!Load(*table, file)) return kFailed;
  std::string page;
  std::vector<TextNotUtf8> not_utf8;
  AppendHtmlPage(table->Data(), table->Count(), page, &not_utf8);
  WarnOfBytesNotUtf8(not_utf8, file);
  return Deliver(page, output) ? kDone : kFailed;
}

}  // namespace

int RunHtmlTool(int argc, char** argv) {
  static const struct option kOptions[] = {{"file", required_argument, nullptr, 'f'},
                                           {"output", required_argument, nullptr, 'o'},
                                           {"help", no_argument, nullptr, 'h'},
                                           {nullptr, 0, nullptr, 0}};
  // getopt_long's own messages start with this name.
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  args[0] = const_cast<char*>(kName);
  args.push_back(nullptr);
  const int count = static_cast<int>(args.size()) - 1;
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
        return Help();
      default:
        return UsageError("");
    }
  }
  if (*file == '\0') return UsageError("-f needs a file name");
  if (output != nullptr && *output == '\0') return UsageError("-o needs a file name");
  if (optind < count) {
    return UsageError(std::string("unexpected argument '") + args[optind] + "'");
  }
  if (output != nullptr && std::strcmp(output, "-") == 0) output = nullptr;
  try {
    return Run(file, output);
  } catch (const std::bad_alloc&) {
    Say(std::strerror(ENOMEM));
    return kFailed;
  }
}

}  // namespace folioset
