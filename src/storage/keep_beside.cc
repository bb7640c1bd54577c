#include "storage/keep_beside.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "storage/directory.h"
#include "storage/explain.h"
#include "storage/name_beside.h"
#include "storage/new_file.h"
#include "storage/whole_io.h"

namespace folioset {
namespace {

// Names tried beside the file before giving up: enough for every version a
// user would keep, few enough to end at once in a directory that is full.
constexpr int kTries = 1000;
// Bytes copied at a time; a run of zeros this long stays a hole.
constexpr std::size_t kPiece = 64 * 1024;

// Errors of SEEK_DATA and SEEK_HOLE that say only that the file system
// cannot tell holes apart: all of the file is then taken as data.
bool NoHoleSeeking(int error) { return error == EINVAL || error == EOPNOTSUPP; }

bool AllZero(const char* bytes, std::size_t n) {
  return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
}

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Copies the first `size` bytes of the file open as `from` to the new one
// open as `to`, where they hold anything: the holes of a sparse file, and
// runs of zeros as long as a piece, are skipped over, so that they stay holes
// in the copy (which the caller then cuts to `size`). Sets errno on a failure.
CopyResult CopyData(FileOps& files, int from, int to, std::int64_t size) {
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  off_t at = 0;
  off_t written_to = 0;  // where the next write lands in `to`
  while (at < size) {
    off_t data = files.Lseek(from, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole to the end
      if (!NoHoleSeeking(errno)) return CopyResult::kReadFailed;
      data = at;
    }
    if (data >= size) break;
    off_t hole = files.Lseek(from, data, SEEK_HOLE);
    if (hole < 0) {
      if (!NoHoleSeeking(errno)) return CopyResult::kReadFailed;
      hole = size;
    }
    hole = std::min<off_t>(hole, size);
    if (files.Lseek(from, data, SEEK_SET) < 0) return CopyResult::kReadFailed;
    for (at = data; at < hole;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, kPiece));
      const ssize_t got = ReadFull(files, from, buffer.get(), want);
      if (got < 0) return CopyResult::kReadFailed;
      // Cut shorter since it was read: the copy is cut to `size` all the same.
      if (got == 0) return CopyResult::kDone;
      if (!AllZero(buffer.get(), static_cast<std::size_t>(got))) {
        if (written_to != at && files.Lseek(to, at, SEEK_SET) < 0) return CopyResult::kWriteFailed;
        if (!WriteFull(files, to, buffer.get(), static_cast<std::size_t>(got))) {
          return CopyResult::kWriteFailed;
        }
        written_to = at + got;
      }
      at += got;
    }
  }
  return CopyResult::kDone;
}

}  // namespace

bool KeepBeside(FileOps& files, int fd, const std::string& path, const struct stat& st,
                std::int64_t size, std::string (*suffix)(int), bool link, std::string& kept,
                StepFailure& why) {
  std::string name;
  if (link && FirstFreeName(
                  path, suffix, kTries,
                  [&](const std::string& n) { return files.LinkOpenFile(fd, n.c_str()); }, name)) {
    const std::string dir = DirectoryOf(name);
    if (SyncDirectory(files, dir)) {
      kept = name;
      return true;
    }
    why = {dir, "sync directory", errno};
    files.Unlink(name.c_str());
    return false;
  }
  // Refused a link (another mount, a file system without them, too many
  // links already, no /proc to link through): a copy then, made and named
  // as the save makes its new file. Where the directory takes no link, it
  // takes no copy either, and says so for it.
  NewFile copy{suffix, kTries};
  std::string step;
  if (!CreateNewFile(files, path, copy, step)) {
    why = {NameBeside(path, suffix(0), NAME_MAX), "open", errno};
    return false;
  }
  bool ok = true;
  auto fail = [&](const std::string& file, const std::string& what) {
    if (ok) why = {file, what, errno};
    ok = false;
  };
  switch (CopyData(files, fd, copy.fd, size)) {
    case CopyResult::kDone:
      break;
    case CopyResult::kReadFailed:
      fail(path, "read");
      break;
    case CopyResult::kWriteFailed:
      fail(copy.name, "write");
      break;
  }
  std::string file;
  if (ok && files.Ftruncate(copy.fd, size) != 0) fail(copy.name, "ftruncate");
  if (ok && !KeepIdentity(files, fd, path, st, copy, file, step)) fail(file, step);
  if (ok && files.Fsync(copy.fd) != 0) fail(copy.name, "fsync");
  if (ok && !NameNewFile(files, path, copy)) fail(copy.name, "link");
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(copy.fd) != 0) fail(copy.name, "close");
  const std::string dir = DirectoryOf(copy.name);
  if (ok && !SyncDirectory(files, dir)) fail(dir, "sync directory");
  if (!ok) {
    if (copy.named) files.Unlink(copy.name.c_str());
    return false;
  }
  kept = copy.name;
  return true;
}

}  // namespace folioset
