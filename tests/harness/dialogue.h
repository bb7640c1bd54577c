// The program's own texts, for spelling out expected dialogues in tests.
#pragma once

#include <string>

namespace folioset::testing {

inline const std::string kMenu =
    "Books Folioset:\n 1. Enter\n 2. Edit\n 3. Search\n 4. Delete\n 5. Show Folioset\n"
    " 6. Save\n 7. Quit\n";
inline const std::string kChoose = "Choose your selection: ";
inline const std::string kNoFile = "FOLIOSET file not on disk.\n\n";
inline const std::string kLoaded = "Success reading FOLIOSET data.\n\n";
inline const std::string kSaved = "Succes writing FOLIOSET data.\n\n";
inline const std::string kCannotOpen = "Cannot open FOLIOSET file.\n\n";
inline const std::string kWriteCount = "Error writing count.\n\n";
inline const std::string kWriteData = "Error writing FOLIOSET data.\n\n";
inline const std::string kQuit = "Are you sure? (Y/N): ";
inline const std::string kTitlePrompt = "Enter title (ENTER to quit): ";
// The prompts after the title for one book typed in, and the line after it.
inline const std::string kBookPrompts =
    "Enter author name: Enter bublisher: Enter genre: Enter copyright date <year>: "
    "Enter edition: Enter number of pages: \n";
inline const std::string kEditPrompts =
    "Enter title: " + kBookPrompts.substr(0, kBookPrompts.size() - 1);
inline const std::string kEdited = "\nSuccess editing data.\n\n";
inline const std::string kNotFound = "Not Found.\n\n";
// The menu, then a selection typed at the prompt.
inline std::string Menu() { return kMenu + kChoose + "\n"; }
// What ended input at the menu leaves: the menu and the prompt's line break.
inline const std::string kEnd = kMenu + kChoose + "\n";

// The last line on standard error of a save that failed: where the run's
// books are kept, or that no place took them; or no such line.
enum class Kept { kNoLine, kKept, kNowhere };

inline const std::string kKeptAs = "folioset: this run's books are kept as ";
inline const std::string kKeptNowhere = "folioset: this run's books could not be kept anywhere (";

// Standard error without that last line, which `kept` tells of.
inline std::string ApartFromKept(const std::string& errors, Kept* kept) {
  *kept = Kept::kNoLine;
  if (errors.empty()) return errors;
  const std::size_t end = errors.size() > 0 && errors.back() == '\n' ? errors.size() - 1 : 0;
  const std::size_t start = end == 0 ? 0 : errors.rfind('\n', end - 1);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  const std::string last = errors.substr(from, end - from);
  if (last.rfind(kKeptAs, 0) == 0 &&
      last.find("' adds them back once a save can be made") != std::string::npos) {
    *kept = Kept::kKept;
  } else if (last.rfind(kKeptNowhere, 0) == 0) {
    *kept = Kept::kNowhere;
  } else {
    return errors;
  }
  return errors.substr(0, from);
}

}  // namespace folioset::testing
