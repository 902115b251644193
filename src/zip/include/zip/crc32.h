// The CRC-32 of zip members (the same polynomial and conditioning as zlib's crc32), by
// ISA-L's folding kernels. Chains like zlib's: crc32_update(crc32_update(0, a), b) is the
// CRC of a followed by b.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabulor::zip {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t n);

// The CRC of a followed by b, from the CRCs of both and the length of b (zlib's
// crc32_combine; ISA-L has none).
std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace tabulor::zip
