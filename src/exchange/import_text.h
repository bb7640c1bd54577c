// Small text helpers that the readers of CSV and of workbooks share, so that
// a column is found by the same name and a value is shown the same way in
// the messages of either.
#pragma once

#include <string>
#include <string_view>

namespace folioset {

// `s` without the spaces at either end.
std::string_view TrimSpaces(std::string_view s);

// Whether two column names are the same but for ASCII letter case.
bool SameName(std::string_view a, std::string_view b);

// Text from the input, as it is but for control bytes, which are shown
// escaped (\x1b) so that a message never carries them to a terminal.
std::string Escaped(std::string_view s);

// Text from the input, shown in a message: in double quotes, control bytes
// escaped so that the message stays one line, and long text shortened.
std::string Shown(std::string_view s);

}  // namespace folioset
