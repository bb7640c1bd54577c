// Prints the digest of its standard input in hex, as one run computes it:
// for telling one run's key from another's.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "base/digest.h"

int main() {
  folioset::Digest digest;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) return 1;
    digest.Add(buffer, static_cast<std::size_t>(got));
  }
  std::printf("%016" PRIx64 "\n", digest.Value());
  return 0;
}
