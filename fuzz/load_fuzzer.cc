// The loader fed arbitrary bytes as the data file. Whatever the bytes, it must
// not crash or read past a field, it must never hold more than 5000 books,
// its verdict must be the one the file layout gives, and saving what it
// loaded must give a well-formed file with the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fuzz_check.h"
#include "memory_files.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

using fuzzing::kPath;
using fuzzing::MemoryFiles;

// The count word: little-endian, signed.
std::int32_t Count(const std::uint8_t* data) {
  return static_cast<std::int32_t>(fuzzing::Le32(data));
}

// Two tables live for the whole run: 3 MB each is too much to allocate per
// input. Placement new gives each input an empty table without clearing the
// storage, as the program's own table starts.
BookTable& FreshTable(int which) {
  alignas(BookTable) static unsigned char storage[2][sizeof(BookTable)];
  return *new (storage[which]) BookTable;
}

// What the layout says of these bytes, worked out without the loader.
FileStatus Expected(const std::uint8_t* data, std::size_t size) {
  if (size < kCountBytes) return FileStatus::kReadCountError;
  const std::int32_t count = Count(data);
  if (count < 0 || count > kMaxBooks) return FileStatus::kCountOutOfRange;
  if (size < kCountBytes + kRecordBytes * static_cast<std::size_t>(count)) {
    return FileStatus::kReadDataError;
  }
  return FileStatus::kLoaded;
}

}  // namespace
}  // namespace folioset

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  BookTable& loaded = FreshTable(0);
  MemoryFiles input(data, size);
  StepFailure failed;
  LoadReport report;
  const FileStatus status = LoadBooks(loaded, input, kPath, &failed, &report);
  FUZZ_CHECK(status == Expected(data, size));
  // No step fails in memory: every refusal is for the content, and says
  // why; a load tells something only of bytes it ignores.
  FUZZ_CHECK(!failed.happened() && report.error == 0);
  FUZZ_CHECK(report.damage.has_value() ==
             (status != FileStatus::kLoaded ||
              size > kCountBytes + kRecordBytes * static_cast<std::size_t>(Count(data))));
  if (report.damage) {
    FUZZ_CHECK(report.damage->offset >= 0 &&
               report.damage->offset <= static_cast<std::int64_t>(size));
  }
  FUZZ_CHECK(loaded.Count() >= 0 && loaded.Count() <= kMaxBooks);
  if (status != FileStatus::kLoaded) {
    // Refused whole: nothing half-loaded.
    FUZZ_CHECK(loaded.Count() == 0);
    return 0;
  }
  const int count = Count(data);
  FUZZ_CHECK(loaded.Count() == count);

  // Saving writes the count and then every record as loaded, nothing more.
  MemoryFiles output(nullptr, 0);
  FUZZ_CHECK(SaveBooks(loaded, output, kPath) == FileStatus::kSaved);
  FUZZ_CHECK(output.renamed());
  const std::string& saved = output.saved();
  FUZZ_CHECK(saved.size() == kCountBytes + kRecordBytes * static_cast<std::size_t>(count));
  FUZZ_CHECK(saved.compare(0, kCountBytes, reinterpret_cast<const char*>(data), kCountBytes) == 0);
  for (int k = 0; k < count; ++k) {
    const std::size_t at = kCountBytes + kRecordBytes * static_cast<std::size_t>(k);
    FUZZ_CHECK(saved.compare(at, kRecordBytes, fuzzing::ExpectedRecord(data + at)) == 0);
  }

  // And what was saved loads back to the same table.
  BookTable& again = FreshTable(1);
  MemoryFiles reread(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
  FUZZ_CHECK(LoadBooks(again, reread, kPath) == FileStatus::kLoaded);
  FUZZ_CHECK(again.Count() == count);
  FUZZ_CHECK(std::memcmp(again.Data(), loaded.Data(), sizeof(Book) * count) == 0);
  return 0;
}
