#include "raw_pixel_store.h"

#include "pixel_conversions.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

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

// Four pixels from four records, each in the low 13 bytes of a 128-bit half (the top 3 are zero):
// pixels 0 | 1 in first, 2 | 3 in second.
struct FourPixels {
    __m256i first;
    __m256i second;
};

inline FourPixels packFourPixels(const DdToaTot::Packet* p) noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));      // records 0, 1
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));  // records 2, 3
    // Lanes in record order 0, 2 | 1, 3: index and ToT words, then time words.
    const __m256i indexTot = _mm256_unpacklo_epi64(a, b);
    const __m256i toa = _mm256_unpackhi_epi64(a, b);
    const __m256i coarse = _mm256_srli_epi64(toa, 4);
    const __m256i index = _mm256_and_si256(indexTot, _mm256_set1_epi64x(0xFFFFFF));
    const __m256i fine = _mm256_slli_epi64(_mm256_and_si256(toa, _mm256_set1_epi64x(0xF)), 1);
    const __m256i tot = _mm256_slli_epi64(_mm256_srli_epi64(indexTot, 32), 6);
    const __m256i ftoaTot = _mm256_and_si256(_mm256_or_si256(fine, tot), _mm256_set1_epi64x(0xFFFF));
    const __m256i low = _mm256_or_si256(index, _mm256_slli_epi64(coarse, 24));
    const __m256i high = _mm256_or_si256(_mm256_srli_epi64(coarse, 40), _mm256_slli_epi64(ftoaTot, 24));
    return {_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high)};
}

// Four pixels, 16 bytes stored per pixel at 13-byte steps in ascending order, so each pixel's 3
// extra bytes are overwritten by the next; 3 bytes of slack follow the fourth.
inline void packFour(const DdToaTot::Packet* p, unsigned char* at) noexcept {
    const FourPixels four = packFourPixels(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(four.first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + kPixelBytes), _mm256_extracti128_si256(four.first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * kPixelBytes), _mm256_castsi256_si128(four.second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * kPixelBytes), _mm256_extracti128_si256(four.second, 1));
}

// Sixteen pixels fill exactly 13 aligned 16-byte words (208 bytes). They are written with
// streaming stores: the pixel array is far larger than the caches and is not read back soon,
// so the stores need not fetch the lines they overwrite, which halves the memory traffic.
constexpr std::size_t kGroupPixels = 16;
constexpr std::size_t kGroupWords = kGroupPixels * kPixelBytes / 16;

// Pixel `pixel` of a group moved to its place inside output word `word` (zero when it has no
// byte there).
template <int Pixel, int Word>
inline __m128i placed(__m128i pixel) noexcept {
    constexpr int offset = Pixel * static_cast<int>(kPixelBytes) - Word * 16;
    if constexpr (offset <= -static_cast<int>(kPixelBytes) || offset >= 16) return _mm_setzero_si128();
    else if constexpr (offset >= 0) return _mm_slli_si128(pixel, offset);
    else return _mm_srli_si128(pixel, -offset);
}

template <int Word, std::size_t... Pixel>
inline void streamWord(const __m128i (&pixels)[kGroupPixels], __m128i* to, std::index_sequence<Pixel...>) noexcept {
    __m128i word = _mm_setzero_si128();
    ((word = _mm_or_si128(word, placed<static_cast<int>(Pixel), Word>(pixels[Pixel]))), ...);
    _mm_stream_si128(to + Word, word);
}

template <std::size_t... Word>
inline void streamGroup(const __m128i (&pixels)[kGroupPixels], __m128i* to, std::index_sequence<Word...>) noexcept {
    (streamWord<static_cast<int>(Word)>(pixels, to, std::make_index_sequence<kGroupPixels>{}), ...);
}

// Sixteen records to the 16-byte aligned address at.
inline void streamSixteen(const DdToaTot::Packet* p, unsigned char* at) noexcept {
    __m128i pixels[kGroupPixels];
    for (std::size_t four = 0; four < kGroupPixels / 4; ++four) {
        const FourPixels packed = packFourPixels(p + 4 * four);
        pixels[4 * four] = _mm256_castsi256_si128(packed.first);
        pixels[4 * four + 1] = _mm256_extracti128_si256(packed.first, 1);
        pixels[4 * four + 2] = _mm256_castsi256_si128(packed.second);
        pixels[4 * four + 3] = _mm256_extracti128_si256(packed.second, 1);
    }
    streamGroup(pixels, reinterpret_cast<__m128i*>(at), std::make_index_sequence<kGroupWords>{});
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
    if (records.size() >= 2 * kGroupPixels) {
        // Pixel by pixel, exactly, up to a 16-byte boundary (at most 15 pixels: 13 and 16 are
        // coprime); then groups of sixteen, streamed.
        for (; reinterpret_cast<std::uintptr_t>(bytes + i * kPixelBytes) % 16 != 0; ++i) {
            out[i] = DdToaTot::toRawTpx3Pixel(records[i]);
        }
        for (; records.size() - i >= kGroupPixels; i += kGroupPixels) {
            streamSixteen(&records[i], bytes + i * kPixelBytes);
        }
        _mm_sfence();  // streamed pixels are visible before anything published after them
    }
    // While a pixel follows the group, it absorbs the group's 3 extra bytes.
    for (; records.size() - i > 4; i += 4) packFour(&records[i], bytes + i * kPixelBytes);
    storePlain(records.subspan(i), out + i);
}

}  // namespace brix
