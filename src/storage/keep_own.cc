#include "storage/keep_own.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "books/book_fields.h"
#include "storage/coding.h"
#include "storage/data_file.h"
#include "storage/directory.h"
#include "storage/name_beside.h"
#include "storage/new_file.h"
#include "storage/whole_io.h"

namespace folioset {
namespace {

// FOLIOSET.dat.mine- and a name nobody can foresee.
std::string OwnSuffix(int) { return ".mine-" + UnforeseeableName(); }
constexpr int kOwnTries = 100;

// Makes the directory of `target` where it is missing and its parent is
// there: a place of the user's own, such as ~/.local/state/folioset. The one
// step here not behind FileOps, which makes no directories.
void MakeDirectoryOf(FileOps& files, const std::string& target) {
  const std::string dir = DirectoryOf(target);
  struct stat st;
  if (files.Lstat(dir.c_str(), &st) == 0) return;
  const std::string parent = DirectoryOf(dir);
  if (parent != dir && files.Lstat(parent.c_str(), &st) != 0) MakeDirectoryOf(files, dir);
  ::mkdir(dir.c_str(), 0700);
}

}  // namespace

bool KeepOwnContent(FileOps& files, const std::string& target, const Content& content,
                    std::string& kept, StepFailure& why) {
  NewFile own{OwnSuffix, kOwnTries};
  std::string step;
  if (!CreateNewFile(files, target, own, step)) {
    why = {own.name, step, errno};
    return false;
  }
  const char* failed = nullptr;
  if (!WriteFull(files, own.fd, content.header.data, content.header.size) ||
      !WriteFull(files, own.fd, content.records.data, content.records.size)) {
    failed = "write";
  } else if (files.Fsync(own.fd) != 0) {
    failed = "fsync";
  } else if (!NameNewFile(files, target, own)) {
    failed = "link";
  }
  if (failed != nullptr) why = {own.name, failed, errno};
  // close is never retried: after EINTR the descriptor may already be gone.
  if (files.Close(own.fd) != 0 && failed == nullptr) {
    failed = "close";
    why = {own.name, failed, errno};
  }
  const std::string dir = DirectoryOf(target);
  if (failed == nullptr && !SyncDirectory(files, dir)) {
    failed = "sync directory";
    why = {dir, failed, errno};
  }
  if (failed == nullptr) {
    kept = own.name;
    return true;
  }
  if (own.named) files.Unlink(own.name.c_str());
  return false;
}

bool KeepBooksAside(const BookTable& table, FileOps& files, const std::vector<std::string>& targets,
                    std::string& kept, std::vector<StepFailure>& why) {
  const int count = table.Count();
  unsigned char header[kCountBytes];
  PutLe32(static_cast<std::uint32_t>(count), header);
  // The records as the file holds them: numbers little-endian whatever the
  // host. A copy, as the table must not change under a failed save.
  std::string records(kRecordBytes * static_cast<std::size_t>(count), '\0');
  if (count > 0) std::memcpy(&records[0], table.Data(), records.size());
  for (int i = 0; i < count; ++i) {
    auto* record = reinterpret_cast<unsigned char*>(&records[kRecordBytes * i]);
    for (const BookField& f : kAllFields) {
      if (f.kind == FieldKind::kNumber) {
        PutLe32(NumberOf(table.Data()[i], f), record + f.offset);
      }
    }
  }
  const Content content = {{header, sizeof header},
                           {records.data(), records.size()},
                           kRecordBytes,
                           {nullptr, 0},
                           sizeof(Book::number),
                           false};
  why.clear();
  for (const std::string& target : targets) {
    MakeDirectoryOf(files, target);
    StepFailure failure;
    if (KeepOwnContent(files, target, content, kept, failure)) return true;
    why.push_back(failure);
  }
  return false;
}

}  // namespace folioset
