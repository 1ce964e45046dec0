// Hot path of the simulated stream: hits go out four at a time with vector arithmetic while no
// control packet falls among them, otherwise one by one; one 8-byte store per packet.
#include "sim/core/stream_encoder.h"

#include "brix_sim_packets.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace brix::sim {

namespace pk = packets;

namespace {

static_assert(sizeof(Hit) == 16 && offsetof(Hit, toa) == 0 && offsetof(Hit, index) == 8 &&
              offsetof(Hit, tot) == 10 && offsetof(Hit, ftoa) == 12);

// The low 64 bits of each lane's product with b, which AVX2 has no instruction for.
inline __m256i multiply64(__m256i a, std::uint64_t b) {
    const __m256i low = _mm256_set1_epi64x(static_cast<std::int64_t>(b & 0xFFFFFFFFu));
    const __m256i high = _mm256_set1_epi64x(static_cast<std::int64_t>(b >> 32));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), low),
                                           _mm256_mul_epu32(a, high));
    return _mm256_add_epi64(_mm256_mul_epu32(a, low), _mm256_slli_epi64(cross, 32));
}

// pk::checksumTerm of four hits, from each hit's word of index, ToT and FToA.
inline __m256i checksumTerms(__m256i fields) {
    const __m256i index = _mm256_and_si256(fields, _mm256_set1_epi64x(0xFFFF));
    const __m256i tot = _mm256_slli_epi64(_mm256_srli_epi64(_mm256_slli_epi64(fields, 32), 48), 32);
    const __m256i ftoa = _mm256_slli_epi64(_mm256_srli_epi64(fields, 32), 58);
    __m256i x = _mm256_xor_si256(_mm256_or_si256(index, tot), ftoa);
    x = multiply64(_mm256_add_epi64(x, _mm256_set1_epi64x(0x9E3779B97F4A7C15)),
                   0xBF58476D1CE4E5B9u);
    return _mm256_xor_si256(x, _mm256_srli_epi64(x, 31));
}

// pk::hitWord of four hits.
inline __m256i hitWords(__m256i toa, __m256i fields) {
    const __m256i index =
        _mm256_slli_epi64(_mm256_and_si256(fields, _mm256_set1_epi64x(0xFFFF)), 30);
    const __m256i tot =
        _mm256_and_si256(_mm256_slli_epi64(fields, 4), _mm256_set1_epi64x(0x3FFll << 20));
    const __m256i time = _mm256_slli_epi64(_mm256_and_si256(toa, _mm256_set1_epi64x(0xFFFF)), 4);
    const __m256i ftoa = _mm256_and_si256(_mm256_srli_epi64(fields, 32), _mm256_set1_epi64x(0xF));
    return _mm256_or_si256(_mm256_or_si256(index, tot), _mm256_or_si256(time, ftoa));
}

// Four hits as four packets, when each lies within reach of the packet before it (the first,
// of reference): true, with the packets stored at out and their checksum terms added to sum.
inline bool encodeFour(const Hit* hits, std::uint64_t reference, std::uint8_t* out, __m256i& sum) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hits));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hits + 2));
    // Lanes in hit order 0, 1, 2, 3.
    const __m256i toa = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0b11011000);
    const __m256i fields = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0b11011000);
    const __m256i previous =
        _mm256_blend_epi32(_mm256_permute4x64_epi64(toa, 0b10010000),
                           _mm256_set1_epi64x(static_cast<std::int64_t>(reference)), 0b00000011);
    const __m256i delta = _mm256_sub_epi64(toa, previous);
    const __m256i reach = _mm256_set1_epi64x(pk::kWindowReach);
    const __m256i outside =
        _mm256_or_si256(_mm256_cmpgt_epi64(delta, reach),
                        _mm256_cmpgt_epi64(_mm256_sub_epi64(_mm256_setzero_si256(), reach), delta));
    if (!_mm256_testz_si256(outside, outside)) return false;
    const __m256i words = hitWords(toa, fields);
    const __m128i first = _mm256_castsi256_si128(words);
    const __m128i second = _mm256_extracti128_si256(words, 1);
    // Ascending: each store's two spare bytes are overwritten by the next packet.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + pk::kPacketBytes),
                     _mm_unpackhi_epi64(first, first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * pk::kPacketBytes), second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * pk::kPacketBytes),
                     _mm_unpackhi_epi64(second, second));
    sum = _mm256_add_epi64(sum, checksumTerms(fields));
    return true;
}

std::uint64_t laneSum(__m256i v) {
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) +
           static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
}

}  // namespace

StreamEncoder::StreamEncoder(std::uint64_t startTicks, std::size_t chunkPackets)
    // Two spare bytes let every packet be written with one 8-byte store.
    : buffer_(chunkPackets * pk::kPacketBytes + 2),
      capacity_(chunkPackets),
      reference_(startTicks) {
    startChunk();
}

std::span<const std::uint8_t> StreamEncoder::chunk() const {
    return {buffer_.data(), count_ * pk::kPacketBytes};
}

void StreamEncoder::startChunk() {
    count_ = 0;
    stats_ = {};
    control(reference_);
}

void StreamEncoder::control(std::uint64_t time) {
    const std::uint64_t word = pk::controlWord(time);
    std::memcpy(buffer_.data() + count_ * pk::kPacketBytes, &word, sizeof word);
    ++count_;
    ++stats_.packets;
    stats_.bytes += pk::kPacketBytes;
    reference_ = time;
}

std::size_t StreamEncoder::encode(std::span<const Hit> hits) {
    std::uint8_t* out = buffer_.data();
    std::size_t count = count_;
    std::uint64_t reference = reference_;
    std::uint64_t checksum = 0;
    __m256i checksums = _mm256_setzero_si256();
    std::size_t taken = 0;
    while (taken < hits.size()) {
        if (hits.size() - taken >= 4 && capacity_ - count >= 4 &&
            encodeFour(&hits[taken], reference, out + count * pk::kPacketBytes, checksums)) {
            reference = hits[taken + 3].toa;
            count += 4;
            taken += 4;
            continue;
        }
        const Hit& h = hits[taken];
        const auto delta = static_cast<std::int64_t>(h.toa - reference);
        if (delta > pk::kWindowReach || delta < -pk::kWindowReach) {
            // Control packets only move forwards: a late hit stays within reach of the
            // later reference because sources bound their lateness.
            if (count + 2 > capacity_) break;
            count_ = count;
            control(h.toa > reference ? h.toa : reference);
            count = count_;
            reference = reference_;
        }
        if (count == capacity_) break;
        const std::uint64_t word = pk::hitWord(h.index, h.tot, h.toa, h.ftoa);
        std::memcpy(out + count * pk::kPacketBytes, &word, sizeof word);
        ++count;
        reference = h.toa;
        checksum += pk::checksumTerm(h.index, h.tot, h.ftoa);
        ++taken;
    }
    checksum += laneSum(checksums);
    stats_.hits += taken;
    stats_.packets += taken;
    stats_.bytes += taken * pk::kPacketBytes;
    stats_.checksum += checksum;
    count_ = count;
    reference_ = reference;
    // A hit that needed a control packet but found one slot: close the chunk with a
    // control packet so that every full chunk has the same size.
    if (taken < hits.size() && count_ + 1 == capacity_) control(reference_);
    return taken;
}

}  // namespace brix::sim
