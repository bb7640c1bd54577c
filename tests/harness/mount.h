// A mount for the length of a test: a single file bound onto another, or a
// small tmpfs over a scratch directory. Where the kernel allows it, the mount
// lives in a mount namespace of this test process only, so it goes away with
// the process however the test ends.
#pragma once

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <string>

namespace folioset::testing {

class Mount {
 public:
  Mount(const char* from, const std::string& onto, const char* type, unsigned long flags,
        const char* options = nullptr)
      : onto_(onto) {
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)own_namespace;
    if (::mount(from, onto.c_str(), type, flags, options) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Mount() {
    if (mounted_) ::umount2(onto_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& onto() const { return onto_; }

  // False, with errno set, if the file system cannot be made read-only.
  bool MakeReadOnly() {
    return ::mount(nullptr, onto_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
  }

 private:
  std::string onto_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace folioset::testing
