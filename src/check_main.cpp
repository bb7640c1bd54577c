// folioset-check: says what is wrong with a damaged data file, and gives back
// every whole book in it.
#include <csignal>

#include "checktool/check_tool.h"

int main(int argc, char** argv) {
  // Under a file size limit a save must fail like any other failed write,
  // and report it, rather than be killed half-way by SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  return folioset::RunCheckTool(argc, argv);
}
