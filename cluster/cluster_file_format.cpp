/*
 * Turns a cluster into either a packed record or a text line, straight into the caller's buffer.
 * Each helper returns the position after its last byte, which the next one continues from. Nothing
 * checks the space left, so the caller must provide the format's maximum size.
 */
#include "cluster/cluster_file_format.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace brix::cluster {

namespace {

template <class T>
char* storeLittleEndian(char* out, T value) {
    // The copy keeps the machine's byte order, so a big-endian build must fail here.
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(out, &value, sizeof value);
    return out + sizeof value;
}

template <class T>
char* writeNumber(char* out, T value) {
    // 24 characters fit the longest shortest-form double and any 64-bit integer.
    return std::to_chars(out, out + 24, value).ptr;
}

// t x 1.5625 ns = t x 25 / 16 ns: the whole nanoseconds, then the sixteenths as up to four
// decimals, without trailing zeros.
char* writeTimeNs(char* out, std::int64_t time) {
    const bool negative = time < 0;
    // Negating as unsigned also works for the smallest int64, whose magnitude does not fit in
    // int64.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(time) : static_cast<std::uint64_t>(time);
    // Split first: 25 x t would overflow for the largest times.
    const auto sixteenths = static_cast<unsigned>(magnitude % 16) * 25;
    if (negative) *out++ = '-';
    // For time 17, the remainder 1 gives 25 sixteenths: 25 + 1 = 26 whole, and 9 x 625 = 5625
    // left, so 26.5625.
    out = writeNumber(out, magnitude / 16 * 25 + sixteenths / 16);
    unsigned fraction = sixteenths % 16 * 625;  // ten-thousandths
    if (fraction != 0) {
        *out++ = '.';
        // Starting at the thousands keeps leading zeros: 625 prints as 0625.
        for (unsigned digit = 1000; fraction != 0; digit /= 10) {
            *out++ = static_cast<char>('0' + fraction / digit);
            fraction %= digit;
        }
    }
    return out;
}

}  // namespace

ClusterFileKind clusterFileKindOf(std::string_view name) {
    return name.ends_with(".csv") ? ClusterFileKind::Csv : ClusterFileKind::Binary;
}

char* storeClusterRecord(char* out, const Cluster& cluster) {
    // Stored field by field, so the struct's padding never reaches the file.
    out = storeLittleEndian(out, cluster.time);
    out = storeLittleEndian(out, cluster.x);
    out = storeLittleEndian(out, cluster.y);
    out = storeLittleEndian(out, cluster.tot);
    out = storeLittleEndian(out, cluster.size);
    return storeLittleEndian(out, cluster.index);
}

char* formatClusterCsvLine(char* out, const Cluster& cluster) {
    out = writeTimeNs(out, cluster.time);
    *out++ = ',';
    out = writeNumber(out, cluster.x);
    *out++ = ',';
    out = writeNumber(out, cluster.y);
    *out++ = ',';
    out = writeNumber(out, cluster.tot);
    *out++ = ',';
    out = writeNumber(out, cluster.size);
    *out++ = ',';
    out = writeNumber(out, cluster.index);
    *out++ = '\n';
    return out;
}

}  // namespace brix::cluster
