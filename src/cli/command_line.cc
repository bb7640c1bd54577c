/*
 * Turns a companion's name, synopses and help text into its diagnostics and output, and readies
 * its arguments for getopt_long. Help and version text go through Print, so a failed write is
 * reported and ends in kExitFailure. Arguments must run before the option loop, and TakeDataFile
 * after it, with the index where the operands begin.
 */
#include "cli/command_line.h"

#include <getopt.h>

#include <cstring>

#include "base/write.h"

#ifndef FOLIOSET_VERSION
#error "the build gives the project's version as FOLIOSET_VERSION"
#endif

namespace folioset {

void CommandLine::Say(std::string_view line) const { Diagnose(name_, line); }

bool CommandLine::Print(std::string_view text) const {
  const int error = WriteAll(1, text.data(), text.size());
  if (error == 0) return true;
  Say(std::string("standard output: write: ") + std::strerror(error));
  return false;
}

std::string CommandLine::UsageLines(int form) const {
  std::string text;
  for (int i = 0; synopses_[i] != nullptr; ++i) {
    if (form >= 0 && i != form) continue;
    // With form 1, synopsis 0 is skipped and text is still empty, so synopsis 1 gets "usage: " and
    // not the padding.
    text += text.empty() ? "usage: " : "       ";
    text += synopses_[i];
    text += '\n';
  }
  return text;
}

int CommandLine::Help() const { return Print(UsageLines(-1) + help_) ? kExitOk : kExitFailure; }

int CommandLine::Version() const {
  return Print(std::string(name_) + " (folioset) " FOLIOSET_VERSION "\n" + about_ + "\n")
             ? kExitOk
             : kExitFailure;
}

int CommandLine::UsageError(std::string_view problem, int form) const {
  if (!problem.empty()) Say(problem);
  const std::string text = UsageLines(form) + "Try '" + name_ + " --help' for more information.\n";
  // The result is ignored: the status is kExitUsage whether or not standard error takes the text.
  WriteAll(2, text.data(), text.size());
  return kExitUsage;
}

std::vector<char*> CommandLine::Arguments(char** first, char** last) const {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(name_));
  args.insert(args.end(), first, last);
  args.push_back(nullptr);
  // 0, not 1: glibc then also forgets where it was inside a group of short
  // options, so that a second command line is parsed as the first was.
  optind = 0;
  return args;
}

std::string TakeDataFile(const std::vector<char*>& args, int first, const char* named,
                         const char*& file) {
  const int count = ArgumentCount(args);
  if (named != nullptr) {
    if (*named == '\0') return "-f needs a file name";
    file = named;
  }
  if (first < count) {
    const std::string operand = args[static_cast<std::size_t>(first)];
    if (named != nullptr) return "unexpected '" + operand + "': the file is named with -f";
    if (operand.empty()) return "the file name is empty";
    file = args[static_cast<std::size_t>(first)];
  }
  // With -f, any operand has already returned above. For name, a, b and first 1, 2 < 3 reports b,
  // with file already set to a.
  if (first + 1 < count) {
    return std::string("unexpected '") + args[static_cast<std::size_t>(first) + 1] +
           "': one file at most";
  }
  return "";
}

}  // namespace folioset
