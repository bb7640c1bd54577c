// SHA-256 (FIPS 180-4) and Base64 (RFC 4648), for the hashes by which a
// page's Content-Security-Policy names the only script and style it may run.
// Bytes in, bytes out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace folioset {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`.
Sha256Digest Sha256(std::string_view bytes);

// `bytes` in Base64 with the standard alphabet and '=' padding.
std::string Base64(std::string_view bytes);

// "sha256-" and the Base64 of the digest of `bytes`: a CSP hash source.
std::string CspHash(std::string_view bytes);

}  // namespace folioset
