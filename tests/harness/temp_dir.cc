/*
 * Points the state and temporary directories of the test process at a private root through
 * environment variables, which programs it starts inherit. TakeKeptBooks later reads the same
 * variables to find the files left there, going through ListDir.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace folioset::testing {

void KeepKeptBooksApart() {
  static const bool done = [] {
    char name[] = "/tmp/folioset-kept-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    // Others may run the programs as another user (nobody), who must be able
    // to make a directory of its own there, as in /tmp.
    ::chmod(name, 01777);
    // Static, so the captureless exit handler can use it; built before the handler is registered,
    // it is destroyed only after the handler has run.
    static const std::string root = name;
    static const pid_t owner = ::getpid();
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    ::mkdir((root + "/state").c_str(), 01777);
    ::mkdir((root + "/tmp").c_str(), 01777);
    ::chmod((root + "/state").c_str(), 01777);
    ::chmod((root + "/tmp").c_str(), 01777);
    std::atexit([] {
      // Not from a child that only shares it.
      if (::getpid() == owner) std::system(("rm -rf '" + root + "'").c_str());
    });
    return true;
  }();
  (void)done;
}

std::vector<std::string> TakeKeptBooks(const std::string& dir) {
  std::vector<std::string> kept;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& d : {dir, std::string(state != nullptr ? state : "") + "/folioset",
                               std::string(tmp != nullptr ? tmp : "")}) {
    // ListDir returns a finished list, so unlinking inside the loop cannot disturb the directory
    // scan.
    for (const std::string& name : ListDir(d)) {
      if (name.rfind("FOLIOSET.dat.mine-", 0) != 0) continue;
      kept.push_back(ReadFile(d + "/" + name));
      ::unlink((d + "/" + name).c_str());
    }
  }
  return kept;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, the same as an empty one.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting lets tests compare against exact lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace folioset::testing
