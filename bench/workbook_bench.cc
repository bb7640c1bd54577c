// The workbook beside the CSV, on 5000 realistic books in memory: writing
// each, and reading each back into an empty list. A workbook should cost a
// small multiple of the CSV, and both well under a second. They measure;
// they assert nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "exchange/csv.h"
#include "exchange/workbook.h"
#include "realistic_books.h"

namespace folioset::bench {
namespace {

struct Books {
  Books() {
    AppendTo(*full, RealisticBooks(kMaxBooks));
    AppendCsvHeader(CsvStyle::kPlain, csv);
    AppendCsvRows(full->Data(), full->Count(), CsvStyle::kPlain, csv);
    if (!WriteXlsx(full->Data(), full->Count(), xlsx).ok) std::abort();
  }
  std::unique_ptr<BookTable> full = std::make_unique<BookTable>();
  std::string csv;
  std::string xlsx;
};

Books& Shared() {
  static Books b;
  return b;
}

void BM_CsvExport(benchmark::State& state) {
  const BookTable& table = *Shared().full;
  for (auto _ : state) {
    std::string out;
    AppendCsvHeader(CsvStyle::kPlain, out);
    AppendCsvRows(table.Data(), table.Count(), CsvStyle::kPlain, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(Shared().csv.size());
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);

void BM_XlsxExport(benchmark::State& state) {
  const BookTable& table = *Shared().full;
  for (auto _ : state) {
    std::string out;
    if (!WriteXlsx(table.Data(), table.Count(), out).ok) state.SkipWithError("not written");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(Shared().xlsx.size());
}
BENCHMARK(BM_XlsxExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each read goes into an empty list, made anew in the same memory.
void BM_CsvImport(benchmark::State& state) {
  const auto table = std::make_unique<BookTable>();
  const ImportOptions options;
  for (auto _ : state) {
    new (table.get()) BookTable();
    const ImportReport report = ImportCsv(Shared().csv, options, *table);
    if (report.errors != 0 || table->Count() != kMaxBooks) state.SkipWithError("not read");
  }
}
BENCHMARK(BM_CsvImport)->Unit(benchmark::kMillisecond);

void BM_XlsxImport(benchmark::State& state) {
  const auto table = std::make_unique<BookTable>();
  const ImportOptions options;
  for (auto _ : state) {
    new (table.get()) BookTable();
    const WorkbookImport read = ImportWorkbook(Shared().xlsx, options, *table);
    if (read.refusal != WorkbookRefusal::kNone || read.report.errors != 0 ||
        table->Count() != kMaxBooks) {
      state.SkipWithError("not read");
    }
  }
}
BENCHMARK(BM_XlsxImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace folioset::bench

BENCHMARK_MAIN();
