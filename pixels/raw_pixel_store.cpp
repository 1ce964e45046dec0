#include "pixels/raw_pixel_store.h"

#include "pixels/pixel_conversions.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace brix {

namespace {

constexpr std::size_t kPixelBytes = sizeof(qn::_RawTpx3Pixel);

// One pixel in two 8-byte stores; 3 bytes beyond it are written too (with zeros), so the
// destination needs that slack or the next pixel must overwrite them.
inline void packPixel(const DdToaTot::Packet& p, unsigned char* at) noexcept {
    const std::uint64_t coarse = p.toa >> 4;
    const std::uint64_t ftoaTot = ((p.toa & 0xF) << 1 | std::uint64_t{p.tot} << 6) & 0xFFFF;
    const std::uint64_t low = (p.matrixIndex & 0xFFFFFFu) | coarse << 24;  // little-endian host
    const std::uint64_t high = coarse >> 40 | ftoaTot << 24;
    std::memcpy(at, &low, sizeof low);
    std::memcpy(at + sizeof low, &high, sizeof high);
}

// Four pixels from four records, 16 bytes stored per pixel at 13-byte steps in ascending order,
// so each pixel's 3 extra bytes are overwritten by the next; 3 bytes of slack follow the fourth.
inline void packFour(const DdToaTot::Packet* p, unsigned char* at) noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));      // records 0, 1
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));  // records 2, 3
    // Lanes in record order 0, 2 | 1, 3: index and ToT words, then time words.
    const __m256i indexTot = _mm256_unpacklo_epi64(a, b);
    const __m256i toa = _mm256_unpackhi_epi64(a, b);
    const __m256i coarse = _mm256_srli_epi64(toa, 4);
    const __m256i index = _mm256_and_si256(indexTot, _mm256_set1_epi64x(0xFFFFFF));
    const __m256i fine = _mm256_slli_epi64(_mm256_and_si256(toa, _mm256_set1_epi64x(0xF)), 1);
    const __m256i tot = _mm256_slli_epi64(_mm256_srli_epi64(indexTot, 32), 6);
    const __m256i ftoaTot =
        _mm256_and_si256(_mm256_or_si256(fine, tot), _mm256_set1_epi64x(0xFFFF));
    const __m256i low = _mm256_or_si256(index, _mm256_slli_epi64(coarse, 24));
    const __m256i high =
        _mm256_or_si256(_mm256_srli_epi64(coarse, 40), _mm256_slli_epi64(ftoaTot, 24));
    const __m256i first = _mm256_unpacklo_epi64(low, high);   // pixels 0 | 1
    const __m256i second = _mm256_unpackhi_epi64(low, high);  // pixels 2 | 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + kPixelBytes),
                     _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * kPixelBytes),
                     _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * kPixelBytes),
                     _mm256_extracti128_si256(second, 1));
}

// Plain stores; the last pixel is written field by field so nothing beyond it is touched.
void storePlain(std::span<const DdToaTot::Packet> records, qn::_RawTpx3Pixel* out) noexcept {
    if (records.empty()) return;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    const std::size_t last = records.size() - 1;
    for (std::size_t i = 0; i < last; ++i) packPixel(records[i], bytes + i * kPixelBytes);
    out[last] = DdToaTot::toRawTpx3Pixel(records[last]);
}

}  // namespace

void storeRawPixels(std::span<const DdToaTot::Packet> records, qn::_RawTpx3Pixel* out) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::size_t i = 0;
    // While a pixel follows the group, it absorbs the group's 3 extra bytes.
    for (; records.size() - i > 4; i += 4) packFour(&records[i], bytes + i * kPixelBytes);
    storePlain(records.subspan(i), out + i);
}

}  // namespace brix
