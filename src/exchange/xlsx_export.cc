// The books as an .xlsx workbook, through libxlsxwriter. The library (and
// the cryptography library it brings) is loaded only when a workbook is
// written, so that no other command of folioset-csv pays for it at start.
#include <string>
#include <string_view>

#include "books/book_fields.h"
#include "books/utf8.h"
#include "exchange/workbook.h"

#if FOLIOSET_XLSXWRITER
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#endif

namespace folioset {

#if FOLIOSET_XLSXWRITER

const char* WorkbookWriterMissing() { return nullptr; }

namespace {

// The text as a cell must hold it. A byte that is not UTF-8 becomes U+FFFD,
// which no reader would otherwise get past. A text that holds the escape
// form itself (XlsxEscapeAt) has its underscore written as _x005F_, as the
// format asks: the library escapes control bytes, not that.
void CellText(std::string_view text, std::string& out) {
  out.clear();
  while (!text.empty()) {
    const std::size_t bad = Utf8ErrorAt(text);
    for (std::size_t i = 0; i < bad; ++i) {
      if (XlsxEscapeAt(text, i) >= 0) out += "_x005F";
      out += text[i];
    }
    if (bad == text.size()) break;
    out += "\xEF\xBF\xBD";
    text.remove_prefix(bad + 1);
  }
}

// Characters, as a column's width counts them.
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A file of memory the library can write by name: it opens files by their
// path only, and the workbook must not touch the file system.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("workbook", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Everything written to it, into `out`. False with errno set if not.
  bool ReadAll(std::string& out) const {
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::pread(fd_, &out[done], out.size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// The library's functions, from the library loaded by its name.
struct Library {
  decltype(&::workbook_new) workbook_new = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
  decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
  decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
  decltype(&::worksheet_autofilter) worksheet_autofilter = nullptr;
  decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;
  std::string why;  // why it could not be loaded, if so
};

template <typename F>
void Find(void* handle, const char* name, F& f, std::string& why) {
  f = reinterpret_cast<F>(::dlsym(handle, name));
  if (f == nullptr && why.empty())
    why = std::string("no ") + name + " in " FOLIOSET_XLSXWRITER_SONAME;
}

const Library& Loaded() {
  static const Library lib = [] {
    Library l;
    void* handle = ::dlopen(FOLIOSET_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = ::dlerror();
      l.why = e != nullptr ? e : FOLIOSET_XLSXWRITER_SONAME ": not loaded";
      return l;
    }
    Find(handle, "workbook_new", l.workbook_new, l.why);
    Find(handle, "workbook_add_worksheet", l.workbook_add_worksheet, l.why);
    Find(handle, "workbook_add_format", l.workbook_add_format, l.why);
    Find(handle, "workbook_close", l.workbook_close, l.why);
    Find(handle, "format_set_bold", l.format_set_bold, l.why);
    Find(handle, "worksheet_write_string", l.worksheet_write_string, l.why);
    Find(handle, "worksheet_write_number", l.worksheet_write_number, l.why);
    Find(handle, "worksheet_freeze_panes", l.worksheet_freeze_panes, l.why);
    Find(handle, "worksheet_autofilter", l.worksheet_autofilter, l.why);
    Find(handle, "worksheet_set_column", l.worksheet_set_column, l.why);
    Find(handle, "lxw_strerror", l.lxw_strerror, l.why);
    return l;
  }();
  return lib;
}

WorkbookWritten Failed(const char* what, int error) {
  return {false, std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

WorkbookWritten WriteXlsx(const Book* books, int n, std::string& out) {
  const Library& lib = Loaded();
  if (!lib.why.empty()) return {false, "libxlsxwriter could not be loaded: " + lib.why};
  MemoryFile file;
  if (!file.ok()) return Failed("memfd_create", errno);
  const std::string path = file.path();
  lxw_workbook* workbook = lib.workbook_new(path.c_str());
  if (workbook == nullptr) return Failed("workbook", errno != 0 ? errno : ENOMEM);
  lxw_worksheet* sheet = lib.workbook_add_worksheet(workbook, kBooksSheet);
  lxw_format* bold = lib.workbook_add_format(workbook);
  lxw_error error = LXW_NO_ERROR;
  if (sheet == nullptr || bold == nullptr) error = LXW_ERROR_MEMORY_MALLOC_FAILED;
  if (error == LXW_NO_ERROR) lib.format_set_bold(bold);

  std::size_t widths[8] = {};
  for (int c = 0; c < kAllFields.size() && error == LXW_NO_ERROR; ++c) {
    widths[c] = std::strlen(kAllFields[c].name);
    error =
        lib.worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), kAllFields[c].name, bold);
  }
  std::string text;
  for (int i = 0; i < n && error == LXW_NO_ERROR; ++i) {
    const auto row = static_cast<lxw_row_t>(i + 1);
    for (int c = 0; c < kAllFields.size() && error == LXW_NO_ERROR; ++c) {
      const BookField& f = kAllFields[c];
      const auto col = static_cast<lxw_col_t>(c);
      if (f.kind == FieldKind::kNumber) {
        const std::uint32_t value = NumberOf(books[i], f);
        widths[c] = std::max(widths[c], std::to_string(value).size());
        error = lib.worksheet_write_number(sheet, row, col, value, nullptr);
        continue;
      }
      const std::string_view stored = TextView(books[i], f);
      if (stored.empty()) continue;  // an empty cell reads back as empty text
      CellText(stored, text);
      widths[c] = std::max(widths[c], Characters(text));
      error = lib.worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
    }
  }
  if (error == LXW_NO_ERROR) lib.worksheet_freeze_panes(sheet, 1, 0);
  if (error == LXW_NO_ERROR) {
    error = lib.worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(n),
                                     static_cast<lxw_col_t>(kAllFields.size() - 1));
  }
  // Wide enough for the longest value and the header's filter button, but
  // no column so wide that the others leave the screen.
  for (int c = 0; c < kAllFields.size() && error == LXW_NO_ERROR; ++c) {
    const double width = static_cast<double>(std::min<std::size_t>(widths[c] + 3, 60));
    error = lib.worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                     width, nullptr);
  }
  const lxw_error closed = lib.workbook_close(workbook);  // frees it, whatever came before
  if (error == LXW_NO_ERROR) error = closed;
  if (error != LXW_NO_ERROR) return {false, lib.lxw_strerror(error)};
  if (!file.ReadAll(out)) return Failed("read", errno);
  return {true, ""};
}

#else  // built without libxlsxwriter

const char* WorkbookWriterMissing() { return "libxlsxwriter-dev"; }

WorkbookWritten WriteXlsx(const Book*, int, std::string&) { return {false, "no library"}; }

#endif

}  // namespace folioset
