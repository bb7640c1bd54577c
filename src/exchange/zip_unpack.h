// Unpacking one entry of a zip, a piece at a time: what a workbook reader
// needs to parse a part without holding all of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "exchange/zip_directory.h"

namespace folioset {

// Hands the bytes `e` of the zip `bytes` holds to `take`, in pieces of at
// most 64 KiB, never more than the entry declares. `take` returns false to
// stop early, which is no failure. False, with `why` set, for an entry cut
// short, one that does not unpack to what it declares ("its sizes
// disagree" for a stored one), or one packed by a method other than
// storing or deflating.
bool StreamEntry(std::string_view bytes, const ZipEntry& e,
                 const std::function<bool(std::string_view)>& take, std::string& why);

}  // namespace folioset
