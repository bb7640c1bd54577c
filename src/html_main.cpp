// folioset-html: the books of FOLIOSET.dat as one web page.
#include <csignal>

#include "htmltool/html_tool.h"

int main(int argc, char** argv) {
  // Under a file size limit a page written with -o must fail like any other
  // failed write, and say so, rather than be killed half-way by SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  return folioset::RunHtmlTool(argc, argv);
}
