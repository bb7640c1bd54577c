// A file a companion writes for the user (a page, a CSV, a workbook): to
// standard output, or as the data file is saved, never over the data file.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "storage/file_ops.h"

namespace folioset {

// Whether `a` and `b` name one file that exists.
bool SameFile(const char* a, const char* b);

// What an export (a CSV or a workbook) written in place begins with until
// it is whole: folioset-csv import refuses a file that does, saying it was
// cut short, and nothing else reads it as a list or a workbook.
inline constexpr std::string_view kExportCutShort{"\0folioset export cut short\n", 27};

// What a page written in place begins with until it is whole: a page that
// says so, the rest of the bytes hidden in a comment.
inline constexpr std::string_view kPageCutShort{
    "<!DOCTYPE html><meta charset=\"utf-8\"><title>Cut short</title><p>This page was cut short "
    "while it was being written; write it again.</p><!--"};

// Writes `bytes` to `output` through the safe replacement (whole or not at
// all where a rename can replace it), or to standard output where `output`
// is null. Where the file must be written in place, `cut_short` stands at
// its start until the rest is written and the file cut to its length: a
// kill at any write leaves the old file, the new one, or one that begins
// so. `what` names the content in the lines that say how it went ("the
// page"). False after saying why.
bool WriteOutputFile(const CommandLine& tool, FileOps& files, const std::string& bytes,
                     const char* output, const char* what, std::string_view cut_short);

}  // namespace folioset
