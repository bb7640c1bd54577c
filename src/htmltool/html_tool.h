// The folioset-html command: writes the books of a data file as one web page,
// to standard output or, whole or not at all, to a file.
#pragma once

namespace folioset {

// Runs folioset-html with its options and returns the exit status: 0 done,
// 1 the data file refused or the page not written, 2 a usage error.
int RunHtmlTool(int argc, char** argv);

}  // namespace folioset
