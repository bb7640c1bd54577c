// Extended attributes and POSIX ACLs for tests, through the system calls
// themselves, so that no ACL library or tool is needed.
#pragma once

#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace folioset::testing {

inline constexpr char kAccessAcl[] = "system.posix_acl_access";
inline constexpr char kDefaultAcl[] = "system.posix_acl_default";

// One ACL entry: a tag (ACL_USER_OBJ 0x01, ACL_USER 0x02, ACL_GROUP_OBJ 0x04,
// ACL_GROUP 0x08, ACL_MASK 0x10, ACL_OTHER 0x20), its rights (rwx as 4, 2,
// 1) and, for ACL_USER and ACL_GROUP, whose.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t rights;
  std::uint32_t id = 0xFFFFFFFFu;
};

inline constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                               kOther = 0x20;

// The value of an ACL attribute as the kernel takes it: version 2, then each
// entry as little-endian 16-bit tag, 16-bit rights and 32-bit id, in order.
inline std::string AclBytes(std::vector<AclEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string out;
  auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.rights, 2);
    put(e.id, 4);
  }
  return out;
}

// The extended attributes of the file at `path`, name to value, or empty.
inline std::map<std::string, std::string> Xattrs(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string names(65536, '\0');
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  if (n <= 0) return out;
  names.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value(65536, '\0');
    const ssize_t v = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (v >= 0) out[name] = value.substr(0, static_cast<std::size_t>(v));
  }
  return out;
}

inline bool SetXattr(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

}  // namespace folioset::testing
