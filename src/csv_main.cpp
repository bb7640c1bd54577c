// folioset-csv: moves the books of FOLIOSET.dat out to CSV or a workbook and back.
#include <csignal>

#include "csvtool/csv_tool.h"

int main(int argc, char** argv) {
  // Under a file size limit a save must fail like any other failed write,
  // and report it, rather than be killed half-way by SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  return folioset::RunCsvTool(argc, argv);
}
