// Microbenchmarks on a full table of 5000 realistic books: loading the data
// file, checking it as folioset-check does, saving it, formatting the whole
// listing, a search that finds nothing, and folioset-html's page. They measure; they assert
// nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/digest.h"
#include "console/commands.h"
#include "exchange/app_shapes.h"
#include "exchange/csv.h"
#include "exchange/html_page.h"
#include "realistic_books.h"
#include "storage/check_file.h"
#include "storage/data_file.h"

namespace folioset::bench {
namespace {

// A scratch directory holding one saved full table, removed at exit.
class Workspace {
 public:
  Workspace() {
    char name[] = "/tmp/folioset-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    dir_ = name;
    AppendTo(*full_, RealisticBooks(kMaxBooks));
    if (SaveBooks(*full_, PosixFileOps(), File().c_str()) != FileStatus::kSaved) std::abort();
  }
  ~Workspace() {
    ::unlink(File().c_str());
    ::rmdir(dir_.c_str());
  }
  std::string File() const { return dir_ + "/FOLIOSET.dat"; }
  BookTable& full() { return *full_; }

 private:
  std::string dir_;
  // 3 MB: too much for the stack.
  std::unique_ptr<BookTable> full_ = std::make_unique<BookTable>();
};

Workspace& Shared() {
  static Workspace w;
  return w;
}

void BM_Load(benchmark::State& state) {
  const std::string file = Shared().File();
  auto table = std::make_unique<BookTable>();
  for (auto _ : state) {
    // Emptied in place, as the program's table starts: the books' storage
    // is left as it is, only the count goes back to 0.
    new (table.get()) BookTable;
    if (LoadBooks(*table, PosixFileOps(), file.c_str()) != FileStatus::kLoaded) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(table->Count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(4 + 608 * kMaxBooks));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);

// folioset-check's report of a full, sound file: every record looked at.
void BM_Check(benchmark::State& state) {
  const std::string file = Shared().File();
  for (auto _ : state) {
    FileCheck check;
    if (!CheckBooks(PosixFileOps(), file.c_str(), check) || !check.Sound()) {
      state.SkipWithError("check failed");
      break;
    }
    benchmark::DoNotOptimize(check.whole);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(4 + 608 * kMaxBooks));
}
BENCHMARK(BM_Check)->Unit(benchmark::kMicrosecond);

// Includes the fsync of the file and of its directory, as every save does.
void BM_Save(benchmark::State& state) {
  const std::string file = Shared().File();
  for (auto _ : state) {
    if (SaveBooks(Shared().full(), PosixFileOps(), file.c_str()) != FileStatus::kSaved) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(4 + 608 * kMaxBooks));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two digests of a save of 5000 books: the file as found, checked
// against the one the run read, and the content written. Argument 0: by the
// processor's instruction where it has one; 1: by the plain code that
// stands in for it elsewhere.
void BM_SaveDigests(benchmark::State& state) {
  std::string bytes;
  {
    std::FILE* f = std::fopen(Shared().File().c_str(), "rb");
    if (f == nullptr) std::abort();
    char piece[65536];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) bytes.append(piece, n);
    std::fclose(f);
  }
  const bool plain = state.range(0) != 0;
  if (!plain && !Digest::HasInstruction()) {
    state.SkipWithError("this processor has no AES instruction");
    return;
  }
  // The plain code's time hangs on no key: any will do.
  const Digest::Key key = {};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      Digest digest = plain ? Digest(key, Digest::Path::kPortable) : Digest();
      digest.Add(bytes.data(), 4);
      digest.Add(bytes.data() + 4, bytes.size() - 4);
      benchmark::DoNotOptimize(digest.Value());
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_SaveDigests)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ShowAll(benchmark::State& state) {
  BookTable& table = Shared().full();
  Input in("");
  std::size_t bytes = 0;
  for (auto _ : state) {
    Output out;
    Session s{table, in, out, PosixFileOps(), ""};
    ShowBooks(s);
    bytes = out.Captured().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ShowAll)->Unit(benchmark::kMicrosecond);

void BM_SearchNoMatch(benchmark::State& state) {
  BookTable& table = Shared().full();
  for (auto _ : state) {
    Input in("No Such Book Anywhere\n");
    Output out;
    Session s{table, in, out, PosixFileOps(), ""};
    SearchBooks(s);
    if (out.Captured() != "Enter keyword(s) for search: \nNot Found.\n\n") {
      state.SkipWithError("the search found something");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMaxBooks);
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMicrosecond);

// folioset-html's page of the full list, in memory: escaping, charts and
// all, without the write. The mark is a few milliseconds.
void BM_HtmlPage(benchmark::State& state) {
  const BookTable& table = Shared().full();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string page;
    std::vector<TextNotUtf8> not_utf8;
    AppendHtmlPage(table.Data(), table.Count(), page, &not_utf8);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HtmlPage)->Unit(benchmark::kMillisecond);

// The full list as folioset-csv exports it, read back into an empty table,
// as `folioset-csv import` reads it before its save: argument 0 the plain
// form, 1 the Excel form with --excel. bench/run holds the plain one to a
// bound.
void BM_CsvImport(benchmark::State& state) {
  const bool excel = state.range(0) != 0;
  const CsvStyle style = excel ? CsvStyle::kExcel : CsvStyle::kPlain;
  std::string csv;
  AppendCsvHeader(style, csv);
  AppendCsvRows(Shared().full().Data(), Shared().full().Count(), style, csv);
  ImportOptions options;
  options.excel = excel;
  auto table = std::make_unique<BookTable>();
  for (auto _ : state) {
    new (table.get()) BookTable;
    const ImportReport report = ImportCsv(csv, options, *table);
    if (report.errors != 0 || report.books != kMaxBooks || !report.lines.empty()) {
      state.SkipWithError("the import failed");
      break;
    }
  }
  // The books must come back as they went out.
  if (std::memcmp(table->Data(), Shared().full().Data(), sizeof(Book) * kMaxBooks) != 0) {
    state.SkipWithError("the imported books differ from the exported ones");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(csv.size()));
}
BENCHMARK(BM_CsvImport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The full list as a Goodreads library export, read into an empty table:
// once by its columns alone, as --columns reads it, and once as --from
// goodreads reads it, with names joined and every value checked for what
// an app writes. The second should cost at most twice the first.
void ImportGoodreadsShape(benchmark::State& state, bool from_app) {
  static const std::string csv = [] {
    std::string out;
    const BookTable& table = Shared().full();
    AppendGoodreadsCsv(table.Data(), table.Count(), out);
    return out;
  }();
  ImportOptions options;
  options.columns = GoodreadsColumns();
  if (from_app) options.app = "goodreads";
  auto table = std::make_unique<BookTable>();
  for (auto _ : state) {
    new (table.get()) BookTable;
    const ImportReport report = ImportCsv(csv, options, *table);
    if (report.errors != 0 || report.books != kMaxBooks) {
      state.SkipWithError("the import failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(csv.size()));
}
void BM_CsvImportGoodreadsByColumns(benchmark::State& state) { ImportGoodreadsShape(state, false); }
BENCHMARK(BM_CsvImportGoodreadsByColumns)->Unit(benchmark::kMicrosecond);
void BM_CsvImportFromGoodreads(benchmark::State& state) { ImportGoodreadsShape(state, true); }
BENCHMARK(BM_CsvImportFromGoodreads)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace folioset::bench

BENCHMARK_MAIN();
