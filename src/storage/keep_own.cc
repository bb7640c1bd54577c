#include "storage/keep_own.h"

#include <sys/stat.h>

#include <cstring>

#include "base/coding.h"
#include "books/book_fields.h"
#include "storage/beside.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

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

// Readable and writable by its maker alone.
constexpr mode_t kPrivateMode = 0600;

}  // namespace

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
      if (f.kind == FieldKind::kNumber) PutLe32(NumberOf(table.Data()[i], f), record + f.offset);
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
    BesideFile own(Beside::kOwn);
    StepFailure failure;
    if (MakeBeside(files, target, {&content, -1, 0}, kPrivateMode, nullptr, own, failure) ==
        Made::kDone) {
      kept = own.name;
      return true;
    }
    why.push_back(failure);
  }
  return false;
}

}  // namespace folioset
