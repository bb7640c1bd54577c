// Unpacking one entry of a zip into memory, and packing entries into a new
// zip, stored as they are: what a workbook needs to be mended before the
// library reads it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/zip_directory.h"

namespace folioset {

// The bytes `e` of the zip `bytes` holds, into `out`: never more than it
// declares. False, with `why` set, for an entry cut short, one that does
// not unpack to what it declares, or one packed by a method other than
// storing or deflating.
bool UnpackEntry(std::string_view bytes, const ZipEntry& e, std::string& out, std::string& why);

// A zip of `entries` (name, content), each stored, in that order. Each
// content is freed once it is in, so that no part is held twice for long.
std::string PackStored(std::vector<std::pair<std::string, std::string>>&& entries);

}  // namespace folioset
