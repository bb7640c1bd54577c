#include "console/menu.h"

#include "console/commands.h"
#include "console/end_signals.h"
#include "console/input.h"
#include "console/process_edge.h"
#include "console/quit.h"

namespace folioset {

void RunMainMenu(Session& s) {
  static constexpr char kMenu[] =
      "Books Folioset:\n"
      " 1. Enter\n"
      " 2. Edit\n"
      " 3. Search\n"
      " 4. Delete\n"
      " 5. Show Folioset\n"
      " 6. Save\n"
      " 7. Quit\n";
  for (;;) {
    // An interrupt ends the run once the command it came in has kept what
    // was whole (and saved it), without asking anything more.
    if (EndSignal() == SIGINT) Exit(s, 0);
    s.out.Write(kMenu);
    std::int32_t choice;
    do {
      s.out.Write("Choose your selection: ");
      char line[kNumberLineSize];
      const int len = s.in.ReadLine(line, sizeof line);
      s.out.Write("\n");
      // Every change is already saved, so ended input simply ends the program.
      if (len == Input::kEnded) Exit(s, 0);
      choice = ParseNumber(line);
    } while (choice < 1 || choice > 7);

    switch (choice) {
      case 1:
        EnterBooks(s);
        break;
      case 2:
        EditBook(s);
        break;
      case 3:
        SearchBooks(s);
        break;
      case 4:
        DeleteBook(s);
        break;
      case 5:
        ShowBooks(s);
        break;
      case 6:
        SaveOrExit(s);
        break;
      case 7:
        ConfirmQuit(s);
        break;
    }
  }
}

}  // namespace folioset
