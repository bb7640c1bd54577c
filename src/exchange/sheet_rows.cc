#include "exchange/sheet_rows.h"

namespace folioset {
namespace {

const char kRowFull[] =
    "more text in its row than the 1048576 bytes a row can hold; no more of it is read";

}  // namespace

const ZipEntry* FindEntry(const ZipDirectory& dir, std::string_view name) {
  for (const ZipEntry& e : dir.entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool ParseCount(const char* s, std::uint64_t most, std::uint64_t& out) {
  if (s == nullptr || *s == '\0') return false;
  std::uint64_t v = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*s - '0');
    if (v > most) v = most;
  }
  out = v;
  return true;
}

void SheetRows::StartRow(std::uint64_t line, std::uint64_t repeat) {
  line_ = line;
  repeat_ = repeat == 0 ? 1 : repeat;
  cells_.clear();
  offsets_.clear();
  lengths_.clear();
  unshown_.clear();
  text_.clear();
  row_full_ = 0;
}

void SheetRows::PutCell(std::uint64_t column, std::uint64_t repeat, Cell cell,
                        std::string_view text, bool cut) {
  if (done_) return;
  const std::uint64_t width =
      !header_ ? kSheetColumns : static_cast<std::uint64_t>(rows_.Columns());
  if (column == 0 || column > width) return;
  const bool blank = cell.kind == CellKind::kEmpty && text.empty() && !cell.formula;
  if (blank) return;  // the cells not given are empty already
  const std::uint64_t last = std::min(width, column + (repeat == 0 ? 1 : repeat) - 1);
  if (cells_.size() < last) {
    const std::size_t from = cells_.size();
    cells_.resize(last);
    offsets_.resize(last, std::string::npos);
    lengths_.resize(last, 0);
    unshown_.resize(last, {0, 0});
    for (std::size_t c = from; c < last; ++c) cells_[c].column = static_cast<int>(c + 1);
  }
  // A text past the cell's bound is kept to it: far more than any field
  // holds, so it is refused as too long, or cut as --cut asks.
  cell.cut = cut;
  // After the header, a column that feeds no field keeps no text: only
  // whether it is empty is asked of it, so its text cannot fill the row's
  // and push out a column that is read.
  if (header_) {
    bool used = false;
    for (std::uint64_t c = column; c <= last && !used; ++c)
      used = rows_.Used(static_cast<int>(c - 1));
    if (!used) {
      if (!text.empty()) text = "-";
      cell.unshown = {};
    }
  }
  // The row's text is bounded; a cell it has no room for is refused at its
  // place, never taken shortened.
  const std::size_t room = kRowTextMax - std::min(text_.size(), kRowTextMax);
  if (text.size() + cell.unshown.size() > room) {
    text = text.substr(0, std::min(text.size(), room));
    cell.unshown = {};
    if (cell.problem.empty()) cell.problem = kRowFull;
    if (!header_ && row_full_ == 0) row_full_ = column;
  }
  const std::size_t at = text_.size();
  text_.append(text);
  // Why it is not shown is the reader's, and would be gone by the row's end.
  const std::size_t why = text_.size();
  text_.append(cell.unshown);
  const std::size_t why_size = cell.unshown.size();
  cell.text = {};
  cell.unshown = {};
  for (std::uint64_t c = column; c <= last; ++c) {
    cell.column = static_cast<int>(c);
    cells_[c - 1] = cell;
    offsets_[c - 1] = at;
    lengths_[c - 1] = text.size();
    unshown_[c - 1] = {why, why_size};
  }
}

void SheetRows::EndRow() {
  if (done_) return;
  if (line_ < next_line_) line_ = next_line_;  // rows out of order are read where they fall
  if (line_ > kSheetRows) {
    if (!cells_.empty()) {
      rows_.Error(static_cast<int>(kSheetRows), 1, "row",
                  "a row past row " + std::to_string(kSheetRows) + ", which no sheet has");
    }
    done_ = true;
    return;
  }
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    if (offsets_[c] != std::string::npos) {
      cells_[c].text = std::string_view(text_).substr(offsets_[c], lengths_[c]);
      cells_[c].unshown = std::string_view(text_).substr(unshown_[c].first, unshown_[c].second);
    }
  }
  if (!header_) {
    // A first row of no cells may be all the sheet has, which the sheet's
    // end says; a row after it that has some makes it a header missing.
    if (cells_.empty()) return;
    if (line_ != 1) {
      rows_.Error(1, 1, "title", "row 1 is empty; it must name the columns");
      done_ = true;
      return;
    }
    header_ = true;
    if (line_ == 1 && row_full_ != 0) {
      // A header whose names were cut would leave columns unread.
      rows_.Error(1, static_cast<int>(row_full_), "row", kRowFull);
      done_ = true;
      return;
    }
    if (!rows_.Header(cells_)) {
      done_ = true;
      return;
    }
    for (Cell& c : cells_) c.line = 1;
    if (line_ == 1) {
      next_line_ = 2;
      if (repeat_ == 1) return;
      line_ = 2;
      --repeat_;
    }
  }
  for (Cell& c : cells_) c.line = static_cast<int>(line_);
  if (line_ > next_line_) rows_.Row({}, 1, static_cast<int>(next_line_));  // rows left out
  const std::uint64_t repeat = std::min(repeat_, kSheetRows + 1 - line_);
  if (cells_.empty()) {
    rows_.Row(cells_, repeat, static_cast<int>(line_));
  } else {
    rows_.Row(cells_, repeat);
  }
  next_line_ = line_ + repeat;
}

void SheetRows::EndSheet() {
  if (!header_ && !done_) {
    header_ = true;
    cells_.clear();
    rows_.Header(cells_);
    done_ = true;
  }
}

}  // namespace folioset
