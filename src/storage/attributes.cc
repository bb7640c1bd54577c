#include "storage/attributes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace folioset {
namespace {

// A list or value that grows between asking its size and reading it is
// asked for again, this many times at most.
constexpr int kGrowthRetries = 10;

// Attributes whose loss changes who may use the file, or that its user set:
// failing to carry one fails the save. The rest (security.*, trusted.*) only
// privilege may set, and where it is lacking the system's own stay.
bool MustKeep(const std::string& name) {
  return name.compare(0, 5, "user.") == 0 || name == "system.posix_acl_access";
}

// The names of the extended attributes of `fd`; none on a file system
// without them. False with errno set on a failure.
bool ListNames(FileOps& files, int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (int tries = 0; tries < kGrowthRetries; ++tries) {
    const ssize_t size = files.ListXattrs(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    if (size == 0) return true;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = files.ListXattrs(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew in between
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = list.find('\0', at);
      if (end == std::string::npos) break;
      if (end > at) names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
  errno = ERANGE;
  return false;
}

// The value of attribute `name` of `fd`. False with errno set on a failure.
bool GetValue(FileOps& files, int fd, const std::string& name, std::string& value) {
  for (int tries = 0; tries < kGrowthRetries; ++tries) {
    const ssize_t size = files.GetXattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = files.GetXattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
  errno = ERANGE;
  return false;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The kernel's form of a POSIX ACL in an extended attribute: a 4-byte
// version, then entries of 8 bytes (tag, rights and id), little-endian.
constexpr std::size_t kAclHeaderBytes = 4;
constexpr std::size_t kAclEntryBytes = 8;
constexpr unsigned kAclUserObj = 0x01;   // the owner
constexpr unsigned kAclGroupObj = 0x04;  // the owning group
constexpr unsigned kAclMask = 0x10;      // the mask, which the group bits then show
constexpr unsigned kAclOther = 0x20;
// What a plain create asks for: read and write for all, less the umask.
constexpr mode_t kCreateMode = 0666;

}  // namespace

bool CopyAttributes(FileOps& files, int old_fd, const std::string& old_name, int new_fd,
                    const std::string& new_name, std::string& file, std::string& step) {
  std::vector<std::string> old_names, new_names;
  if (!ListNames(files, old_fd, old_names)) {
    file = old_name;
    step = "listxattr";
    return false;
  }
  file = new_name;
  if (!ListNames(files, new_fd, new_names)) {
    step = "listxattr";
    return false;
  }
  std::string value;
  for (const std::string& name : old_names) {
    if (!GetValue(files, old_fd, name, value)) {
      // Gone since it was listed: nothing to keep.
      if (errno == ENODATA || !MustKeep(name)) continue;
      file = old_name;
      step = "getxattr " + name;
      return false;
    }
    if (files.SetXattr(new_fd, name.c_str(), value.data(), value.size(), 0) != 0 &&
        MustKeep(name)) {
      step = "setxattr " + name;
      return false;
    }
  }
  for (const std::string& name : new_names) {
    if (std::find(old_names.begin(), old_names.end(), name) != old_names.end()) continue;
    if (files.RemoveXattr(new_fd, name.c_str()) != 0 && errno != ENODATA && MustKeep(name)) {
      step = "removexattr " + name;
      return false;
    }
  }
  return true;
}

mode_t NewFileMode(FileOps& files, const std::string& dir) {
  const mode_t plain = kCreateMode & ~Umask();
  // A directory that cannot be read for this is taken to have no default ACL.
  const int fd = files.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return plain;
  std::string acl;
  const bool has_acl = GetValue(files, fd, "system.posix_acl_default", acl);
  files.Close(fd);
  if (!has_acl || acl.size() < kAclHeaderBytes ||
      (acl.size() - kAclHeaderBytes) % kAclEntryBytes != 0) {
    return plain;
  }
  mode_t owner = 0, group = 0, mask = 0, other = 0;
  bool has_mask = false;
  for (std::size_t at = kAclHeaderBytes; at < acl.size(); at += kAclEntryBytes) {
    const auto byte = [&acl](std::size_t i) { return static_cast<unsigned char>(acl[i]); };
    const unsigned tag = byte(at) | byte(at + 1) << 8;
    const mode_t rights = byte(at + 2) & 7;
    if (tag == kAclUserObj) owner = rights;
    if (tag == kAclGroupObj) group = rights;
    if (tag == kAclMask) {
      mask = rights;
      has_mask = true;
    }
    if (tag == kAclOther) other = rights;
  }
  return (owner << 6 | (has_mask ? mask : group) << 3 | other) & kCreateMode;
}

}  // namespace folioset
