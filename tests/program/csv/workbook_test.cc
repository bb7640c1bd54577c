// folioset-csv's workbooks as users meet them, without a spreadsheet: the
// export and its refusals, and bad workbooks, each refused with its reason
// and nothing changed.
#include <gtest/gtest.h>

#include "books_fixture.h"
#include "csv_program.h"
#include "program.h"
#include "same_bytes.h"
#include "temp_dir.h"

namespace folioset::testing {
namespace {}  // namespace
}  // namespace folioset::testing
