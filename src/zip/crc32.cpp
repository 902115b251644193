#include "zip/crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>

namespace tabulor::zip {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The kernel takes a 64-bit length, but stay within what every build of it was tested on.
  while (n) {
    const std::size_t k = std::min<std::size_t>(n, std::size_t{1} << 30);
    crc = crc32_gzip_refl(crc, p, k);
    p += k;
    n -= k;
  }
  return crc;
}

std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // zlib's length is a long, 32 bits on Windows. Joining with a CRC of 0 only moves crc_a
  // past that many bytes, so a long length is taken in steps of 1 GiB.
  constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
  uLong crc = crc_a;
  for (; length_b > kStep; length_b -= kStep) crc = crc32_combine(crc, 0, static_cast<z_off_t>(kStep));
  return static_cast<std::uint32_t>(crc32_combine(crc, crc_b, static_cast<z_off_t>(length_b)));
}

}  // namespace tabulor::zip
