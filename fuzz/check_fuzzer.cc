// folioset-check's reading and repair fed arbitrary bytes as the data file.
// Whatever the bytes, the check must not crash or look at anything but the
// bytes there are: its findings must be the ones the file layout gives,
// worked out here without it. The repair must keep the bytes whole aside (by
// a link, or by a copy where it cannot link) and save a file that the check
// then finds sound, with every whole record of the first 5000 in it but
// those of zero bytes only, and never one of those.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "memory_files.h"
#include "storage/check_file.h"
#include "storage/data_file.h"

namespace folioset {
namespace {

using fuzzing::kCopyPath;
using fuzzing::kPath;
using fuzzing::MemoryFiles;

// One table lives for the whole run: 3 MB is too much to allocate per input.
BookTable& FreshTable() {
  alignas(BookTable) static unsigned char storage[sizeof(BookTable)];
  return *new (storage) BookTable;
}

bool AllZero(const std::uint8_t* record) {
  return std::all_of(record, record + 608, [](std::uint8_t b) { return b == 0; });
}

// The offsets of texts without a terminator in the first 5000 whole
// records, and of numbers that are not positions, from the layout alone;
// `book_like`: whether one of those records has a terminated text;
// `zeros`: the offsets of those of zero bytes only, which say nothing else;
// `doubles`: those of records that hold the book of the record before, not
// of zero bytes: the same texts up to their ends, or cut to 1 byte less than
// their fields, and the same three numbers after them.
// `apart`: the offset and the position from 1 of the first record holding the
// same book, for each record that holds a book an earlier record holds too,
// but not the one right before it: what a save in place of a new order, cut
// short, may leave far from its twin.
void RecordFindings(const std::uint8_t* data, std::size_t size, std::vector<std::int64_t>& texts,
                    std::vector<std::int64_t>& numbers, std::vector<std::int64_t>& zeros,
                    std::vector<std::int64_t>& doubles,
                    std::vector<std::pair<std::int64_t, int>>& apart, bool& book_like) {
  const std::size_t fields[][2] = {{4, 200}, {204, 150}, {354, 120}, {474, 120}};
  std::map<std::string, int> first;
  for (std::size_t k = 0; k < kMaxBooks && 4 + 608 * (k + 1) <= size; ++k) {
    const std::uint8_t* r = data + 4 + 608 * k;
    const std::uint8_t* before = k > 0 ? r - 608 : r;
    if (k > 0 && !AllZero(r) && !AllZero(before) && std::memcmp(r + 596, before + 596, 12) == 0 &&
        std::all_of(std::begin(fields), std::end(fields), [&](const auto& f) {
          for (std::size_t i = 0; i + 1 < f[1]; ++i) {
            if (r[f[0] + i] != before[f[0] + i]) return false;
            if (r[f[0] + i] == 0) return true;
          }
          return true;
        })) {
      doubles.push_back(static_cast<std::int64_t>(4 + 608 * k));
    }
    if (AllZero(r)) {
      zeros.push_back(static_cast<std::int64_t>(4 + 608 * k));
      continue;
    }
    // The book, as each text reads up to its end or to a byte less than its
    // field, and the three numbers after the texts.
    std::string book;
    for (const auto& f : fields) {
      const auto* text = reinterpret_cast<const char*>(r + f[0]);
      book.append(text, std::find(text, text + f[1] - 1, '\0'));
      book.push_back('\0');
    }
    book.append(reinterpret_cast<const char*>(r + 596), 12);
    const auto seen = first.emplace(book, static_cast<int>(k + 1));
    const bool next_to_twin =
        !doubles.empty() && doubles.back() == static_cast<std::int64_t>(4 + 608 * k);
    if (!seen.second && !next_to_twin) {
      apart.emplace_back(static_cast<std::int64_t>(4 + 608 * k), seen.first->second);
    }
    if (fuzzing::Le32(r) != k + 1) {
      numbers.push_back(static_cast<std::int64_t>(4 + 608 * k));
    }
    for (const auto& f : fields) {
      if (std::memchr(r + f[0], 0, f[1]) == nullptr) {
        texts.push_back(static_cast<std::int64_t>(4 + 608 * k + f[0]));
      } else {
        book_like = true;
      }
    }
  }
}

}  // namespace
}  // namespace folioset

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace folioset;
  const auto ssize = static_cast<std::int64_t>(size);

  // The report.
  MemoryFiles input(data, size);
  FileCheck check;
  FUZZ_CHECK(CheckBooks(input, kPath, check));
  FUZZ_CHECK(!check.missing);
  FUZZ_CHECK(check.size == ssize);
  // Nothing past the last record that is examined is read: the rest is known
  // from the file's size.
  FUZZ_CHECK(input.furthest() <= 4 + 608 * static_cast<std::size_t>(kMaxBooks));
  const std::int64_t whole = size < 4 ? 0 : (ssize - 4) / 608;
  FUZZ_CHECK(check.whole == whole);
  const std::int64_t count = size < 4 ? -1 : static_cast<std::int32_t>(fuzzing::Le32(data));
  const bool loadable = count >= 0 && count <= kMaxBooks && whole >= count;
  FUZZ_CHECK(check.loadable == loadable);
  FUZZ_CHECK(check.loads == (loadable ? count : 0));

  std::vector<std::int64_t> texts, numbers, zeros, doubles;
  std::vector<std::pair<std::int64_t, int>> apart, found_apart;
  bool book_like = false;
  RecordFindings(data, size, texts, numbers, zeros, doubles, apart, book_like);
  const std::int64_t read = std::min<std::int64_t>(whole, kMaxBooks);
  const auto zero_records = static_cast<std::int64_t>(zeros.size());
  FUZZ_CHECK(check.zeros == zero_records);
  // No book-like record, or without whole records but of zero bytes, first
  // bytes that no count from 0 to 5000 begins with.
  std::uint32_t least_count = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) least_count |= std::uint32_t{data[i]} << (8 * i);
  FUZZ_CHECK(check.foreign == (read > zero_records ? !book_like : least_count > 5000));
  std::vector<std::int64_t> found_texts, found_numbers;
  int about_size = 0;
  int about_zeros = 0;
  int about_doubles = 0;
  std::int64_t last = 0;
  for (const Finding& f : check.findings) {
    FUZZ_CHECK(f.offset >= last && f.offset <= ssize);
    last = f.offset;
    if (f.kind == Finding::kUnterminatedText) {
      found_texts.push_back(f.offset);
    } else if (f.kind == Finding::kNumberNotPosition) {
      found_numbers.push_back(f.offset);
    } else if (f.kind == Finding::kZeroRecords) {
      // One finding for them all: the first, and how many.
      ++about_zeros;
      FUZZ_CHECK(!zeros.empty() && f.offset == zeros.front() && f.records == zero_records);
      FUZZ_CHECK(f.book == 1 + static_cast<int>((f.offset - 4) / 608));
    } else if (f.kind == Finding::kDoubledBook && f.same_as != 0) {
      // One note each, naming the first record that holds the same book.
      found_apart.emplace_back(f.offset, f.same_as);
      FUZZ_CHECK(f.book == 1 + static_cast<int>((f.offset - 4) / 608) && f.same_as < f.book);
    } else if (f.kind == Finding::kDoubledBook) {
      // One note for them all next to their twins: the first, and how many.
      ++about_doubles;
      FUZZ_CHECK(!doubles.empty() && f.offset == doubles.front() &&
                 f.records == static_cast<std::int64_t>(doubles.size()));
      FUZZ_CHECK(f.book == 1 + static_cast<int>((f.offset - 4) / 608));
    } else {
      ++about_size;
    }
  }
  FUZZ_CHECK(found_texts == texts);
  FUZZ_CHECK(found_numbers == numbers);
  FUZZ_CHECK(about_zeros == (zeros.empty() ? 0 : 1));
  FUZZ_CHECK(about_doubles == (doubles.empty() ? 0 : 1));
  FUZZ_CHECK(found_apart == apart);
  const bool exact = loadable && ssize == 4 + 608 * count;
  FUZZ_CHECK(check.Sound() == (exact && texts.empty() && zeros.empty()));
  FUZZ_CHECK((about_size == 0) == exact);

  // The repair, whatever the verdict: it must make any bytes sound. It keeps
  // the damaged file by a link where it may, and by a copy where it may not.
  for (const bool on_disk : {true, false}) {
    BookTable& table = FreshTable();
    MemoryFiles files(data, size, on_disk);
    Repair repair;
    StepFailure failed;
    FUZZ_CHECK(RepairBooks(table, files, kPath, repair, &failed));
    FUZZ_CHECK(repair.kept == kCopyPath);
    FUZZ_CHECK(files.linked() == on_disk);
    const std::string copy = files.copy();
    FUZZ_CHECK(copy.size() == size && (size == 0 || std::memcmp(copy.data(), data, size) == 0));
    FUZZ_CHECK(files.renamed());
    const int kept = static_cast<int>(read - zero_records);
    FUZZ_CHECK(check.Keeps() == kept);
    FUZZ_CHECK(repair.books == kept && table.Count() == kept);
    FUZZ_CHECK(repair.texts_cut == static_cast<int>(texts.size()));
    const std::string saved = files.saved();
    FUZZ_CHECK(saved.size() == 4 + 608 * static_cast<std::size_t>(kept));
    FUZZ_CHECK(repair.dropped ==
               (size < 4 ? ssize : ssize - static_cast<std::int64_t>(saved.size())));

    MemoryFiles reread(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size());
    FileCheck again;
    FUZZ_CHECK(CheckBooks(reread, kPath, again));
    FUZZ_CHECK(again.Sound());
    FUZZ_CHECK(again.loads == kept);
    FUZZ_CHECK(again.zeros == 0);
    // The records are the ones stored, in their order but for those of zero
    // bytes, texts cut as the loader cuts them; none of them zero bytes.
    std::size_t from = 4;
    auto zero = zeros.begin();
    for (int k = 0; k < kept; ++k, from += 608) {
      for (; zero != zeros.end() && *zero == static_cast<std::int64_t>(from); ++zero) from += 608;
      const std::size_t at = 4 + 608 * static_cast<std::size_t>(k);
      FUZZ_CHECK(!AllZero(reinterpret_cast<const std::uint8_t*>(saved.data()) + at));
      FUZZ_CHECK(saved.compare(at, 608, fuzzing::ExpectedRecord(data + from)) == 0);
    }
  }
  return 0;
}
