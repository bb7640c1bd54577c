/*
 * Checks the text fields of each book in table order and names the first bad byte of each failing
 * text, up to a limit past which it only counts.
 */
#include "cli/texts_not_utf8.h"

#include <string>
#include <string_view>

#include "base/plural.h"
#include "books/book_fields.h"
#include "books/utf8.h"

namespace folioset {

void WarnOfTextsNotUtf8(const CommandLine& tool, const BookTable& table, const char* file,
                        const char* shown) {
  static constexpr char kHex[] = "0123456789abcdef";
  int texts = 0;
  for (int i = 1; i <= table.Count(); ++i) {
    const Book& b = table.At(i);
    for (const BookField& f : kTextFields) {
      const std::string_view text = TextView(b, f);
      const std::size_t at = Utf8ErrorAt(text);
      // Valid texts are not counted, but bad ones past the limit are: 53 give 50 lines and a
      // remainder of 3.
      if (at == text.size() || ++texts > kMostTextsNamed) continue;
      // Unsigned, as a negative char would index outside kHex; 0xE9 gives 'e' and '9'.
      const auto byte = static_cast<unsigned char>(text[at]);
      tool.Say(std::string(file) + ": book " + std::to_string(b.number) + ": " + f.name +
               ": byte " + std::to_string(at + 1) + " (0x" + kHex[byte >> 4] + kHex[byte & 15] +
               ") is not UTF-8; " + shown);
    }
  }
  if (texts > kMostTextsNamed) {
    tool.Say(std::string(file) + ": " + Plural(texts - kMostTextsNamed, "more text", "more texts") +
             " not UTF-8");
  }
}

}  // namespace folioset
