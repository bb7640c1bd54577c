#include "storage/data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace folioset {
namespace {

constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Books are read and written straight from the table's storage, so on a
// big-endian host the number fields are swapped to the file's order and back.
void SwapNumbers(Book* books, int n) {
  if constexpr (!kHostLittleEndian) {
    for (int i = 0; i < n; ++i) {
      for (std::uint32_t* v :
           {&books[i].number, &books[i].copyright, &books[i].edition, &books[i].pages}) {
        *v = __builtin_bswap32(*v);
      }
    }
  } else {
    (void)books;
    (void)n;
  }
}

// A text that fills its whole field is cut to fit; a terminated one is left
// alone, bytes after the terminator included, so a save gives back what was read.
void Terminate(char* text, std::size_t size) {
  if (std::memchr(text, '\0', size) == nullptr) text[size - 1] = '\0';
}

// Maps the pages under [p, p + n) in one call. Read straight into fresh
// storage, the books would otherwise take one page fault per page, which
// costs more than reading them. Only a hint: without it the faults happen.
void Prefault(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  if (n == 0) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

// Reads until n bytes arrived or the file ended. Returns the bytes read, or
// -1 on an error.
ssize_t ReadFull(FileOps& files, int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = files.Read(fd, p + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFull(FileOps& files, int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t put = files.Write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that makes no progress would otherwise loop for ever.
    if (put == 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Follows symbolic links from `path` to the file a plain open would reach, so
// that replacing it keeps the link. Gives up after as many hops as the
// kernel allows and returns the last path reached.
std::string ResolveLinks(const char* path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t len = ::readlink(current.c_str(), target, sizeof target);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof target) break;
    std::string next(target, static_cast<std::size_t>(len));
    if (next.empty()) break;
    if (next[0] != '/') {
      const std::size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = std::move(next);
  }
  return current;
}

// Sets `reason`, if asked for, to "FILE: STEP: what errno says".
void Explain(std::string* reason, const std::string& file, const char* step, int error) {
  if (reason == nullptr) return;
  *reason = file + ": " + step + ": " + std::strerror(error);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

const char* Message(FileStatus status) {
  switch (status) {
    case FileStatus::kLoaded:
      return "Success reading FOLIOSET data.\n\n";
    case FileStatus::kNotOnDisk:
      return "FOLIOSET file not on disk.\n\n";
    case FileStatus::kSaved:
      return "Succes writing FOLIOSET data.\n\n";
    case FileStatus::kCannotOpen:
      return "Cannot open FOLIOSET file.\n\n";
    case FileStatus::kReadCountError:
      return "Error reading count.\n\n";
    case FileStatus::kCountOutOfRange:
      return "Invalid count in FOLIOSET file.\n\n";
    case FileStatus::kReadDataError:
      return "Error reading FOLIOSET data.\n\n";
    case FileStatus::kWriteCountError:
      return "Error writing count.\n\n";
    case FileStatus::kWriteDataError:
      return "Error writing FOLIOSET data.\n\n";
  }
  return "";
}

bool IsFatal(FileStatus status) {
  return status != FileStatus::kLoaded && status != FileStatus::kNotOnDisk &&
         status != FileStatus::kSaved;
}

FileStatus LoadBooks(BookTable& table, FileOps& files, const char* path, std::string* reason) {
  if (reason != nullptr) reason->clear();
  const int fd = files.Open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    // Only a missing file means "no books yet". A file that exists but cannot
    // be read must not be replaced by an empty table at the next save.
    if (errno == ENOENT) return FileStatus::kNotOnDisk;
    Explain(reason, path, "open", errno);
    return FileStatus::kCannotOpen;
  }
  unsigned char raw[kCountBytes];
  FileStatus status = FileStatus::kLoaded;
  if (ReadFull(files, fd, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) {
    status = FileStatus::kReadCountError;
  } else {
    const auto stored = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
        static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24);
    if (stored < 0 || stored > MaxBooks - table.Count()) {
      status = FileStatus::kCountOutOfRange;
    } else {
      Book* books = table.FreeSlots();
      const std::size_t bytes = kRecordBytes * static_cast<std::size_t>(stored);
      Prefault(books, bytes);
      if (ReadFull(files, fd, books, bytes) != static_cast<ssize_t>(bytes)) {
        status = FileStatus::kReadDataError;
      } else {
        SwapNumbers(books, stored);
        for (Book* b = books; b != books + stored; ++b) {
          Terminate(b->title, sizeof b->title);
          Terminate(b->author, sizeof b->author);
          Terminate(b->publisher, sizeof b->publisher);
          Terminate(b->genre, sizeof b->genre);
        }
        table.AppendStored(stored);
      }
    }
  }
  files.Close(fd);
  return status;
}

FileStatus SaveBooks(const BookTable& table, FileOps& files, const char* path,
                     std::string* reason) {
  if (reason != nullptr) reason->clear();
  const std::string target = ResolveLinks(path);
  struct stat old;
  const bool replacing = ::stat(target.c_str(), &old) == 0;

  // A fresh name in the same directory, so the rename stays on one file
  // system. O_EXCL keeps us off anything that is already there.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = files.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return FileStatus::kCannotOpen;
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
    files.Close(fd);
    ::unlink(temp.c_str());
    return FileStatus::kCannotOpen;
  }

  const int count = table.Count();
  const auto ucount = static_cast<std::uint32_t>(count);
  const unsigned char header[kCountBytes] = {
      static_cast<unsigned char>(ucount), static_cast<unsigned char>(ucount >> 8),
      static_cast<unsigned char>(ucount >> 16), static_cast<unsigned char>(ucount >> 24)};

  FileStatus status = FileStatus::kSaved;
  if (!WriteFull(files, fd, header, sizeof header)) {
    status = FileStatus::kWriteCountError;
  } else {
    auto* books = const_cast<Book*>(table.Data());
    SwapNumbers(books, count);
    const bool written =
        WriteFull(files, fd, books, kRecordBytes * static_cast<std::size_t>(count));
    SwapNumbers(books, count);
    if (!written || files.Fsync(fd) != 0) status = FileStatus::kWriteDataError;
  }
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(fd) != 0 && status == FileStatus::kSaved) status = FileStatus::kWriteDataError;
  if (status == FileStatus::kSaved && files.Rename(temp.c_str(), target.c_str()) != 0) {
    status = FileStatus::kWriteDataError;
  }
  if (status != FileStatus::kSaved) {
    ::unlink(temp.c_str());
    return status;
  }
  // The new file is in place; without this sync a crash could still bring the
  // old one back, so a failure here is reported rather than called a success.
  if (files.SyncDir(DirectoryOf(target).c_str()) != 0) return FileStatus::kWriteDataError;
  return FileStatus::kSaved;
}

}  // namespace folioset
