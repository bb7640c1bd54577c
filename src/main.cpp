// folioset: keeps a list of up to 5000 books in FOLIOSET.dat, through a
// numbered menu on standard input and output.
#include "console/session.h"
#include "storage/data_file.h"

int main() {
  using namespace folioset;
  static BookTable table;
  static Output out(1);
  static Input in(0, &out);
  Session session{table, in, out, PosixFileOps(), kDataFileName};
  LoadOrExit(session);
  RunMainMenu(session);
}
