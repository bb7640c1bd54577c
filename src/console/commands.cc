#include "console/commands.h"

#include <signal.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "books/book_fields.h"
#include "console/end_signals.h"
#include "console/line_editor.h"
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

// What Tab completes from at a field's prompt: the values of `only` (or of
// every text field, for null) in the table and in the `extra` books typed in
// this batch. The title is asked to be new, so it completes from nothing.
LineOffer Choices(const Session& s, const BookField* only, const Book* extra = nullptr,
                  int extra_count = 0, std::string_view present = {}) {
  LineOffer offer;
  // Only the line editor offers anything; a script's lines cost nothing more.
  if (!s.in.at_terminal()) return offer;
  offer.present = present;
  if (only != nullptr && only->offset == kGivenFields[0].offset) return offer;
  const BookTable* table = &s.table;
  offer.choices = [table, only, extra, extra_count](std::vector<std::string>& out) {
    const auto add = [&](const Book& b) {
      for (const BookField& f : kTextFields) {
        if (only == nullptr || f.offset == only->offset) out.emplace_back(TextView(b, f));
      }
    };
    for (int p = 1; p <= table->Count(); ++p) add(table->At(p));
    for (int i = 0; i < extra_count; ++i) add(extra[i]);
  };
  return offer;
}

// Whether an interrupt (Ctrl-C) has ended the input while a command asked.
bool Interrupted(const Session& s) { return s.in.ended() && EndSignal() == SIGINT; }

// At a terminal, says on standard error that a text was cut to its field.
void NoteCut(Session& s, const char* name, std::size_t kept) {
  if (!s.in.at_terminal() || s.in.typed() <= kept) return;
  s.out.Flush();
  Diagnose(std::string(name) + ": " + std::to_string(s.in.typed()) + " bytes, kept " +
           std::to_string(kept) + " (cut at a character)");
}

// At a terminal, says on standard error that a number was not read as typed
// (other characters after its digits, none at all, or out of range), and
// what it was read as.
void NoteNumber(Session& s, const char* name, const char* line, std::uint32_t value) {
  if (!s.in.at_terminal() || line[0] == '\0' || NumberAsTyped(line)) return;
  s.out.Flush();
  Diagnose(std::string(name) + ": read as " + std::to_string(value));
}

// Reads a text answer for EnterBooks into its field. A typed zero byte ends
// the text, so what followed it on the line is cleared with the rest: as in
// an edited field, every byte after the terminator is zero.
void EnterText(Session& s, const char* prompt, const BookField& f, Book& b,
               const LineOffer& offer) {
  char* field = TextOf(b, f);
  s.out.Write(prompt);
  s.in.ReadLine(field, f.size, offer);
  const std::size_t len = std::strlen(field);
  std::memset(field + len, 0, f.size - len);
  NoteCut(s, f.name, len);
}

// Reads a text answer for EditBook: a non-empty line replaces the field.
void EditText(Session& s, const char* prompt, Book& b, const BookField& f) {
  s.out.Write(prompt);
  char* field = TextOf(b, f);
  char line[kTitleSize];
  s.in.ReadLine(line, f.size, Choices(s, &f, nullptr, 0, TextView(b, f)));
  if (line[0] == '\0') return;
  NoteCut(s, f.name, std::strlen(line));
  std::memset(field, 0, f.size);
  std::memcpy(field, line, std::strlen(line));
}

// Numbers are kept modulo 2^32, so a typed -1 becomes 4294967295.
void EditNumber(Session& s, const char* prompt, Book& b, const BookField& f) {
  s.out.Write(prompt);
  char line[kNumberLineSize];
  LineOffer offer;
  const std::string present = s.in.at_terminal() ? std::to_string(NumberOf(b, f)) : "";
  offer.present = present;
  s.in.ReadLine(line, sizeof line, offer);
  if (line[0] == '\0') return;
  const auto value = static_cast<std::uint32_t>(ParseNumber(line));
  NoteNumber(s, f.name, line, value);
  SetNumber(b, f, value);
}

std::uint32_t AskNumber(Session& s, const char* prompt, const char* name) {
  s.out.Write(prompt);
  char line[kNumberLineSize];
  s.in.ReadLine(line, sizeof line);
  const auto value = static_cast<std::uint32_t>(ParseNumber(line));
  NoteNumber(s, name, line, value);
  return value;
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

// The bytes of a text the listing copies first, where nearly every text ends:
// four 16-byte lanes.
constexpr std::size_t kShortText = 64;

// The length of the text in a field of `kSize` bytes at `text`, ended by its
// terminator or its field. Where the processor has SSE2, the first
// kShortText bytes are looked at in four compares, with no call.
template <std::size_t kSize>
std::size_t TextLength(const char* text) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t ends = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i));
    const auto lane = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    ends |= static_cast<std::uint64_t>(lane) << (16 * i);
  }
  if (ends != 0) return static_cast<std::size_t>(__builtin_ctzll(ends));
  return kShortText + strnlen(text + kShortText, kSize - kShortText);
#else
  return strnlen(text, kSize);
#endif
}

// One line of the listing, its label, its field and its line break, at
// `out`. The table is walked at compile time, field by field, so that each
// label is a copy of known size and each text a copy of known size too (of
// its field's first bytes, or of its whole field), of which the part up to
// its terminator is kept.
template <int K>
char* PutLine(const Book& b, char* out) {
  constexpr BookField f = kAllFields[K];
  constexpr std::string_view label = kLabels[K];
  std::memcpy(out, label.data(), label.size());
  out += label.size();
  if constexpr (f.kind == FieldKind::kText) {
    // Most texts are short: a copy of their field's first bytes alone reads
    // and writes a third of what a copy of the whole field would.
    static_assert(f.size >= kShortText, "a short copy stays inside the field");
    const char* text = TextOf(b, f);
    std::memcpy(out, text, kShortText);
    const std::size_t n = TextLength<f.size>(text);
    if (n > kShortText) std::memcpy(out, text, f.size);
    out += n;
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
    EnterText(s, "Enter title (ENTER to quit): ", kGivenFields[0], b, {});
    if (b.title[0] == '\0') {
      s.out.Write("\n");
      break;
    }
    for (int k = 1; k < kGivenFields.size() && !Interrupted(s); ++k) {
      const BookField& f = kGivenFields[k];
      if (f.kind == FieldKind::kText) {
        EnterText(s, kPrompts[k], f, b, Choices(s, &f, slots, typed));
      } else {
        SetNumber(b, f, AskNumber(s, kPrompts[k], f.name));
      }
    }
    s.out.Write("\n");
    // Ctrl-C cancels the book being typed, never the whole ones before it.
    if (Interrupted(s)) break;
    ++typed;
  }
  s.table.Append(typed);
  SaveOrExit(s);
}

void EditBook(Session& s) {
  const int p = AskPosition(s, "Enter number to edit: ");
  if (p == 0) return;
  Book& b = s.table.At(p);
  const Book before = b;
  for (int k = 0; k < kGivenFields.size() && !Interrupted(s); ++k) {
    const BookField& f = kGivenFields[k];
    if (f.kind == FieldKind::kText) {
      EditText(s, kPrompts[k], b, f);
    } else {
      EditNumber(s, kPrompts[k], b, f);
    }
  }
  // Ctrl-C drops the edit: the book stays as it was, and nothing is saved.
  if (Interrupted(s)) {
    b = before;
    s.out.Write("\n");
    return;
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
  s.in.ReadLine(key, sizeof key, Choices(s, nullptr));
  s.out.Write("\n");
  if (key[0] == '\0') return;
  const std::size_t key_len = std::strlen(key);
  NoteCut(s, "search", key_len);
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
  if (!found) {
    s.out.Write("Not Found.\n\n");
    if (s.in.at_terminal()) {
      s.out.Flush();
      Diagnose(
          "search: finds only a whole title, author, publisher or genre, exactly as typed "
          "(case too); Tab completes from the list");
    }
  }
}

void DeleteBook(Session& s) {
  const int p = AskPosition(s, "Enter number to delete: ");
  if (p == 0) return;
  s.table.Remove(p);
  s.out.Write("Success deleting data.\n\n");
  SaveOrExit(s);
}

}  // namespace folioset
