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
  return static_cast<std::uint32_t>(crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(length_b)));
}

}  // namespace tabulor::zip
