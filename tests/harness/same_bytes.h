// Compares long texts and files so that a failure stays readable: the sizes,
// the first offset where they differ and a short excerpt of each side around
// it, escaped, rather than megabytes of both.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace folioset::testing {

// `s` from `at` on, at most `n` bytes, with control and non-ASCII bytes escaped.
inline std::string Excerpt(const std::string& s, std::size_t at, std::size_t n) {
  std::string out;
  for (std::size_t i = at; i < s.size() && i < at + n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline ::testing::AssertionResult SameBytes(const char* actual_expr, const char* expected_expr,
                                            const std::string& actual,
                                            const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto diff = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                    expected.begin())
          .first -
      actual.begin());
  const std::size_t from = diff > 40 ? diff - 40 : 0;
  return ::testing::AssertionFailure()
         << actual_expr << " (" << actual.size() << " bytes) differs from " << expected_expr << " ("
         << expected.size() << " bytes) at offset " << diff << "\n  actual:   ..."
         << Excerpt(actual, from, 120) << "...\n  expected: ..." << Excerpt(expected, from, 120)
         << "...";
}

inline bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// How often `what` stands in `text`, overlaps included.
inline int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace folioset::testing

// EXPECT_EQ for long texts and file contents.
#define EXPECT_SAME_BYTES(actual, expected) \
  EXPECT_PRED_FORMAT2(::folioset::testing::SameBytes, actual, expected)
#define ASSERT_SAME_BYTES(actual, expected) \
  ASSERT_PRED_FORMAT2(::folioset::testing::SameBytes, actual, expected)
