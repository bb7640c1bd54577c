// folioset: keeps a list of up to 5000 books in FOLIOSET.dat, through a
// numbered menu on standard input and output.
#include <csignal>

#include "console/end_signals.h"
#include "console/menu.h"
#include "console/process_edge.h"
#include "storage/data_file.h"

int main() {
  using namespace folioset;
  // Under a file size limit a save must fail like any other failed write,
  // and report it, rather than be killed half-way by SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  BookTable* table = NewBookTable();
  if (table == nullptr) {
    Diagnose("no memory for the books");
    return 1;
  }
  static Output out(1);
  out.SetFailureHandler(StandardOutputFailed);
  static Input in(0, &out);
  Session session{*table, in, out, PosixFileOps(), kDataFileName};
  LoadOrExit(session);
  CatchEndSignals();
  RunMainMenu(session);
}
