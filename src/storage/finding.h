// What a reading of the data file finds wrong with it, as facts: where it
// is, and the numbers that tell it. The loader reports why it refused a file
// (or what it left unread) this way, and the check every finding; each face
// puts them into its own words.
#pragma once

#include <cstdint>

namespace folioset {

struct Finding {
  enum Kind {
    // The file ends inside the count word, after `bytes` of it.
    kCountCut,
    // The count is negative or above kMaxBooks: `count`.
    kCountOutOfRange,
    // The file ends before the last counted record: `records` whole ones of
    // the `count`, then `tail` bytes of a cut one.
    kRecordsMissing,
    // `bytes` after the last counted record: `records` whole ones, then
    // `tail` bytes more.
    kBytesAfterRecords,
    // The count is unusable, and the `tail` bytes after the last whole record
    // make no record.
    kCutRecord,
    // `records` whole records of zero bytes only, the first of them `book`:
    // what a hole, a preallocated or crash-extended file or a zeroed block
    // holds, never a book anyone entered. Of the records read.
    kZeroRecords,
    // A text without its terminating zero inside its field; the loader cuts
    // it to `bytes`. Of `book`, its `field`.
    kUnterminatedText,
    // A stored `number` that is not the position of `book`. Only a note: the
    // loader keeps numbers as stored.
    kNumberNotPosition,
    // `records` whole records each the same book as the one just before it,
    // in every field as the loader holds it but the number, the first of
    // them `book`; or, where `same_as` is set, `book` alone, the same book
    // as the record `same_as` before it, but not next to it: what a save in
    // place cut short leaves. Only a note: the repair keeps both, since
    // either may be the one to delete.
    kDoubledBook,
  };
  Kind kind;
  std::int64_t offset;          // in the file, where the finding starts
  int book = 0;                 // the record's position from 1, for the kinds about records
  const char* field = nullptr;  // "title", "author", "publisher" or "genre"
  std::int64_t count = 0;       // the count word's value
  std::int64_t records = 0;     // whole records
  std::int64_t bytes = 0;       // bytes, as each kind says
  std::int64_t tail = 0;        // bytes after the last whole record, too few for one
  std::uint32_t number = 0;     // a record's stored number
  int same_as = 0;              // an earlier record's position from 1, for kDoubledBook

  bool IsNote() const { return kind == kNumberNotPosition || kind == kDoubledBook; }
};

}  // namespace folioset
