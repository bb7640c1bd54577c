// The one fault-injecting file system of the tests: the real file
// operations, each of which can be switched to fail, to run something first,
// or to move its bytes in uneven pieces; and file systems that lack what some
// lack (unnamed files, attributes, links, fallocate, locks, room). Every
// load, save and repair test drives its faults through it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "storage/file_ops.h"

namespace folioset::testing {

// What the file system allows. None of these refusals counts as a step.
struct FileSystem {
  // Whether it makes unnamed files; some do not.
  bool unnamed_files = true;
  // Where not 0, creating a file there fails with this error, as in a
  // directory the user may not write or on a read-only file system (and the
  // directory's access check says so): the save then goes in place.
  int create_error = 0;
  // Whether files there have extended attributes; where not, every
  // attribute call answers ENOTSUP.
  bool attributes = true;
  // Whether a file that has a name can be given a second one; where not
  // (as across mounts), linking it fails with EXDEV.
  bool links = true;
  // Whether it has fallocate; where not (FUSE, NFSv3), EOPNOTSUPP.
  bool fallocate = true;
  // Whether it has flock; where not, ENOLCK.
  bool locks = true;
  // Where not 0, a name longer than this is refused (ENAMETOOLONG), as on a
  // file system with short directory entries.
  std::size_t name_max = 0;
  // Where not 0, access(W_OK) on the directory refuses so, though files may
  // still be made there.
  int access_error = 0;
  // Where not 0, creating a file fails so, though access(W_OK) allows it (as
  // an LSM may refuse it): the save finds out by trying.
  int new_file_error = 0;
  // Where not -1: new files it takes before it refuses them (ENOSPC).
  int files_taken = -1;
  // Whether a file may grow: where not, the disk is full, and a write past a
  // file's end fails with ENOSPC (every block it has may be written again).
  bool grows = true;
  // Where not -1: bytes of writes at an offset that land before the disk is
  // full; then each fails with ENOSPC, and so does every cut.
  long room = -1;
  // Whether a cut to a shorter length that fails first zeroes the rest of
  // the block it would end in, as btrfs does when it has no room to copy
  // that block.
  bool zeroing_cut = false;
};

class FaultyFiles : public FileOps {
 public:
  explicit FaultyFiles(FileSystem fs = {}) : fs_(fs) {}
  // The `fail_at`-th operation (from 1) fails with `error`.
  FaultyFiles(int fail_at, int error, FileSystem fs = {})
      : fs_(fs), fail_at_(fail_at), fail_at_error_(error) {}

  // ---- Switches ----
  FileSystem& fs() { return fs_; }
  // Every call of `op` ("open", "write", "syncdir", "link", ...: the system
  // call's name) fails with `error`; with `nth`, only its nth (from 1).
  void Fail(const std::string& op, int error, int nth = 0) { rules_.push_back({op, error, nth}); }
  // Runs `act` before every call of `op`: it returns 0 for the call to go
  // on, or the errno it fails with; it may throw, as a process killed then.
  void Before(const std::string& op, std::function<int()> act) {
    hooks_.emplace_back(op, std::move(act));
  }
  // Reads and writes (read, write) as signals, pipes and some file systems
  // make them: `pattern` decides each call, and repeats: 'i' interrupted
  // (EINTR), 's' short (a few bytes), 'f' full, '0' no progress at all.
  void Pieces(std::string pattern) { pieces_ = std::move(pattern); }
  // Each read and write moves at most `bytes` (0: no bound).
  void AtMost(std::size_t bytes) { at_most_ = bytes; }
  // From now on the faults, the pieces and the counts above apply only to
  // the file whose path ends in `suffix` (and the descriptors opened on it):
  // a CSV read, say, while the data file beside it is left alone.
  void Only(std::string suffix) { only_ = std::move(suffix); }
  // How long a save waits for the lock on its directory: not the 5 seconds
  // of the real program.
  int lock_wait_ms = 100;

  // ---- What happened ----
  bool failed() const { return failed_ != nullptr; }
  const char* failed_op() const { return failed_ != nullptr ? failed_ : ""; }
  std::int64_t written() const { return written_; }  // bytes, by write and pwrite
  std::int64_t read() const { return read_; }        // bytes, by read and pread
  int closes() const { return closes_; }
  // The calls that order a save, in order: "create MODE" (an open that
  // makes a file), "write", "fchmod", "fchown", "setxattr", "fsync FD",
  // "link NAME", "syncdir", "rename to NAME" (NAME without its directory).
  const std::vector<std::string>& log() const { return log_; }
  // Where `entry` first stands in the log; the log's size if nowhere.
  std::size_t At(const std::string& entry) const {
    return static_cast<std::size_t>(std::find(log_.begin(), log_.end(), entry) - log_.begin());
  }
  // The descriptor that was given the name `name` (without its directory);
  // -1 if none.
  int LinkedAs(const std::string& name) const {
    const auto it = linked_.find(name);
    return it == linked_.end() ? -1 : it->second;
  }
  // Closes what a run left open, as a process killed leaves it.
  void CloseLeft() {
    for (const int fd : open_) real_.Close(fd);
    open_.clear();
  }

  // ---- The operations ----
  int Open(const char* p, int f, mode_t m) override {
    const bool tmpfile = (f & O_TMPFILE) == O_TMPFILE;
    const bool creates = tmpfile || (f & O_CREAT) != 0;
    if (fs_.create_error != 0 && creates) return Refuse(fs_.create_error);
    if (fs_.new_file_error != 0 && creates) return Refuse(fs_.new_file_error);
    if (!fs_.unnamed_files && tmpfile) return Refuse(EOPNOTSUPP);
    if (creates && !tmpfile && TooLong(p)) return Refuse(ENAMETOOLONG);
    if (creates && fs_.files_taken == 0) return Refuse(ENOSPC);
    const bool on = On(p);
    if (Faults("open", on)) return -1;
    if (creates) log_.push_back("create " + std::to_string(m));
    const int fd = real_.Open(p, f, m);
    if (fd >= 0) {
      if (creates && fs_.files_taken > 0) --fs_.files_taken;
      if (tmpfile) unnamed_.push_back(fd);
      if (on && !only_.empty()) only_fds_.push_back(fd);
      open_.push_back(fd);
    }
    return fd;
  }
  ssize_t Read(int fd, void* b, std::size_t n) override {
    if (Faults("read", OnFd(fd))) return -1;
    if (!OnFd(fd)) return real_.Read(fd, b, n);
    return Count(read_, Piece(n, [&](std::size_t k) { return real_.Read(fd, b, k); }));
  }
  ssize_t Write(int fd, const void* b, std::size_t n) override {
    if (Faults("write", OnFd(fd))) return -1;
    log_.push_back("write");
    if (!OnFd(fd)) return real_.Write(fd, b, n);
    return Count(written_, Piece(n, [&](std::size_t k) { return real_.Write(fd, b, k); }));
  }
  int Fsync(int fd) override {
    if (Faults("fsync", OnFd(fd))) return -1;
    log_.push_back("fsync " + std::to_string(fd));
    return real_.Fsync(fd);
  }
  // A failed close still releases the descriptor, as Linux does.
  int Close(int fd) override {
    const bool on = OnFd(fd);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    only_fds_.erase(std::remove(only_fds_.begin(), only_fds_.end(), fd), only_fds_.end());
    if (on) ++closes_;
    if (!Faults("close", on)) return real_.Close(fd);
    const int error = errno;
    real_.Close(fd);
    errno = error;
    return -1;
  }
  int Rename(const char* a, const char* b) override {
    if (Faults("rename", On(a))) return -1;
    log_.push_back("rename to " + Base(b));
    return real_.Rename(a, b);
  }
  int SyncDir(const char* d) override {
    if (Faults("syncdir", On(d))) return -1;
    log_.push_back("syncdir");
    return real_.SyncDir(d);
  }
  int Lstat(const char* p, struct stat* st) override {
    return Faults("lstat", On(p)) ? -1 : real_.Lstat(p, st);
  }
  ssize_t Readlink(const char* p, char* b, std::size_t n) override {
    return Faults("readlink", On(p)) ? -1 : real_.Readlink(p, b, n);
  }
  int Fstat(int fd, struct stat* st) override {
    return Faults("fstat", OnFd(fd)) ? -1 : real_.Fstat(fd, st);
  }
  int Fchmod(int fd, mode_t m) override {
    if (Faults("fchmod", OnFd(fd))) return -1;
    log_.push_back("fchmod");
    return real_.Fchmod(fd, m);
  }
  int Fchown(int fd, uid_t u, gid_t g) override {
    if (Faults("fchown", OnFd(fd))) return -1;
    log_.push_back("fchown");
    return real_.Fchown(fd, u, g);
  }
  int Unlink(const char* p) override { return Faults("unlink", On(p)) ? -1 : real_.Unlink(p); }
  int LinkOpenFile(int fd, const char* to) override {
    // A new, unnamed file may always be named.
    if (!fs_.links && std::find(unnamed_.begin(), unnamed_.end(), fd) == unnamed_.end()) {
      return Refuse(EXDEV);
    }
    if (TooLong(to)) return Refuse(ENAMETOOLONG);
    if (Faults("link", OnFd(fd))) return -1;
    const int rc = real_.LinkOpenFile(fd, to);
    if (rc == 0) {
      log_.push_back("link " + Base(to));
      linked_[Base(to)] = fd;
    }
    return rc;
  }
  ssize_t ListXattrs(int fd, char* b, std::size_t n) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Faults("listxattr", OnFd(fd)) ? -1 : real_.ListXattrs(fd, b, n);
  }
  ssize_t GetXattr(int fd, const char* k, void* v, std::size_t n) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Faults("getxattr", OnFd(fd)) ? -1 : real_.GetXattr(fd, k, v, n);
  }
  int SetXattr(int fd, const char* k, const void* v, std::size_t n, int f) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    if (Faults("setxattr", OnFd(fd))) return -1;
    log_.push_back("setxattr");
    return real_.SetXattr(fd, k, v, n, f);
  }
  int RemoveXattr(int fd, const char* k) override {
    if (!fs_.attributes) return Refuse(ENOTSUP);
    return Faults("removexattr", OnFd(fd)) ? -1 : real_.RemoveXattr(fd, k);
  }
  int Allocate(int fd, off_t n) override {
    if (!fs_.fallocate) return Refuse(EOPNOTSUPP);
    return Faults("fallocate", OnFd(fd)) ? -1 : real_.Allocate(fd, n);
  }
  int Ftruncate(int fd, off_t n) override {
    bool fails = Faults("ftruncate", OnFd(fd));
    if (!fails && fs_.room >= 0) {
      errno = ENOSPC;
      fails = true;
    }
    if (!fails) return real_.Ftruncate(fd, n);
    const int error = errno;
    struct stat st;
    if (fs_.zeroing_cut && real_.Fstat(fd, &st) == 0 && n < st.st_size) {
      const off_t block_end = std::min<off_t>(st.st_size, (n / 4096 + 1) * 4096);
      const std::string zeros(static_cast<std::size_t>(block_end - n), '\0');
      real_.Pwrite(fd, zeros.data(), zeros.size(), n);
    }
    errno = error;
    return -1;
  }
  off_t Lseek(int fd, off_t at, int whence) override {
    return Faults("lseek", OnFd(fd)) ? -1 : real_.Lseek(fd, at, whence);
  }
  ssize_t Pread(int fd, void* b, std::size_t n, off_t at) override {
    if (Faults("pread", OnFd(fd))) return -1;
    if (!OnFd(fd)) return real_.Pread(fd, b, n, at);
    return Count(read_, real_.Pread(fd, b, n, at));
  }
  ssize_t Pwrite(int fd, const void* b, std::size_t n, off_t at) override {
    if (Faults("pwrite", OnFd(fd))) return -1;
    if (!fs_.grows) {
      struct stat st;
      if (real_.Fstat(fd, &st) != 0) return -1;
      if (at + static_cast<off_t>(n) > st.st_size) return Refuse(ENOSPC);
    }
    if (fs_.room >= 0) {
      if (fs_.room == 0) return Refuse(ENOSPC);
      n = std::min(n, static_cast<std::size_t>(fs_.room));
      fs_.room -= static_cast<long>(n);
    }
    if (!OnFd(fd)) return real_.Pwrite(fd, b, n, at);
    return Count(written_, real_.Pwrite(fd, b, n, at));
  }
  int Statx(const char* p, unsigned int m, struct statx* st) override {
    return Faults("statx", On(p)) ? -1 : real_.Statx(p, m, st);
  }
  int Access(const char* p, int m) override {
    if (fs_.create_error != 0) return Refuse(fs_.create_error);
    if (fs_.access_error != 0) return Refuse(fs_.access_error);
    return Faults("access", On(p)) ? -1 : real_.Access(p, m);
  }
  int Flock(int fd, int op) override {
    if (!fs_.locks) return Refuse(ENOLCK);
    return Faults("flock", OnFd(fd)) ? -1 : real_.Flock(fd, op);
  }
  int LockWaitMilliseconds() override { return lock_wait_ms; }

 protected:
  FileOps& real_ = PosixFileOps();

 private:
  struct Rule {
    std::string op;
    int error;
    int nth;
  };
  static int Refuse(int error) {
    errno = error;
    return -1;
  }
  static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  bool TooLong(const std::string& path) const {
    return fs_.name_max != 0 && path.size() - path.rfind('/') - 1 > fs_.name_max;
  }
  static ssize_t Count(std::int64_t& total, ssize_t moved) {
    if (moved > 0) total += moved;
    return moved;
  }
  bool On(const char* path) const {
    const std::size_t n = std::strlen(path);
    return only_.empty() ||
           (n >= only_.size() && only_.compare(0, std::string::npos, path + n - only_.size()) == 0);
  }
  bool OnFd(int fd) const {
    return only_.empty() || std::find(only_fds_.begin(), only_fds_.end(), fd) != only_fds_.end();
  }
  template <typename Run>
  ssize_t Piece(std::size_t n, Run run) {
    if (at_most_ != 0) n = std::min(n, at_most_);
    if (pieces_.empty()) return run(n);
    const char kind = pieces_[transfers_++ % pieces_.size()];
    if (kind == 'i') return Refuse(EINTR);
    if (kind == '0') return 0;
    if (kind == 's' && n > 1) n = 1 + transfers_ % (n < 700 ? n - 1 : 700);
    return run(n);
  }
  // Whether this call of `op` fails (errno set): the hooks run first, then
  // the nth operation of all, then the rules for `op`.
  bool Faults(const char* op, bool on = true) {
    if (!on) return false;
    ++calls_;
    const int nth = ++op_calls_[op];
    for (auto& [name, act] : hooks_) {
      if (name != op) continue;
      if (const int error = act(); error != 0) {
        failed_ = op;
        errno = error;
        return true;
      }
    }
    if (calls_ == fail_at_) {
      failed_ = op;
      errno = fail_at_error_;
      return true;
    }
    for (const Rule& r : rules_) {
      if (r.op == op && (r.nth == 0 || r.nth == nth)) {
        failed_ = op;
        errno = r.error;
        return true;
      }
    }
    return false;
  }

  FileSystem fs_;
  int fail_at_ = 0;
  int fail_at_error_ = 0;
  std::vector<Rule> rules_;
  std::vector<std::pair<std::string, std::function<int()>>> hooks_;
  std::string pieces_;
  std::size_t at_most_ = 0;
  std::string only_;
  std::vector<int> only_fds_;
  int closes_ = 0;
  std::size_t transfers_ = 0;
  int calls_ = 0;
  std::map<std::string, int> op_calls_;
  const char* failed_ = nullptr;
  std::int64_t written_ = 0, read_ = 0;
  std::vector<std::string> log_;
  std::map<std::string, int> linked_;
  std::vector<int> unnamed_;  // descriptors of unnamed files, which may always be named
  std::vector<int> open_;
};

}  // namespace folioset::testing
