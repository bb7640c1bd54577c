// What a sheet shows for a number through its number format, for the
// formats lists of books use: 0, 000, 0.00, #,##0, 0%, 0.00E+00 and dates
// written out (yyyy-mm-dd, d mmm yyyy, h:mm). A format this does not know
// is said so, never guessed at.
#pragma once

#include <string>
#include <string_view>

namespace folioset {

// The code of an .xlsx built-in format by its number, or "" where it has
// none that shows the same everywhere (a currency, or a date in the
// reader's locale: 5 to 8, 14, 22, 27 to 36, 50 to 58).
std::string_view BuiltInFormat(int id);

// Whether the built-in format `id` shows a date or a time.
bool BuiltInIsDate(int id);

// Whether `code` shows its number as a date or a time.
bool FormatIsDate(std::string_view code);

// Whether `code` shows its number as a fraction (# ?/?).
bool FormatIsFraction(std::string_view code);

// `v` as `code` shows it, into `out`; false where the code is not one
// this shows (a fraction, a condition, an elapsed time, digits with text
// between them). `date1904` is the workbook's own count of days.
bool ShowNumber(double v, std::string_view code, bool date1904, std::string& out);

}  // namespace folioset
