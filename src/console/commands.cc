#include "console/commands.h"

#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "books/book_fields.h"
#include "console/process_edge.h"

namespace folioset {
namespace {

// How each given field is asked for, in the order of kGivenFields. Enter asks
// for the title in words of its own, as an empty one ends the batch.
constexpr const char* kPrompts[] = {
    "Enter title: ",          "Enter author name: ",           "Enter bublisher: ",
    "Enter genre: ",          "Enter copyright date <year>: ", "Enter edition: ",
    "Enter number of pages: "};
static_assert(std::size(kPrompts) == kGivenFields.size(), "a prompt for every given field");

// The labels of a shown book's lines, in the order of kAllFields.
constexpr std::string_view kLabels[] = {"Number: ", "Title: ",     "Author: ",  "Publisher: ",
                                        "Genre: ",  "Copyright: ", "Edition: ", "Pages: "};
static_assert(std::size(kLabels) == kAllFields.size(), "a label for every field");

// Reads a text answer for EnterBooks into its field. A typed zero byte ends
// the text, so what followed it on the line is cleared with the rest: as in
// an edited field, every byte after the terminator is zero.
void EnterText(Session& s, const char* prompt, char* field, std::size_t size) {
  s.out.Write(prompt);
  s.in.ReadLine(field, size);
  const std::size_t len = std::strlen(field);
  std::memset(field + len, 0, size - len);
}

// Reads a text answer for EditBook: a non-empty line replaces the field.
void EditText(Session& s, const char* prompt, char* field, std::size_t size) {
  s.out.Write(prompt);
  char line[kTitleSize];
  s.in.ReadLine(line, size);
  if (line[0] == '\0') return;
  std::memset(field, 0, size);
  std::memcpy(field, line, std::strlen(line));
}

// Numbers are kept modulo 2^32, so a typed -1 becomes 4294967295.
void EditNumber(Session& s, const char* prompt, Book& b, const BookField& f) {
  s.out.Write(prompt);
  char line[kNumberLineSize];
  s.in.ReadLine(line, sizeof line);
  if (line[0] != '\0') SetNumber(b, f, static_cast<std::uint32_t>(ParseNumber(line)));
}

std::uint32_t AskNumber(Session& s, const char* prompt) {
  s.out.Write(prompt);
  return static_cast<std::uint32_t>(ReadNumber(s.in));
}

// Asks for a record number. Returns its position, or 0 when no book is meant:
// 0 and text without digits end the command silently, and numbers outside
// the table (negative ones too) are answered "Not Found.".
int AskPosition(Session& s, const char* prompt) {
  s.out.Write(prompt);
  const std::int32_t n = ReadNumber(s.in);
  s.out.Write("\n");
  if (n == 0) return 0;
  if (n < 0 || n > s.table.Count()) {
    s.out.Write("Not Found.\n\n");
    return 0;
  }
  return n;
}

bool Matches(const Book& b, const char* key, std::size_t len) {
  // Comparing the terminator too makes this a whole-field match; a key that
  // cannot fit a field cannot equal it.
  for (const BookField& f : kTextFields) {
    if (len < f.size && std::memcmp(TextOf(b, f), key, len + 1) == 0) return true;
  }
  return false;
}

// The longest listing of a book: every label, every text at its capacity
// (whole fields are copied), every number at its longest, a line break each.
constexpr std::size_t ListingMax() {
  std::size_t size = 0;
  for (int k = 0; k < kAllFields.size(); ++k) {
    const BookField& f = kAllFields[k];
    size += kLabels[k].size() + (f.kind == FieldKind::kText ? f.size : kMaxDecimal) + 1;
  }
  return size;
}
constexpr std::size_t kListingMax = ListingMax();
static_assert(kListingMax <= Output::kCapacity, "a listing fits the output's buffer");

// One line of the listing, its label, its field and its line break, at
// `out`. The table is walked at compile time, field by field, so that each
// label is a copy of known size and each text one copy of its whole field
// (of known size too), of which the part up to its terminator is kept.
template <int K>
char* PutLine(const Book& b, char* out) {
  constexpr BookField f = kAllFields[K];
  constexpr std::string_view label = kLabels[K];
  std::memcpy(out, label.data(), label.size());
  out += label.size();
  if constexpr (f.kind == FieldKind::kText) {
    const char* text = TextOf(b, f);
    std::memcpy(out, text, f.size);
    out += strnlen(text, f.size);
  } else {
    out = PutDecimal(out, NumberOf(b, f));
  }
  *out++ = '\n';
  return out;
}

template <std::size_t... K>
char* PutListing(const Book& b, char* out, std::index_sequence<K...>) {
  ((out = PutLine<static_cast<int>(K)>(b, out)), ...);
  return out;
}

}  // namespace

void EnterBooks(Session& s) {
  // Books are typed straight into the storage after the table; they join it
  // only once the user ends the batch, so nothing half-typed ever shows.
  Book* slots = s.table.FreeSlots();
  const int room = kMaxBooks - s.table.Count();
  int typed = 0;
  while (typed < room) {
    Book& b = slots[typed];
    std::memset(&b, 0, sizeof b);
    EnterText(s, "Enter title (ENTER to quit): ", b.title, sizeof b.title);
    if (b.title[0] == '\0') {
      s.out.Write("\n");
      break;
    }
    for (int k = 1; k < kGivenFields.size(); ++k) {
      const BookField& f = kGivenFields[k];
      if (f.kind == FieldKind::kText) {
        EnterText(s, kPrompts[k], TextOf(b, f), f.size);
      } else {
        SetNumber(b, f, AskNumber(s, kPrompts[k]));
      }
    }
    s.out.Write("\n");
    ++typed;
  }
  s.table.Append(typed);
  SaveOrExit(s);
}

void EditBook(Session& s) {
  const int p = AskPosition(s, "Enter number to edit: ");
  if (p == 0) return;
  Book& b = s.table.At(p);
  for (int k = 0; k < kGivenFields.size(); ++k) {
    const BookField& f = kGivenFields[k];
    if (f.kind == FieldKind::kText) {
      EditText(s, kPrompts[k], TextOf(b, f), f.size);
    } else {
      EditNumber(s, kPrompts[k], b, f);
    }
  }
  s.out.Write("\nSuccess editing data.\n\n");
  SaveOrExit(s);
}

void ShowBook(Output& out, const Book& b) {
  char* end =
      PutListing(b, out.Reserve(kListingMax), std::make_index_sequence<kAllFields.size()>());
  out.Commit(end);
}

void ShowBooks(Session& s) {
  const int count = s.table.Count();
  for (int p = 1; p <= count; ++p) {
    ShowBook(s.out, s.table.At(p));
    s.out.Put('\n');
  }
}

void SearchBooks(Session& s) {
  s.out.Write("Enter keyword(s) for search: ");
  char key[kTitleSize];
  s.in.ReadLine(key, sizeof key);
  s.out.Write("\n");
  if (key[0] == '\0') return;
  const std::size_t key_len = std::strlen(key);
  bool found = false;
  const int count = s.table.Count();
  for (int p = 1; p <= count; ++p) {
    const Book& b = s.table.At(p);
    if (Matches(b, key, key_len)) {
      ShowBook(s.out, b);
      s.out.Put('\n');
      found = true;
    }
  }
  if (!found) s.out.Write("Not Found.\n\n");
}

void DeleteBook(Session& s) {
  const int p = AskPosition(s, "Enter number to delete: ");
  if (p == 0) return;
  s.table.Remove(p);
  s.out.Write("Success deleting data.\n\n");
  SaveOrExit(s);
}

}  // namespace folioset
