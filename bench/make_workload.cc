// Writes the inputs of bench/run into one directory, all describing the same
// books: the data file, the SQL that builds the same table in sqlite3, and
// the scripts that the program and sqlite3 are fed.
//
//   folioset_make_workload DIR [BOOKS]
//
// FOLIOSET.dat   BOOKS books, as the program saves them
// empty.dat      a data file holding no books
// inserts.sql    the same books as INSERTs in one transaction, synchronous=full
// enter.txt      menu item 1 typing all the books in, as a user would
// list.txt       menu item 5
// search.txt     100 searches, through menu item 3
// search.sql     the same 100 searches as SELECTs
// books.csv      the books as folioset-csv exports them
// import.sql     sqlite3 importing books.csv into a new table, synchronous=full
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "exchange/csv.h"
#include "realistic_books.h"
#include "storage/data_file.h"

namespace {

using folioset::bench::TextBook;

constexpr int kSearches = 100;
// Every tenth search looks for a text that no book has.
constexpr int kMissEvery = 10;

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

void Put(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f.flush()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

const std::string& Field(const TextBook& b, int which) {
  switch (which) {
    case 0:
      return b.title;
    case 1:
      return b.author;
    case 2:
      return b.publisher;
    default:
      return b.genre;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [BOOKS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int n = argc == 3 ? std::atoi(argv[2]) : folioset::kMaxBooks;
  if (n < 1 || n > folioset::kMaxBooks) {
    std::fprintf(stderr, "BOOKS must be 1 to %d\n", folioset::kMaxBooks);
    return 2;
  }
  const auto books = folioset::bench::RealisticBooks(n);

  auto table = std::make_unique<folioset::BookTable>();
  folioset::bench::AppendTo(*table, books);
  if (folioset::SaveBooks(*table, folioset::PosixFileOps(), (dir + "/FOLIOSET.dat").c_str()) !=
      folioset::FileStatus::kSaved) {
    std::fprintf(stderr, "cannot save %s/FOLIOSET.dat\n", dir.c_str());
    return 1;
  }
  Put(dir + "/empty.dat", std::string(4, '\0'));
  std::string csv;
  folioset::AppendCsvHeader(folioset::CsvStyle::kPlain, csv);
  folioset::AppendCsvRows(table->Data(), table->Count(), folioset::CsvStyle::kPlain, csv);
  Put(dir + "/books.csv", csv);
  // The shell's .import runs in one transaction and makes the table from the
  // header line.
  Put(dir + "/import.sql", "PRAGMA synchronous=full;\n.import --csv books.csv book\n");

  std::string sql =
      "PRAGMA synchronous=full;\n"
      "CREATE TABLE book(number INTEGER, title TEXT, author TEXT, publisher TEXT, genre TEXT,"
      " copyright INTEGER, edition INTEGER, pages INTEGER);\n"
      "BEGIN;\n";
  std::string enter = "1\n";
  for (int i = 0; i < n; ++i) {
    const TextBook& b = books[static_cast<std::size_t>(i)];
    sql += "INSERT INTO book VALUES(" + std::to_string(i + 1) + "," + Quoted(b.title) + "," +
           Quoted(b.author) + "," + Quoted(b.publisher) + "," + Quoted(b.genre) + "," +
           std::to_string(b.copyright) + "," + std::to_string(b.edition) + "," +
           std::to_string(b.pages) + ");\n";
    enter += b.title + "\n" + b.author + "\n" + b.publisher + "\n" + b.genre + "\n" +
             std::to_string(b.copyright) + "\n" + std::to_string(b.edition) + "\n" +
             std::to_string(b.pages) + "\n";
  }
  sql += "COMMIT;\n";
  // A full table ends the batch by itself; otherwise an empty title does.
  if (n < folioset::kMaxBooks) enter += "\n";
  Put(dir + "/inserts.sql", sql);
  Put(dir + "/enter.txt", enter);
  Put(dir + "/list.txt", "5\n");

  std::string search, select;
  for (int i = 0; i < kSearches; ++i) {
    std::string key;
    if (i % kMissEvery == kMissEvery - 1) {
      key = "No Such Book " + std::to_string(i);
    } else {
      // Spread over the table and over the four fields in turn.
      const auto pick = static_cast<std::size_t>((i * 2654435761ULL) % static_cast<unsigned>(n));
      key = Field(books[pick], i % 4);
    }
    search += "3\n" + key + "\n";
    const std::string q = Quoted(key);
    select += "SELECT * FROM book WHERE title=" + q + " OR author=" + q + " OR publisher=" + q +
              " OR genre=" + q + ";\n";
  }
  Put(dir + "/search.txt", search);
  Put(dir + "/search.sql", select);
  return 0;
}
