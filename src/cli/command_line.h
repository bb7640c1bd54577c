// What the companions share of their command lines, as GNU tools share
// theirs: the program's name before every diagnostic, the usage lines, --help,
// --version, the exit statuses, and getopt_long run over the arguments. Each
// companion adds its own options and words, not a new way to print them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace folioset {

// The exit statuses of every companion. What a failure is, each one's
// manual says: a refused input, a damaged file...
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class CommandLine {
 public:
  // `synopses`: each form of the command, without "usage: ", wrapped as it
  // prints (a continuation line indented as if "usage: " stood before it),
  // null-terminated. `help`: what --help prints after the usage lines.
  // `about`: the line --version prints after the name and version.
  constexpr CommandLine(const char* name, const char* const* synopses, const char* help,
                        const char* about)
      : name_(name), synopses_(synopses), help_(help), about_(about) {}

  const char* name() const { return name_; }

  // "NAME: LINE" on standard error.
  void Say(std::string_view line) const;

  // Writes `text` to standard output. False, after saying why, if it failed.
  bool Print(std::string_view text) const;

  // The usage lines and the help on standard output: kExitOk, or
  // kExitFailure if standard output failed.
  int Help() const;

  // "NAME (folioset) VERSION" and the line about the program, likewise.
  int Version() const;

  // Says `problem` (none where getopt_long has said it), then the usage
  // lines (of the form numbered `form` from 0, or all for -1) and where to
  // read more, on standard error. Returns kExitUsage.
  int UsageError(std::string_view problem, int form = -1) const;

  // The arguments from `first` to `last` as getopt_long takes them: the
  // program's name in front, so that its messages start with the name and
  // not a path, and a null after them. Also makes getopt_long start afresh.
  std::vector<char*> Arguments(char** first, char** last) const;

 private:
  std::string UsageLines(int form) const;

  const char* name_;
  const char* const* synopses_;
  const char* help_;
  const char* about_;
};

// The number of arguments in what CommandLine::Arguments returned.
inline int ArgumentCount(const std::vector<char*>& args) {
  return static_cast<int>(args.size()) - 1;
}

// The data file of a companion that reads one: named by -f (`named`, null
// where it was not given) or by the one operand from args[first] on, never
// both, so that every companion takes it the same way. Sets `file` (left as
// it is where neither names one) and returns "", or returns what is wrong,
// for UsageError.
std::string TakeDataFile(const std::vector<char*>& args, int first, const char* named,
                         const char*& file);

}  // namespace folioset
