#include "storage/kept_versions.h"

#include <sys/stat.h>

#include <vector>

namespace folioset {
namespace {

struct Kept {
  std::string target;
  std::int64_t size;
  std::uint64_t digest;
  std::string name;
};

// A run keeps a few versions at most; the list is looked through whole.
std::vector<Kept>& KeptThisRun() {
  static std::vector<Kept> kept;
  return kept;
}

}  // namespace

bool KeptAlready(FileOps& files, const std::string& target, std::int64_t size, std::uint64_t digest,
                 std::string& name) {
  for (const Kept& k : KeptThisRun()) {
    if (k.target != target || k.size != size || k.digest != digest) continue;
    // Removed or changed since: kept again.
    struct stat st;
    if (files.Lstat(k.name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) {
      continue;
    }
    name = k.name;
    return true;
  }
  return false;
}

void NoteKept(const std::string& target, std::int64_t size, std::uint64_t digest,
              const std::string& name) {
  KeptThisRun().push_back({target, size, digest, name});
}

}  // namespace folioset
