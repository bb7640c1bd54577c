#include "storage/data_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// Follows symbolic links from `path` to the file a plain open would reach, so
// that replacing it keeps the link. `exists` tells whether something is there,
// and `st` then describes it. Gives up after as many hops as the kernel
// allows. Returns false, with errno and `step` set, if a link cannot be read.
bool ResolveLinks(FileOps& files, const char* path, std::string& resolved, bool& exists,
                  struct stat& st, const char*& step) {
  resolved = path;
  exists = false;
  for (int hop = 0; hop < 40; ++hop) {
    if (files.Lstat(resolved.c_str(), &st) != 0) {
      // Nothing there yet: the save creates it.
      if (errno == ENOENT) return true;
      step = "lstat";
      return false;
    }
    exists = !S_ISLNK(st.st_mode);
    if (exists) return true;
    char target[PATH_MAX];
    const ssize_t len = files.Readlink(resolved.c_str(), target, sizeof target);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof target) {
      if (len >= 0) errno = ENAMETOOLONG;
      step = "readlink";
      return false;
    }
    if (len == 0) {
      errno = ENOENT;
      step = "readlink";
      return false;
    }
    std::string next(target, static_cast<std::size_t>(len));
    if (next[0] != '/') {
      const std::size_t slash = resolved.rfind('/');
      if (slash != std::string::npos) next = resolved.substr(0, slash + 1) + next;
    }
    resolved = std::move(next);
  }
  errno = ELOOP;
  step = "lstat";
  return false;
}

// Sets `reason`, if asked for, to "FILE: STEP: what errno says".
void Explain(std::string* reason, const std::string& file, const char* step, int error) {
  if (reason == nullptr) return;
  *reason = file + ": " + step + ": " + std::strerror(error);
}

// Sets `reason`, if asked for, to "FILE: what is wrong".
void Explain(std::string* reason, const std::string& file, const std::string& what) {
  if (reason == nullptr) return;
  *reason = file + ": " + what;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether the user may change the file at `path`, which `old` describes, as
// a plain truncating open would have found; `old` then gets its owner and
// permission bits as they are now. The save replaces the file by a rename,
// which the directory alone allows, so a write-protected file would be
// replaced without this check.
FileStatus CheckReplaceable(FileOps& files, const std::string& path, struct stat& old,
                            std::string* reason) {
  // Checked before any open: opening a device or a FIFO can act or block.
  if (!S_ISREG(old.st_mode)) {
    Explain(reason, path, "not a regular file");
    return FileStatus::kCannotOpen;
  }
  const int fd = files.Open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    Explain(reason, path, "open for writing", errno);
    return FileStatus::kCannotOpen;
  }
  const bool known = files.Fstat(fd, &old) == 0;
  const int error = errno;
  files.Close(fd);
  if (!known) {
    Explain(reason, path, "fstat", error);
    return FileStatus::kCannotOpen;
  }
  if (!S_ISREG(old.st_mode)) {
    Explain(reason, path, "not a regular file");
    return FileStatus::kCannotOpen;
  }
  return FileStatus::kSaved;
}

// The new content's file, in the directory of the file it will replace. Where
// the file system allows, it has no name until it is complete, so a crash
// before then leaves nothing behind.
struct NewFile {
  int fd = -1;
  bool named = false;  // `name` exists in the directory and must be removed on failure
  std::string name;    // the name it has or will get just before the rename
};

// The name of the new file beside `target`: FOLIOSET.dat.tmp<pid>-<attempt>.
std::string TempName(const std::string& target, int attempt) {
  return target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

FileStatus CreateNewFile(FileOps& files, const std::string& target, NewFile& out,
                         std::string* reason) {
  out.name = TempName(target, 0);
#ifdef O_TMPFILE
  out.fd = files.Open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (out.fd >= 0) return FileStatus::kSaved;
  // Only a kernel or file system without unnamed files gets a named one; any
  // other refusal would meet the named file too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    Explain(reason, DirectoryOf(target), "create temporary file", errno);
    return FileStatus::kCannotOpen;
  }
#endif
  // A fresh name in the same directory, so the rename stays on one file
  // system. O_EXCL keeps us off anything that is already there.
  for (int attempt = 0; attempt < 100; ++attempt) {
    out.name = TempName(target, attempt);
    out.fd = files.Open(out.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd >= 0) {
      out.named = true;
      return FileStatus::kSaved;
    }
    if (errno != EEXIST) break;
  }
  Explain(reason, out.name, "open", errno);
  return FileStatus::kCannotOpen;
}

// Names an unnamed new file, trying the next numbers if a name is taken.
bool NameNewFile(FileOps& files, const std::string& target, NewFile& f) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    f.name = TempName(target, attempt);
    if (files.LinkOpenFile(f.fd, f.name.c_str()) == 0) {
      f.named = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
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
    case FileStatus::kNotDurable:
      return "Error writing FOLIOSET data.\n\n";
  }
  return "";
}

bool IsFatal(FileStatus status) {
  return status != FileStatus::kLoaded && status != FileStatus::kNotOnDisk &&
         status != FileStatus::kSaved;
}

void FromStored(Book* books, int n) {
  SwapNumbers(books, n);
  for (Book* b = books; b != books + n; ++b) {
    Terminate(b->title, sizeof b->title);
    Terminate(b->author, sizeof b->author);
    Terminate(b->publisher, sizeof b->publisher);
    Terminate(b->genre, sizeof b->genre);
  }
}

FileStatus LoadBooks(BookTable& table, FileOps& files, const char* path, std::string* reason) {
  if (reason != nullptr) reason->clear();
  // Without blocking: a FIFO in the file's place must not hang the start.
  const int fd = files.Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    // Only a missing file means "no books yet". A file that exists but cannot
    // be read must not be replaced by an empty table at the next save.
    if (errno == ENOENT) return FileStatus::kNotOnDisk;
    Explain(reason, path, "open", errno);
    return FileStatus::kCannotOpen;
  }
  FileStatus status = FileStatus::kLoaded;
  struct stat st;
  unsigned char raw[kCountBytes];
  ssize_t got;
  if (files.Fstat(fd, &st) != 0) {
    Explain(reason, path, "fstat", errno);
    status = FileStatus::kCannotOpen;
  } else if (!S_ISREG(st.st_mode)) {
    // A device or a directory holds no books, and a save must not replace it.
    Explain(reason, path, "not a regular file");
    status = FileStatus::kCannotOpen;
  } else if ((got = ReadFull(files, fd, raw, sizeof raw)) != static_cast<ssize_t>(sizeof raw)) {
    if (got < 0) {
      Explain(reason, path, "read", errno);
    } else {
      Explain(reason, path,
              "the file ends after " + std::to_string(got) + " of the count's 4 bytes");
    }
    status = FileStatus::kReadCountError;
  } else {
    const auto stored = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
        static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24);
    if (stored < 0 || stored > MaxBooks - table.Count()) {
      Explain(reason, path,
              "count " + std::to_string(stored) + " is outside 0 to " + std::to_string(MaxBooks));
      status = FileStatus::kCountOutOfRange;
    } else {
      Book* books = table.FreeSlots();
      const std::size_t bytes = kRecordBytes * static_cast<std::size_t>(stored);
      PrefaultPages(books, bytes);
      got = ReadFull(files, fd, books, bytes);
      if (got != static_cast<ssize_t>(bytes)) {
        if (got < 0) {
          Explain(reason, path, "read", errno);
        } else {
          Explain(reason, path,
                  "the file ends after " + std::to_string(got / kRecordBytes) + " of its " +
                      std::to_string(stored) + " records");
        }
        status = FileStatus::kReadDataError;
      } else {
        FromStored(books, stored);
        table.AppendStored(stored);
        // The next save writes only the records, so anything after them would
        // be gone without a word.
        const auto whole = static_cast<off_t>(kCountBytes + bytes);
        if (st.st_size > whole) {
          Explain(reason, path,
                  std::to_string(st.st_size - whole) +
                      " bytes after the last record are not read; the next save drops them");
        }
      }
    }
  }
  files.Close(fd);
  return status;
}

FileStatus SaveBooks(const BookTable& table, FileOps& files, const char* path,
                     std::string* reason) {
  if (reason != nullptr) reason->clear();
  std::string target;
  bool replacing;
  struct stat old;
  const char* step = "";
  if (!ResolveLinks(files, path, target, replacing, old, step)) {
    Explain(reason, target, step, errno);
    return FileStatus::kCannotOpen;
  }
  if (replacing) {
    const FileStatus checked = CheckReplaceable(files, target, old, reason);
    if (checked != FileStatus::kSaved) return checked;
  }

  NewFile temp;
  FileStatus status = CreateNewFile(files, target, temp, reason);
  if (status != FileStatus::kSaved) return status;
  // Keeps a failed step's reason; the clean-up's own errors do not replace it.
  auto fail = [&](FileStatus s, const char* what) {
    Explain(reason, temp.name, what, errno);
    status = s;
  };

  if (replacing) {
    // Owner first: changing it may clear the set-id bits that fchmod sets.
    // Only the owner's own group may be all an ordinary user can keep; where
    // neither is allowed the file becomes the saver's, as a new file would.
    if (files.Fchown(temp.fd, old.st_uid, old.st_gid) != 0) {
      files.Fchown(temp.fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (files.Fchmod(temp.fd, old.st_mode & 07777) != 0) fail(FileStatus::kCannotOpen, "fchmod");
  }

  const int count = table.Count();
  const auto ucount = static_cast<std::uint32_t>(count);
  const unsigned char header[kCountBytes] = {
      static_cast<unsigned char>(ucount), static_cast<unsigned char>(ucount >> 8),
      static_cast<unsigned char>(ucount >> 16), static_cast<unsigned char>(ucount >> 24)};

  if (status == FileStatus::kSaved && !WriteFull(files, temp.fd, header, sizeof header)) {
    fail(FileStatus::kWriteCountError, "write");
  }
  if (status == FileStatus::kSaved) {
    auto* books = const_cast<Book*>(table.Data());
    SwapNumbers(books, count);
    const bool written =
        WriteFull(files, temp.fd, books, kRecordBytes * static_cast<std::size_t>(count));
    SwapNumbers(books, count);
    if (!written) {
      fail(FileStatus::kWriteDataError, "write");
    } else if (files.Fsync(temp.fd) != 0) {
      fail(FileStatus::kWriteDataError, "fsync");
    }
  }
  // The name comes last, so that a crash before this leaves no file behind.
  if (status == FileStatus::kSaved && !temp.named && !NameNewFile(files, target, temp)) {
    fail(FileStatus::kWriteDataError, "link");
  }
  // The rename follows the naming at once, which leaves a crash the least
  // room to strand the named file.
  if (status == FileStatus::kSaved && files.Rename(temp.name.c_str(), target.c_str()) != 0) {
    fail(FileStatus::kWriteDataError, "rename");
  }
  // close is never retried: after EINTR the descriptor may already be gone.
  // The content was synced, so a failure now is the file system's late word
  // on it, reported with the new file already in place.
  if (files.Close(temp.fd) != 0 && status == FileStatus::kSaved) {
    Explain(reason, target, "close", errno);
    status = FileStatus::kNotDurable;
  }
  if (status != FileStatus::kSaved && status != FileStatus::kNotDurable) {
    if (temp.named) files.Unlink(temp.name.c_str());
    return status;
  }
  // The new file is in place; without this sync a crash could still bring the
  // old one back, so a failure here is reported rather than called a success.
  const std::string dir = DirectoryOf(target);
  if (files.SyncDir(dir.c_str()) != 0 && status == FileStatus::kSaved) {
    Explain(reason, dir, "sync directory", errno);
    status = FileStatus::kNotDurable;
  }
  return status;
}

}  // namespace folioset
