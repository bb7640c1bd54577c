// A scratch directory that is removed with everything in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace folioset::testing {

// A failed save keeps the run's books in the user's state directory or the
// temporary one where it cannot keep them beside the data file. For tests,
// both are places of the test process's own (XDG_STATE_HOME and TMPDIR,
// also for the programs it starts), removed when it ends; set once, by the
// first TempDir.
void KeepKeptBooksApart();

class TempDir {
 public:
  TempDir() {
    KeepKeptBooksApart();
    char name[] = "/tmp/folioset-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string; Exists tells the two apart.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a program is started on it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The bytes of the books a failed save kept (FOLIOSET.dat.mine-*) in `dir`,
// in the state directory and in the temporary one of KeepKeptBooksApart,
// each file removed once read.
std::vector<std::string> TakeKeptBooks(const std::string& dir);

// The names in `dir`, for spotting left-over temporary files.
std::vector<std::string> ListDir(const std::string& dir);

// Little-endian 32-bit value as four bytes.
inline std::string Le32(std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  // The length is explicit because the bytes may be zero: Le32(2) is 02 00 00 00 and would
  // otherwise end after its first byte.
  return std::string(b, 4);
}

}  // namespace folioset::testing
